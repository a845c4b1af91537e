// SPDX-License-Identifier: GPL-3.0-or-later
// WaitBusSilence on a BACnet MS/TP line simulated by a peer that sends filler traffic.
#include <gtest/gtest.h>

#include "core/comm/ModbusBacClient.h"
#include "tests/core/comm/CommTestSupport.h"

namespace {

TModbusClientParams BacChannel(const std::string& port) { return SerialChannel(ckBacnet, port, 38400, 0, 700); }

// WaitBusSilence on a line whose traffic the caller starts once the client is open.
int32_t WaitOnLine(const std::function<void(TScriptedSerialPeer&)>& traffic) {
  TScriptedSerialPeer peer(nullptr);
  TModbusBacClient client(BacChannel(peer.PortPath()));
  EXPECT_TRUE(client.Open());
  traffic(peer);
  return client.WaitBusSilence();
}

}  // namespace

TEST(BacClient, QuietLineHasNoTrafficToWaitFor) {
  TScriptedSerialPeer peer(nullptr);
  TLogCapture log;
  TModbusBacClient client(BacChannel(peer.PortPath()));
  ASSERT_TRUE(client.Open());
  EXPECT_EQ(client.WaitBusSilence(), mrNoAnswer);  // after 10 s
  EXPECT_EQ(client.Timeouts.ReadTotalMs, 700) << "the client's own time-out is back";
  auto lines = log.Lines();
  EXPECT_EQ(lines[1], "- Wait bus silence");
  EXPECT_EQ(lines[2], "  Result: 0x0201");
}

TEST(BacClient, SilenceAfterSteadyTraffic) {
  // 6 s of traffic: long enough that even a stall of the peer, seen as an early pause, leaves pass 1 its 2 s
  // of traffic and the end of the traffic within its 5 s.
  EXPECT_EQ(WaitOnLine([](auto& peer) { peer.Stream(6000, 2); }), mrOk);
}

TEST(BacClient, BusyLineNeverFallsQuiet) {
  // 2 s of traffic, then 5 s more without a pause.
  EXPECT_EQ(WaitOnLine([](auto& peer) { peer.Stream(-1, 2); }), mrBusBusy);
}

TEST(BacClient, EarlyPausesInBothPasses) {
  EXPECT_EQ(WaitOnLine([](auto& peer) { peer.Bursts(400, 400); }), mrBusBusy);
}

TEST(BacClient, NotOpen) {
  TModbusBacClient client(BacChannel("/dev/vek-no-such-port"));
  EXPECT_EQ(client.WaitBusSilence(), mrNotOpen);
}
