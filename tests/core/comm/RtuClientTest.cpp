// SPDX-License-Identifier: GPL-3.0-or-later
// Our RTU client against a libmodbus RTU server and against scripted peers on pty pairs.
#include <gtest/gtest.h>

#include "core/comm/CommLog.h"
#include "core/comm/ModbusRtuClient.h"
#include "tests/core/comm/CommTestSupport.h"

namespace {

// A generous time-out: the peer may be slow on a loaded machine.
TModbusClientParams RtuChannel(const std::string& port) { return SerialChannel(ckModbusRtu, port, 19200, 0, 1500); }

// A scripted peer that answers every frame with the same bytes.
TScriptedSerialPeer::TScript Always(TBytes answer) {
  // The lambda holds its own copy of the answer and ignores the frame it gets, so every request,
  // whatever its unit or function, gets the same bytes back.
  return [answer](const TBytes&) { return TScriptedSerialPeer::TReply{answer}; };
}

}  // namespace

// A shared helper runs reads and writes against the register map of the libmodbus server that
// serves unit 1.
TEST(RtuClient, ReadsAndWritesAgainstLibmodbus) {
  TLibmodbusRtuServer server(1);
  TModbusRtuClient client(RtuChannel(server.PortPath()));
  ASSERT_TRUE(client.Open());
  // ExerciseReadsAndWrites checks results against server.Map(), so the unit id passed here must
  // match the one the server was built with.
  ExerciseReadsAndWrites(client, 1, server.Map());
}

// Register 199 with quantity 2 lies beyond the server's map, so libmodbus answers with exception
// code 2, which the client returns as mrException plus that code.
TEST(RtuClient, ExceptionAnswersAndSilentUnitsFromLibmodbus) {
  TLibmodbusRtuServer server(1);
  TModbusRtuClient client(RtuChannel(server.PortPath()));
  ASSERT_TRUE(client.Open());
  uint16_t words[2];
  EXPECT_EQ(client.ReadRegisters(1, 3, 199, 2, words), mrException + 2) << "illegal data address";
  const uint16_t values[2] = {1, 2};
  EXPECT_EQ(client.WriteRegisters(1, 16, 199, 2, values), mrException + 2);
  // Nobody replies to unit 2, so the client waits out the 1500 ms time-out set by RtuChannel
  // before giving mrNoAnswer.
  EXPECT_EQ(client.ReadRegisters(2, 3, 0, 1, words), mrNoAnswer) << "nobody serves unit 2";
  EXPECT_EQ(client.ReadRegisters(1, 3, 0, 2, words), mrOk) << "and the line works on afterwards";
}

// Each exchange logs its title, the bytes sent, the bytes received and its result; Open and Close
// add one line each, and the list must match exactly.
TEST(RtuClient, WholeExchangeLog) {
  TLibmodbusRtuServer server(1);
  // These two registers come back in the answer as the data bytes 01 02 03 04 after the byte count
  // 04.
  server.Map()->tab_registers[0] = 0x0102;
  server.Map()->tab_registers[1] = 0x0304;
  // The capture starts before the client exists, so the Open line is caught too.
  TLogCapture log;
  TModbusRtuClient client(RtuChannel(server.PortPath()));
  ASSERT_TRUE(client.Open());
  uint16_t words[2];
  client.ReadRegisters(1, 3, 0, 2, words);
  // Address 0x00C8 is 200, outside the map, so this answer is a five-byte exception frame: unit,
  // function with its high bit set, code 2, and two CRC bytes.
  client.ReadRegisters(1, 3, 0x00C8, 1, words);
  client.Close();
  std::string port = server.PortPath();
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "- Open COM port " + port + ": OK",
                             "- Read holding registers (unit id: 1, start address: 0x0000, quantity: 2)",
                             "   -> 01 03 00 00 00 02 C4 0B",
                             "   <- 01 03 04 01 02 03 04 5B 3C",
                             "  Result: 0x0000",
                             "- Read holding registers (unit id: 1, start address: 0x00C8, quantity: 1)",
                             "   -> 01 03 00 C8 00 01 05 F4",
                             "   <- 01 83 02 C0 F1",
                             "  Result: 0x0302",
                             "- Close COM port " + port,
                         }));
}

// The peer never answers; what matters is that nothing reaches it at all.
TEST(RtuClient, RequestTooLongIsRefusedBeforeAnythingIsSent) {
  TScriptedSerialPeer peer(Always({}));
  TLogCapture log;
  TModbusRtuClient client(RtuChannel(peer.PortPath()));
  ASSERT_TRUE(client.Open());
  uint16_t words[125] = {};
  // Function, address, quantity and byte count take 6 bytes and 124 registers take 248, giving
  // 254, over the 253-byte limit of a Modbus PDU.
  EXPECT_EQ(client.WriteRegisters(1, 16, 0, 124, words), mrRequestTooLong);  // a 254-byte PDU
  // This pause leaves time for any written bytes to arrive before the peer's frames are checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(peer.Frames().empty());
  // After the Open line the title is still logged, followed straight by the result, with no send
  // or receive line between.
  EXPECT_EQ(log.Lines()[1], "- Write holding registers (unit id: 1, start address: 0x0000, quantity: 124)");
  EXPECT_EQ(log.Lines()[2], "  Result: 0x0102");
}

// The path does not exist, so Open fails and the read returns mrNotOpen without using any line.
TEST(RtuClient, NotOpenGivesTransportCode) {
  TModbusRtuClient client(RtuChannel("/dev/vek-no-such-port"));
  EXPECT_FALSE(client.Open());
  uint16_t word;
  EXPECT_EQ(client.ReadRegisters(1, 3, 0, 1, &word), mrNotOpen);
}

// One answer per case, with the code ReadRegisters must give and how many bytes the client reads
// before stopping.
struct TBadAnswerCase {
  const char* name;
  TBytes answer;
  int32_t result;
  size_t bytesRead;  // what the client takes from the line
};

// The fourth log line shows what the client took from the line, so bytesRead tells where it
// stopped reading.
TEST(RtuClient, BadAnswersFromTheWire) {
  TBytes good = RtuFrame(7, {0x03, 0x02, 0x12, 0x34});
  TBytes badCrc = good;
  // Flipping a data byte keeps the length right but breaks the CRC that RtuFrame appended.
  badCrc[4] ^= 0xFF;
  TBytes exceptionAndMore = RtuFrame(7, {0x83, 0x02});
  // Three bytes after a complete exception frame; the client stops after five, so they must not
  // show in the log.
  exceptionAndMore.insert(exceptionAndMore.end(), {0xDE, 0xAD, 0xBE});
  // The second byte 0xAA has its high bit set, so the client reads five bytes as an exception
  // frame and finds the CRC wrong.
  TBytes flood(600, 0xAA);
  const TBadAnswerCase cases[] = {
      {"other unit", RtuFrame(5, {0x03, 0x02, 0x12, 0x34}), mrOtherUnit, 7},
      {"wrong crc", badCrc, mrCrcError, 7},
      {"exception is complete after 5 bytes", exceptionAndMore, mrException + 2, 5},
      {"truncated", TBytes(good.begin(), good.begin() + 3), mrNoAnswer, 3},
      {"garbage flood: 0xAA looks like an exception", flood, mrCrcError, 5},
      {"unexpected function code", RtuFrame(7, {0x04, 0x02, 0x12, 0x34}), mrException, 7},
  };
  for (const auto& c : cases) {
    TScriptedSerialPeer peer(Always(c.answer));
    TLogCapture log;
    TModbusRtuClient client(RtuChannel(peer.PortPath()));
    ASSERT_TRUE(client.Open());
    uint16_t word = 0;
    EXPECT_EQ(client.ReadRegisters(7, 3, 0, 1, &word), c.result) << c.name;
    auto lines = log.Lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[3], "   <- " + HexBytes(c.answer.data(), c.bytesRead)) << c.name;
  }
}

// Request and answer are bare PDUs; the loop wraps them with RtuFrame for unit 9.
struct TVendorCase {
  const char* name;
  std::function<int32_t(TModbusRtuClient&)> call;
  TBytes request;  // PDU expected on the line
  TBytes answer;   // PDU sent back
  int32_t result;
};

// The outputs are captured by reference and shared by all cases, so the later failing versions and
// object-code cases must leave the values the good cases set, which the checks after the loop
// expect.
TEST(RtuClient, VendorFunctionsAndSessions) {
  uint32_t id = 0;
  uint16_t object = 0;
  uint32_t versions[4] = {};
  // count starts at the capacity of versions; the good answer holds three entries of four bytes,
  // read most significant first, e.g. 0 1 0 0 gives 0x00010000.
  size_t count = 4;
  std::string name;
  const TVendorCase cases[] = {
      {"enter service", [](auto& c) { return c.EnterServiceSession(9); }, {0x64, 0x00}, {0x64, 0x00}, mrOk},
      {"exit service", [](auto& c) { return c.ExitServiceSession(9); }, {0x64, 0x01}, {0x64, 0x01}, mrOk},
      {"enter diagnostic", [](auto& c) { return c.EnterDiagnosticSession(9); }, {0x68, 0x00}, {0x68, 0x00}, mrOk},
      {"session echo wrong", [](auto& c) { return c.EnterServiceSession(9); }, {0x64, 0x00}, {0x64, 0x01},
       mrReplyContent},
      {"id code", [&](auto& c) { return c.ReadIdCode(9, id); }, {0x68, 0x02}, {0x68, 0x02, 0x02, 0xCA, 0xFE, 0x00, 0x01},
       mrOk},
      {"object code", [&](auto& c) { return c.ReadObjectCode(9, object); }, {0x68, 0x03}, {0x68, 0x03, 0x01, 0x12, 0x34},
       mrOk},
      {"versions", [&](auto& c) { return c.ReadVersions(9, versions, count); }, {0x68, 0x05},
       {0x68, 0x05, 6, 0, 1, 0, 0, 0, 2, 3, 4, 0, 0, 0, 9}, mrOk},
      {"product name", [&](auto& c) { return c.ReadProductName(9, name); }, {0x68, 0x06},
       {0x68, 0x06, 3, 0, 'V', 'N', 'X', 'M', 'B'}, mrOk},
      {"versions: count beyond the frame", [&](auto& c) { return c.ReadVersions(9, versions, count); }, {0x68, 0x05},
       {0x68, 0x05, 0xFF, 1, 2, 3}, mrReplyLength},
      {"object code wrong marker", [&](auto& c) { return c.ReadObjectCode(9, object); }, {0x68, 0x03},
       {0x68, 0x03, 0x02, 0x12, 0x34}, mrReplyContent},
  };
  for (const auto& c : cases) {
    TBytes answer = RtuFrame(9, c.answer);
    TScriptedSerialPeer peer(Always(answer));
    TModbusRtuClient client(RtuChannel(peer.PortPath()));
    ASSERT_TRUE(client.Open());
    // Each case uses a fresh peer and client, and the peer must see exactly one frame, so no retry
    // or extra request goes out.
    EXPECT_EQ(c.call(client), c.result) << c.name;
    ASSERT_EQ(peer.Frames().size(), 1u) << c.name;
    EXPECT_EQ(peer.Frames()[0], RtuFrame(9, c.request)) << c.name;
  }
  EXPECT_EQ(id, 0xCAFE0001u);
  EXPECT_EQ(object, 0x1234);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(versions[0], 0x00010000u);
  EXPECT_EQ(versions[1], 0x00020304u);
  EXPECT_EQ(versions[2], 0x00000009u);
  EXPECT_EQ(name, "MB-VNX");
}

// TFakeClock records the pauses the client asks for instead of sleeping, which makes the wait
// between frames visible.
TEST(RtuClient, FramesAreSeparatedByTheSilence) {
  TLibmodbusRtuServer server(1);
  TFakeClock clock;
  TModbusClientParams channel = RtuChannel(server.PortPath());
  channel.BaudRate = 300;  // 128 ms of silence: the next request surely comes before it is over
  TModbusRtuClient client(channel);
  client.SetClock(clock);
  ASSERT_TRUE(client.Open());
  uint16_t word;
  EXPECT_EQ(client.ReadRegisters(1, 3, 0, 1, &word), mrOk);
  EXPECT_TRUE(clock.Pauses().empty()) << "nothing to wait for before the first frame";
  EXPECT_EQ(client.ReadRegisters(1, 3, 0, 1, &word), mrOk);
  auto pauses = clock.Pauses();
  ASSERT_EQ(pauses.size(), 1u) << "the second frame waited for the line to be quiet";
  // Part of the silence has already passed since the first answer, so the pause may be shorter
  // than RtuSilenceMs for the rate but never longer.
  EXPECT_LE(pauses[0].count(), RtuSilenceMs(300));
}

// The peer sends back every frame and, for unit 7, appends an answer: a fixed read answer for
// function 3, otherwise the frame again.
TEST(RtuClient, EchoOfTheRequestIsSkippedAndNamedOnce) {
  // An adapter that hears itself: every frame comes back before the device's answer (if any).
  TScriptedSerialPeer peer([](const TBytes& frame) {
    TBytes out = frame;
    if (frame.size() > 1 && frame[0] == 7) {
      const TBytes answer = frame[1] == 3 ? RtuFrame(7, {0x03, 0x02, 0x12, 0x34}) : frame;  // a write answers itself
      out.insert(out.end(), answer.begin(), answer.end());
    }
    return TScriptedSerialPeer::TReply{out};
  });
  // The notes are process-wide, so they are cleared first and only this client's finding is
  // counted.
  ClearCommNotes();
  TLogCapture log;
  TModbusRtuClient client(RtuChannel(peer.PortPath()));
  ASSERT_TRUE(client.Open());
  uint16_t word = 0;
  EXPECT_EQ(client.ReadRegisters(7, 3, 0, 1, &word), mrOk);
  EXPECT_EQ(word, 0x1234);
  EXPECT_EQ(client.ReadRegisters(8, 3, 0, 1, &word), mrNoAnswer) << "an echo alone is no answer";
  const uint16_t value = 5;
  EXPECT_EQ(client.WriteRegisters(7, 6, 1, 1, &value), mrOk) << "the write's answer after its echo";
  EXPECT_EQ(client.WriteRegisters(8, 6, 1, 1, &value), mrOk)
      << "a copy of a write with nothing after it is taken as the answer";
  // Four exchanges all echo, yet the note is recorded once and the log names it once.
  EXPECT_EQ(CommNotes(), std::vector<std::string>{"the adapter echoes what it sends"});
  int named = 0;
  for (const std::string& line : log.Lines()) named += line == "- Line: the adapter echoes what it sends";
  EXPECT_EQ(named, 1);
}

// The peer answers each write with an exact copy; with no second copy after it, the client must
// take it as the answer and record no echo note.
TEST(RtuClient, WriteAnswerEqualToTheRequestCountsOnALineThatDoesNotEcho) {
  TScriptedSerialPeer peer([](const TBytes& frame) { return TScriptedSerialPeer::TReply{frame}; });
  ClearCommNotes();
  TModbusRtuClient client(RtuChannel(peer.PortPath()));
  ASSERT_TRUE(client.Open());
  const uint16_t value = 5;
  EXPECT_EQ(client.WriteRegisters(7, 6, 1, 1, &value), mrOk);
  EXPECT_TRUE(CommNotes().empty());
}

// Each case puts a few bytes ahead of a valid answer for unit 7.
TEST(RtuClient, StrayBytesBeforeTheAnswerAreSkipped) {
  const TBytes answer = RtuFrame(7, {0x03, 0x04, 0x12, 0x34, 0x56, 0x78});
  struct TCase {
    TBytes Stray;
    int32_t Result;
  };
  const TCase cases[] = {
      {{0x00}, mrOk}, {{0xFF}, mrOk}, {{0xFF, 0x00}, mrOk}, {{0x11}, mrCrcError}};  // only 0x00 and 0xFF are skipped
  for (const TCase& c : cases) {
    TBytes sent = c.Stray;
    sent.insert(sent.end(), answer.begin(), answer.end());
    TScriptedSerialPeer peer(Always(sent));
    ClearCommNotes();
    TModbusRtuClient client(RtuChannel(peer.PortPath()));
    ASSERT_TRUE(client.Open());
    uint16_t words[2] = {};
    EXPECT_EQ(client.ReadRegisters(7, 3, 0, 2, words), c.Result) << HexBytes(c.Stray.data(), c.Stray.size());
    if (c.Result == mrOk) {
      // 0x56 0x78 are the last data bytes of the answer, so this shows the whole frame was read
      // after the skipped bytes.
      EXPECT_EQ(words[1], 0x5678);
      EXPECT_EQ(CommNotes(), std::vector<std::string>{"stray bytes come before the answers"});
    }
  }
}
