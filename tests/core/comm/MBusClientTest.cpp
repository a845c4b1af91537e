// SPDX-License-Identifier: GPL-3.0-or-later
// The M-Bus transport against scripted M-Bus devices on a pty pair.
#include <gtest/gtest.h>

#include <memory>

#include "core/base/DeviceConstants.h"
#include "core/comm/ModbusMBusClient.h"
#include "tests/core/comm/CommTestSupport.h"

namespace {

using TReply = TScriptedSerialPeer::TReply;

TModbusClientParams MBusChannel(const std::string& port, int baud = 2400, bool secondary = false) {
  // The M-Bus line runs with even parity (2) and time-out 0; the last argument asks for secondary
  // addressing.
  return SerialChannel(ckMBus, port, baud, 2, 0, secondary);
}

// Frames as they appear on the line, with checksum and stop byte.
TBytes WithChecksum(TBytes frame) {
  // A short frame (0x10) is summed from the byte after its start, and a long frame from the byte
  // after its 68 L L 68 header. For 10 40 05 this gives 45, so the line carries 10 40 05 45 16.
  size_t from = frame[0] == 0x10 ? 1 : 4;
  uint8_t sum = 0;
  for (size_t i = from; i < frame.size(); ++i) sum = static_cast<uint8_t>(sum + frame[i]);
  frame.push_back(sum);
  frame.push_back(0x16);
  return frame;
}

// An open client whose pauses (the settling after open, the wait after a protocol switch) cost no time, on the
// line's time, so that a peer slowed by a loaded machine is still heard within the window.
struct TMBusFixture {
  // The members are initialised in their declared order, so Peer exists before Client reads its
  // port path. SetClock comes before Open, so the settling pause is recorded on the peer's clock.
  explicit TMBusFixture(TScriptedSerialPeer::TScript script, int baud = 2400, bool secondary = false)
      : Peer(std::move(script)), Client(MBusChannel(Peer.PortPath(), baud, secondary)) {
    Client.SetClock(Clock);
    EXPECT_TRUE(Client.Open());
  }
  TScriptedSerialPeer Peer;
  TLineClock& Clock = Peer.LineClock();
  TModbusMBusClient Client;
};

// The reply is copied into the script, so every frame the peer hears gets the same answer after
// the same delay.
TScriptedSerialPeer::TScript Always(TBytes answer, int delayMs = 0) {
  return [answer, delayMs](const TBytes&) { return TReply{answer, delayMs}; };
}

const TBytes kAck{0xE5};

}  // namespace

TEST(MBusClient, OpenLetsTheLineSettleOncePerPort) {
  TMBusFixture f(Always(kAck));
  // Opening records one 2000 ms settling pause and the port it opened. ReadTotalMs 0 marks the
  // M-Bus phase, in which reads do not wait.
  EXPECT_EQ(f.Clock.Pauses(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000)}));
  EXPECT_EQ(f.Client.LastOpenedPort, f.Peer.PortPath());
  EXPECT_EQ(f.Client.Timeouts.ReadTotalMs, 0);
  f.Client.Close();
  ASSERT_TRUE(f.Client.Open());
  EXPECT_EQ(f.Clock.Pauses().size(), 1u) << "the same port again: no second wait";
}

TEST(MBusClient, InitializeSlaveWithItsLog) {
  TMBusFixture f(Always(kAck));
  TLogCapture log;
  EXPECT_EQ(f.Client.InitializeSlave(0x05), mrOk);
  ASSERT_EQ(f.Peer.Frames().size(), 1u);
  EXPECT_EQ(f.Peer.Frames()[0], (TBytes{0x10, 0x40, 0x05, 0x45, 0x16}));
  // Each operation logs four lines: what it does with its address, the frame sent, the answer, and
  // the result code.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"- Initialize M-Bus slave (address: 05)", "   -> 10 40 05 45 16",
                                                   "   <- E5", "  Result: 0x0000"}));
}

struct TAckCase {
  const char* name;
  TBytes answer;
  std::function<int32_t(TModbusMBusClient&)> call;
  int32_t result;
};

TEST(MBusClient, AcknowledgedOperations) {
  TBytes badSum = WithChecksum({0x68, 0x03, 0x03, 0x68, 0x08, 0x05, 0x72});
  // Index 7 is the checksum of this 7-byte frame, so the frame is spoiled without changing its
  // length.
  badSum[7] ^= 0x10;
  // The same answer gives different results per operation: a garbled byte is mrReplyLength for a
  // selection but mrCrcError for an initialisation, and a frame where an E5 is expected is
  // mrReplyLength.
  const TAckCase cases[] = {
      {"init: two acknowledgements run together", {0xE5, 0xE5}, [](auto& c) { return c.InitializeSlave(1); },
       mrReplyLength},
      {"select: two acknowledgements run together", {0xE5, 0xE5}, [](auto& c) { return c.SelectSlave(0x12345678); },
       mrReplyLength},
      {"select: one garbled byte", {0xE4}, [](auto& c) { return c.SelectSlave(0x12345678); }, mrReplyLength},
      {"init: one garbled byte", {0xE4}, [](auto& c) { return c.InitializeSlave(1); }, mrCrcError},
      {"select: nobody", {}, [](auto& c) { return c.SelectSlave(0x12345678); }, mrNoAnswer},
      {"baud rate: acknowledged", kAck, [](auto& c) { return c.SetSlaveBaudRate(3, 9600); }, mrOk},
      {"baud rate: a frame instead", badSum, [](auto& c) { return c.SetSlaveBaudRate(3, 9600); }, mrReplyLength},
      {"switch: acknowledged", kAck, [](auto& c) { return c.SwitchToModbus(3); }, mrOk},
  };
  for (const auto& c : cases) {
    TMBusFixture f(Always(c.answer));
    EXPECT_EQ(c.call(f.Client), c.result) << c.name;
  }
}

TEST(MBusClient, FramesOfTheOperations) {
  TMBusFixture f(Always(kAck));
  f.Client.SelectSlave(0x12345678);
  f.Client.SetSlaveBaudRate(0x03, 2400);
  f.Client.SetSlaveBaudRate(0x03, 300);
  f.Client.SwitchToModbus(0x03);
  auto frames = f.Peer.Frames();
  ASSERT_EQ(frames.size(), 4u);
  // The selection goes to address 0xFD with CI 0x52 and the number low byte first, followed by
  // four 0xFF bytes.
  EXPECT_EQ(frames[0], WithChecksum({0x68, 0x0B, 0x0B, 0x68, 0x53, 0xFD, 0x52, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF,
                                     0xFF, 0xFF}));
  // Baud-rate frames to address 3 carry the CI from MBusBaudRateCi: 0xBB for 2400, 0xB8 for 300.
  EXPECT_EQ(frames[1], WithChecksum({0x68, 0x03, 0x03, 0x68, 0x53, 0x03, 0xBB}));
  EXPECT_EQ(frames[2], WithChecksum({0x68, 0x03, 0x03, 0x68, 0x53, 0x03, 0xB8}));
  // The switch to Modbus uses CI 0x51, then FF 55 and the key low byte first.
  EXPECT_EQ(frames[3], WithChecksum({0x68, 0x07, 0x07, 0x68, 0x53, 0x03, 0x51, 0xFF, 0x55,
                                     static_cast<uint8_t>(kProtocolSwitchKey & 0xFF),
                                     static_cast<uint8_t>(kProtocolSwitchKey >> 8)}));
}

TEST(MBusClient, ReadIdentificationNo) {
  // The number comes low byte first (78 56 34 12 gives 0x12345678), and 43 04 is the manufacturer
  // 0x0443, "ABC".
  TBytes answer = WithChecksum({0x68, 0x0F, 0x0F, 0x68, 0x08, 0x05, 0x72, 0x78, 0x56, 0x34, 0x12, 0x43, 0x04, 0x01,
                                0x02, 0x00, 0x00, 0x00, 0x00});
  TMBusFixture f(Always(answer));
  TLogCapture log;
  uint32_t number = 0;
  std::string manufacturer;
  EXPECT_EQ(f.Client.ReadIdentificationNo(0x05, number, manufacturer), mrOk);
  EXPECT_EQ(number, 0x12345678u);
  EXPECT_EQ(manufacturer, "ABC");
  // 0x60 is the sum of 5B and 05.
  EXPECT_EQ(f.Peer.Frames()[0], (TBytes{0x10, 0x5B, 0x05, 0x60, 0x16}));
  auto lines = log.Lines();
  EXPECT_EQ(lines[0], "- Read Identification no. (address: 05)");
  EXPECT_EQ(lines[2], "   <- " + HexBytes(answer.data(), answer.size()));
}

TEST(MBusClient, IdentificationAnswersThatDoNotFit) {
  TBytes badSum = WithChecksum({0x68, 0x0A, 0x0A, 0x68, 0x08, 0x05, 0x72, 0x78, 0x56, 0x34, 0x12, 0x43, 0x04, 0x01});
  // The second-to-last byte is the checksum.
  badSum[badSum.size() - 2] ^= 0x01;
  TBytes tooShort = WithChecksum({0x68, 0x05, 0x05, 0x68, 0x08, 0x05, 0x72, 0x78, 0x56});
  const std::pair<TBytes, int32_t> cases[] = {
      {badSum, mrMalformed}, {tooShort, mrReplyLength}, {kAck, mrReplyLength}, {TBytes(1500, 0x68), mrMalformed}};
  for (const auto& [answer, result] : cases) {
    TMBusFixture f(Always(answer));
    uint32_t number = 0;
    std::string manufacturer;
    EXPECT_EQ(f.Client.ReadIdentificationNo(0x05, number, manufacturer), result) << HexBytes(answer.data(), 12);
  }
}

TEST(MBusClient, AWholeAnswerWithMoreBytesBehindItIsNoAnswer) {
  // The bytes behind a whole answer (a second device's) keep the read going and spoil it, as with the full wait.
  TBytes good = WithChecksum({0x68, 0x0A, 0x0A, 0x68, 0x08, 0x05, 0x72, 0x78, 0x56, 0x34, 0x12, 0x43, 0x04, 0x01});
  TBytes twoAnswers = good, answerAndAck = good;
  twoAnswers.insert(twoAnswers.end(), good.begin(), good.end());
  answerAndAck.push_back(0xE5);
  for (const TBytes& answer : {twoAnswers, answerAndAck}) {
    TMBusFixture f(Always(answer));
    uint32_t number = 0;
    std::string manufacturer;
    EXPECT_EQ(f.Client.ReadIdentificationNo(0x05, number, manufacturer), mrMalformed) << HexBytes(answer.data(), 12);
  }
  TMBusFixture f(Always(good));
  uint32_t number = 0;
  std::string manufacturer;
  EXPECT_EQ(f.Client.ReadIdentificationNo(0x05, number, manufacturer), mrOk);
  EXPECT_EQ(number, 0x12345678u);
}

TEST(MBusClient, AnswerWindow) {
  // At 300 baud the window is 1425 ms: an answer after 200 ms is heard, one after 3 s is not.
  {
    TMBusFixture f(Always(kAck, 200), 300);
    EXPECT_EQ(f.Client.SetSlaveBaudRate(1, 2400), mrOk);
  }
  {
    // The ReadTotalMs asserts in the tests below show which phase the client is in.
    TMBusFixture f(Always(kAck, 3000), 300);
    EXPECT_EQ(f.Client.SetSlaveBaudRate(1, 2400), mrNoAnswer);
  }
}

TEST(MBusClient, ProtocolSwitchBothWaysWithItsTimeoutPhases) {
  // The script acks M-Bus frames (start 0x10 or 0x68) and echoes a Modbus write (function 0x10).
  // Anything else gets register value 0x002A after 300 ms.
  TBytes echo = RtuFrame(3, {0x10, 0xFF, 0xFF, 0x00, 0x01});
  TBytes registers = RtuFrame(3, {0x03, 0x02, 0x00, 0x2A});
  TMBusFixture f([&](const TBytes& frame) {
    if (frame[0] == 0x10 || frame[0] == 0x68) return TReply{kAck};  // M-Bus frames
    if (frame[1] == 0x10) return TReply{echo};
    return TReply{registers, 300};  // slower than a non-blocking read, well within the Modbus phase
  });
  uint16_t word = 0;
  // In the M-Bus phase, ReadTotalMs is 0, so the read gives up before the 300 ms answer.
  EXPECT_EQ(f.Client.ReadRegisters(3, 3, 0, 1, &word), mrNoAnswer) << "M-Bus phase: Modbus reads do not wait";
  // Without this wait, the late answer could land in the next exchange and be read as its reply.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the late answer go by

  // After the switch the client pauses 250 ms and takes the Modbus phase's read time-out, 1000 ms
  // at 2400 baud as in MBusModbusPhaseTimeoutMs.
  EXPECT_EQ(f.Client.ConnectDevice(3, 0, 3, false), mrOk);
  auto pauses = f.Clock.Pauses();
  EXPECT_EQ(pauses.back(), std::chrono::milliseconds(250)) << "the device restarts its line";
  EXPECT_EQ(f.Client.Timeouts.ReadTotalMs, 1000);
  EXPECT_EQ(f.Client.ReadRegisters(3, 3, 0, 1, &word), mrOk);
  EXPECT_EQ(word, 42);

  EXPECT_EQ(f.Client.ReleaseDevice(3, 3), mrOk);
  EXPECT_EQ(f.Client.Timeouts.ReadTotalMs, 0);
  auto frames = f.Peer.Frames();
  // The switch back is a Modbus write of one register at 0xFFFF, with the key high byte first; the
  // M-Bus switch frame carries it low byte first.
  EXPECT_EQ(frames[frames.size() - 1], RtuFrame(3, {0x10, 0xFF, 0xFF, 0x00, 0x01, 0x02,
                                                    static_cast<uint8_t>(kProtocolSwitchKey >> 8),
                                                    static_cast<uint8_t>(kProtocolSwitchKey & 0xFF)}));
}

// The firmware upgrade closes the client for the engine and reopens it to switch the device back: the reopened
// client is in its M-Bus phase, yet the device it addresses speaks Modbus and answers at Modbus pace.
TEST(MBusClient, SwitchBackFromAReopenedClientWaitsForTheModbusAnswer) {
  const TBytes echo = RtuFrame(0xFD, {0x10, 0xFF, 0xFF, 0x00, 0x01});
  TMBusFixture f([&](const TBytes& frame) {
    if (frame[0] == 0xFD && frame[1] == 0x10) return TReply{echo, 300};
    return TReply{};
  });
  f.Client.Close();
  // Reopening puts the client back in the M-Bus phase. Yet SwitchToMBus still hears the echo that
  // comes 300 ms later, and sends one frame only.
  ASSERT_TRUE(f.Client.Open());
  ASSERT_EQ(f.Client.Timeouts.ReadTotalMs, 0);
  EXPECT_EQ(f.Client.SwitchToMBus(0xFD), mrOk);
  EXPECT_EQ(f.Client.Timeouts.ReadTotalMs, 0) << "back in the M-Bus phase";
  ASSERT_EQ(f.Peer.Frames().size(), 1u);

  // Nobody answers: a failure, and the client stays in the phase it was in.
  TMBusFixture silent(Always({}));
  EXPECT_EQ(silent.Client.SwitchToMBus(0xFD), mrNoAnswer);
  EXPECT_EQ(silent.Client.Timeouts.ReadTotalMs, 0);
}

TEST(MBusClient, ConnectDeviceRetriesAndSecondaryAddressing) {
  {
    TMBusFixture f(Always({}));
    // Three retries without an answer send three initialisations and never the switch.
    EXPECT_EQ(f.Client.ConnectDevice(7, 0, 3, false), mrNoAnswer);
    EXPECT_EQ(f.Peer.Frames().size(), 3u) << "three initialisations, no switch";
  }
  {
    TMBusFixture f(Always(kAck), 2400, true);
    TLogCapture log;
    EXPECT_EQ(f.Client.ConnectDevice(7, 0x00001234, 3, false), mrOk);
    auto frames = f.Peer.Frames();
    ASSERT_EQ(frames.size(), 2u);
    // Index 6 is a long frame's CI, and index 5 its address.
    EXPECT_EQ(frames[0][6], 0x52) << "selection by number";
    EXPECT_EQ(frames[1][5], 0xFD) << "the switch goes to the selected device";
    auto lines = log.Lines();
    EXPECT_EQ(lines[0], "- Slave selection (identification no: 00001234)");
    EXPECT_EQ(lines[4], "- Protocol switch from M-Bus to Modbus RTU (address: FD)");
  }
  {
    TMBusFixture f(Always(kAck));
    // The last argument true skips selection; only the switch, CI 0x51, goes out.
    EXPECT_EQ(f.Client.ConnectDevice(7, 0, 1, true), mrOk);
    ASSERT_EQ(f.Peer.Frames().size(), 1u) << "already selected: only the switch";
    EXPECT_EQ(f.Peer.Frames()[0][6], 0x51);
  }
}

// A device that takes the switch to Modbus although its acknowledgement is lost hears no more M-Bus: it is
// switched back, so that it neither misses the next attempt nor answers beside the next device switched.
TEST(MBusClient, ADeviceWhoseSwitchAcknowledgementIsLostIsSwitchedBack) {
  // Losing one acknowledgement leaves the device in Modbus although the client saw no answer.
  // Switches counts the M-Bus switches the device took.
  struct TDevice {
    bool Modbus = false;
    int AcksToLose = 0;
    int Switches = 0;
  };
  const TBytes echo = RtuFrame(0xFD, {0x10, 0xFF, 0xFF, 0x00, 0x01});
  for (int retries : {1, 3}) {
    auto device = std::make_shared<TDevice>();
    device->AcksToLose = 1;
    auto script = [device, echo](const TBytes& frame) {
      const bool mbusSwitch = frame[0] == 0x68 && frame[6] == 0x51;
      const bool modbusSwitch = frame[0] == 0xFD && frame[1] == 0x10;
      if (device->Modbus) {
        if (!modbusSwitch) return TReply{};
        device->Modbus = false;
        return TReply{echo};
      }
      if (!mbusSwitch) return TReply{};  // an M-Bus device does not answer a Modbus frame
      device->Modbus = true;
      ++device->Switches;
      if (device->AcksToLose-- > 0) return TReply{};
      return TReply{kAck};
    };
    TMBusFixture f(script, 2400, true);
    SCOPED_TRACE(retries);
    const int32_t rc = f.Client.ConnectDevice(0, 0x12345678, retries, true);
    // With one try, the connect fails but the device is switched back. With three, the switch back
    // makes room for a second attempt that succeeds.
    if (retries == 1) {
      EXPECT_EQ(rc, mrNoAnswer);
      EXPECT_FALSE(device->Modbus) << "left speaking Modbus";
      EXPECT_EQ(f.Client.Timeouts.ReadTotalMs, 0) << "the client stays in the M-Bus phase";
    } else {
      EXPECT_EQ(rc, mrOk);
      EXPECT_TRUE(device->Modbus);
      EXPECT_EQ(device->Switches, 2) << "the second attempt reached the device";
      EXPECT_EQ(f.Client.ReleaseDevice(0xFD, 1), mrOk);
      EXPECT_FALSE(device->Modbus);
    }
  }
  // Nobody took the switch: the switch back waits one answer window, not the Modbus phase's time-out.
  TMBusFixture silent(Always({}), 2400, true);
  EXPECT_EQ(silent.Client.ConnectDevice(0, 0x12345678, 1, true), mrNoAnswer);
  const auto frames = silent.Peer.Frames();
  // The second frame is the Modbus switch back to 0xFD, and nothing more follows.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1][0], 0xFD);
  EXPECT_EQ(silent.Client.Timeouts.ReadTotalMs, 0);
}

TEST(MBusClient, ClosedClientAndUnknownRate) {
  // A port that does not exist fails to open, and operations on the closed client return
  // mrNotOpen.
  TModbusMBusClient client(MBusChannel("/dev/vek-no-such-port"));
  EXPECT_FALSE(client.Open());
  EXPECT_EQ(client.InitializeSlave(1), mrNotOpen);
  EXPECT_EQ(client.ConnectDevice(1, 0, 3, false), mrNotOpen);
  TMBusFixture f(Always(kAck));
  // An unsupported rate is refused before anything is sent. The sleep gives any stray frame time
  // to reach the peer before the check.
  EXPECT_EQ(f.Client.SetSlaveBaudRate(1, 1000), mrRequestTooLong);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(f.Peer.Frames().empty());
}
