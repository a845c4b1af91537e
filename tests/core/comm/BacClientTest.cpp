// WaitBusSilence on a BACnet MS/TP line simulated by a peer that sends filler traffic.
#include <gtest/gtest.h>

#include "core/comm/ModbusBacClient.h"
#include "tests/core/comm/CommTestSupport.h"

namespace {

TModbusClientParams BacChannel(const std::string& port) {
  TModbusClientParams p;
  p.kind = ckBacnet;
  p.comPort = port;
  p.baudRate = 38400;
  p.timeout = 700;
  return p;
}

}  // namespace

TEST(BacClient, QuietLineHasNoTrafficToWaitFor) {
  TScriptedSerialPeer peer(nullptr);
  TLogCapture log;
  TModbusBacClient client(BacChannel(peer.PortPath()));
  ASSERT_TRUE(client.Open());
  EXPECT_EQ(client.WaitBusSilence(), mrNoAnswer);  // after 10 s
  EXPECT_EQ(client.timeouts.readTotalMs, 700) << "the client's own time-out is back";
  auto lines = log.Lines();
  EXPECT_EQ(lines[1], "- Wait bus silence");
  EXPECT_EQ(lines[2], "  Result: 0x0201");
}

TEST(BacClient, SilenceAfterSteadyTraffic) {
  TScriptedSerialPeer peer(nullptr);
  TModbusBacClient client(BacChannel(peer.PortPath()));
  ASSERT_TRUE(client.Open());
  peer.Stream(3500, 2);
  EXPECT_EQ(client.WaitBusSilence(), mrOk);
}

TEST(BacClient, BusyLineNeverFallsQuiet) {
  TScriptedSerialPeer peer(nullptr);
  TModbusBacClient client(BacChannel(peer.PortPath()));
  ASSERT_TRUE(client.Open());
  peer.Stream(-1, 2);
  EXPECT_EQ(client.WaitBusSilence(), mrBusBusy);  // 2 s of traffic, then 5 s more without a pause
}

TEST(BacClient, EarlyPausesInBothPasses) {
  TScriptedSerialPeer peer(nullptr);
  TModbusBacClient client(BacChannel(peer.PortPath()));
  ASSERT_TRUE(client.Open());
  peer.Bursts(400, 400);
  EXPECT_EQ(client.WaitBusSilence(), mrBusBusy);
}

TEST(BacClient, NotOpen) {
  TModbusBacClient client(BacChannel("/dev/vek-no-such-port"));
  EXPECT_EQ(client.WaitBusSilence(), mrNotOpen);
}
