// SPDX-License-Identifier: GPL-3.0-or-later
// The pseudo-terminal RTU line with a master of our own: framing, line settings, faults, counters.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tests/sim/SimTestUtil.h"

using namespace simtest;

namespace {

// A single RTU line "bus" at 19200 baud. The device "slow-rate" has its own 9600 baud, and
// addresses 30 to 32 each carry one configured fault. The tests below reach the devices by these
// addresses.
const char kScenario[] = R"({"lines": [{"kind": "rtu", "name": "bus", "baud": 19200, "devices": [
  {"name": "modern", "object_code": "0x7000", "address": 1},
  {"name": "legacy", "class": 13, "address": 3},
  {"name": "old", "class": 6, "address": 4},
  {"name": "double", "object_code": "0x7114", "address": 10},
  {"name": "slow-rate", "class": 1, "address": 20, "baud": 9600},
  {"name": "bad-crc", "class": 1, "address": 30, "faults": {"bad_crc": true}},
  {"name": "mute", "class": 1, "address": 31, "faults": {"silent": true}},
  {"name": "late", "class": 1, "address": 32, "faults": {"delay_ms": 150}}]}]})";

// Each fixture test uses the Sim that TSimSuite starts from kScenario.
class RtuLine : public TSimSuite<kScenario> {};

// The Modbus CRC of a whole frame, its own two trailing CRC bytes included, is 0. A frame needs at
// least 4 bytes: unit, function and the two CRC bytes.
bool CrcOk(const Bytes& frame) { return frame.size() >= 4 && Crc(frame) == 0; }

struct TFrameCase {
  const char* Name;
  Bytes Frame;     // sent as it is
  Bytes Answer;    // expected answer without CRC; empty: silence
};

void PrintTo(const TFrameCase& c, std::ostream* os) { *os << c.Name; }

class RtuFraming : public RtuLine, public testing::WithParamInterface<TFrameCase> {};

TEST_P(RtuFraming, AnswersAsARealDevice) {
  TSerial port(Sim->Endpoint("bus"), 19200);
  port.Write(GetParam().Frame);
  // Waits 400 ms for the first byte where silence is expected, so that case costs little, and 2000
  // ms where an answer is due.
  const Bytes answer = port.Read(GetParam().Answer.empty() ? 400 : 2000);
  if (GetParam().Answer.empty()) {
    EXPECT_TRUE(answer.empty());
  } else {
    ASSERT_TRUE(CrcOk(answer));
    // Drops the two CRC bytes before comparing, since the expected answers are written without
    // them.
    EXPECT_EQ(Bytes(answer.begin(), answer.end() - 2), GetParam().Answer);
  }
  // Whatever came before, the line still serves a good request.
  EXPECT_TRUE(CrcOk(RtuTransact(port, 1, ReadPdu(3, 0x5000, 1))));
}

Bytes WithBadCrc(Bytes f) {
  // Turns over every bit of the last byte, the high CRC byte, so the CRC check must fail.
  f.back() ^= 0xFF;
  return f;
}
Bytes Truncated(Bytes f, size_t n) {
  // Keeps only the first n bytes; with n = 5 the CRC is cut off a read request.
  f.resize(n);
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, RtuFraming,
    testing::Values(TFrameCase{"BadCrc", WithBadCrc(RtuFrame(1, ReadPdu(3, 0x5000, 1))), {}},
                    TFrameCase{"Truncated", Truncated(RtuFrame(1, ReadPdu(3, 0x5000, 1)), 5), {}},
                    TFrameCase{"TooShort", {0x01, 0x03}, {}},
                    TFrameCase{"NoDeviceAtUnit", RtuFrame(99, ReadPdu(3, 0x5000, 1)), {}},
                    TFrameCase{"Broadcast", RtuFrame(0, WritePdu(0x50D8, {100})), {}},
                    TFrameCase{"UnknownFunction", RtuFrame(1, {0x41, 0x00}), {0x01, 0xC1, 0x01}},
                    TFrameCase{"OutOfRangeAddress", RtuFrame(1, ReadPdu(3, 0x9000, 2)), {0x01, 0x83, 0x02}},
                    TFrameCase{"TooManyRegisters", RtuFrame(1, ReadPdu(4, 0x5000, 200)), {0x01, 0x84, 0x03}},
                    TFrameCase{"RequestAfterNoise", {0x00, 0xFF}, {}}),
    [](const auto& test) { return std::string(test.param.Name); });

TEST_F(RtuLine, AnOpenerAtAnotherBaudRateGetsNoAnswer) {
  {
    TSerial wrong(Sim->Endpoint("bus"), 9600);
    // Device 1 uses the line's 19200, so an opener at 9600 hears nothing from it; device 20
    // answers only at 9600.
    EXPECT_TRUE(RtuTransact(wrong, 1, ReadPdu(3, 0x5000, 1), 400).empty());
    EXPECT_TRUE(CrcOk(RtuTransact(wrong, 20, ReadPdu(3, 0x5000, 1)))) << "the device set to 9600 answers";
  }
  TSerial right(Sim->Endpoint("bus"), 19200);
  EXPECT_TRUE(CrcOk(RtuTransact(right, 1, ReadPdu(3, 0x5000, 1))));
  EXPECT_TRUE(RtuTransact(right, 20, ReadPdu(3, 0x5000, 1), 400).empty());
}

TEST_F(RtuLine, FaultyDevicesMisbehaveAsConfigured) {
  TSerial port(Sim->Endpoint("bus"), 19200);
  const Bytes bad = RtuTransact(port, 30, ReadPdu(3, 0x5000, 1));
  // A one-register answer is 7 bytes: unit, function, byte count, two data bytes and two CRC
  // bytes. The data arrives intact and only the CRC is wrong.
  ASSERT_EQ(bad.size(), 7u);
  EXPECT_NE(Crc(bad), 0) << "answer with a wrong CRC";
  EXPECT_TRUE(RtuTransact(port, 31, ReadPdu(3, 0x5000, 1), 400).empty());
  // A 150 ms delay still brings a well-formed answer within the read's wait.
  EXPECT_TRUE(CrcOk(RtuTransact(port, 32, ReadPdu(3, 0x5000, 1))));
}

TEST_F(RtuLine, DoubleMeterAnswersAtTwoUnitIds) {
  TSerial port(Sim->Endpoint("bus"), 19200);
  for (uint8_t unit : {10, 11}) {
    // Both unit ids must answer the same request with the same payload, each in a frame addressed
    // from itself.
    const Bytes answer = RtuTransact(port, unit, {0x68, 0x03});
    ASSERT_TRUE(CrcOk(answer)) << int(unit);
    EXPECT_EQ(Bytes(answer.begin(), answer.end() - 2), (Bytes{unit, 0x68, 0x03, 0x01, 0x71, 0x14}));
  }
}

TEST_F(RtuLine, UnitIdWriteIsAnsweredFromTheNewUnitId) {
  TSerial port(Sim->Endpoint("bus"), 19200);
  // Writing 44 to register 0x002B moves device 4 to unit 44, and the acknowledgement already comes
  // from the new id.
  const Bytes answer = RtuTransact(port, 4, WritePdu(0x002B, {44}));
  ASSERT_TRUE(CrcOk(answer));
  EXPECT_EQ(answer[0], 44);
  EXPECT_TRUE(CrcOk(RtuTransact(port, 44, ReadPdu(3, 0x0000, 7))));
  EXPECT_TRUE(RtuTransact(port, 4, ReadPdu(3, 0x0000, 7), 400).empty());
  // Moves the device back to unit 4, so it is left at the address the scenario gives it.
  ASSERT_TRUE(CrcOk(RtuTransact(port, 44, WritePdu(0x002B, {4}))));
}

TEST_F(RtuLine, CountsEveryRequestPerDeviceAndBlock) {
  // Clears the counters first, since earlier requests on the line would otherwise be counted here
  // too.
  ASSERT_EQ(Sim->Command("reset"), "OK");
  TSerial port(Sim->Endpoint("bus"), 19200);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(CrcOk(RtuTransact(port, 1, ReadPdu(4, 0x5070, 28))));
  ASSERT_TRUE(CrcOk(RtuTransact(port, 1, ReadPdu(3, 0x5000, 7))));
  ASSERT_TRUE(CrcOk(RtuTransact(port, 3, ReadPdu(3, 0x1000, 74))));
  const auto modern = Sim->DeviceStats(1);
  EXPECT_EQ(modern["requests"], 4);
  // Reads are keyed as "function:start:count" with the start in hex. "functions" counts requests
  // by function code.
  EXPECT_EQ(modern["reads"]["4:0x5070:28"], 3);
  EXPECT_EQ(modern["reads"]["3:0x5000:7"], 1);
  EXPECT_EQ(modern["functions"]["4"], 3);
  EXPECT_EQ(Sim->DeviceStats(3)["requests"], 1);
  EXPECT_EQ(Sim->DeviceStats(10)["requests"], 0);
}

TEST(RequestCounters, ReachAnotherProcessOnSignalThroughAFile) {
  // The pid in the file name keeps test processes that run at the same time from writing the same
  // file.
  const std::string file = "/tmp/veksim-stats-" + std::to_string(::getpid()) + ".json";
  TSimProcess sim(R"({"lines": [{"kind": "rtu", "name": "b", "devices": [{"class": 5, "address": 1}]}]})",
                  {"--stats", file});
  TSerial port(sim.Endpoint("b"), 19200);
  ASSERT_TRUE(CrcOk(RtuTransact(port, 1, ReadPdu(4, 0x5000, 6))));
  sim.Signal(SIGUSR1);
  // SIGUSR1 makes veksim write the file and print a "STATS " line; waiting for that line comes
  // first, so the file is complete before it is parsed.
  ASSERT_EQ(sim.ReadLine().rfind("STATS ", 0), 0u);
  std::ifstream in(file);
  const auto stats = nlohmann::json::parse(in);
  EXPECT_EQ(stats["devices"][0]["reads"]["4:0x5000:6"], 1);
  // The device was given only class 5, and it reports the object code 0x7112.
  EXPECT_EQ(stats["devices"][0]["object_code"], "0x7112");
  std::remove(file.c_str());
}

TEST_F(RtuLine, PowerCycleDropsWhatALegacyDeviceDidNotCommit) {
  TSerial port(Sim->Endpoint("bus"), 19200);
  // After the write to 0x2700, the value written to 0x2004 reads back at once. The power cycle
  // then brings back 1000, since the device never committed 777.
  ASSERT_TRUE(CrcOk(RtuTransact(port, 3, WritePdu(0x2700, {0xA55A}))));
  ASSERT_TRUE(CrcOk(RtuTransact(port, 3, WritePdu(0x2004, {777}))));
  EXPECT_EQ(Words(RtuTransact(port, 3, ReadPdu(3, 0x2004, 1))), std::vector<uint16_t>{777});
  ASSERT_EQ(Sim->Command("power-cycle legacy"), "OK");
  EXPECT_EQ(Words(RtuTransact(port, 3, ReadPdu(3, 0x2004, 1))), std::vector<uint16_t>{1000});
  // Unknown device names are answered with an ERROR line rather than ignored.
  EXPECT_EQ(Sim->Command("power-cycle nobody"), "ERROR no device nobody");
}

TEST_F(RtuLine, RewiringOnCommandBlanksThePhaseVoltages) {
  TSerial port(Sim->Endpoint("bus"), 19200);
  ASSERT_EQ(Sim->Command("wiring modern 3-3E"), "OK");
  // Register 0x5000 follows the wiring: 0x3300 for 3-3E and 0x4300 for 3n-3E.
  EXPECT_EQ(Words(RtuTransact(port, 1, ReadPdu(3, 0x5000, 1))), std::vector<uint16_t>{0x3300});
  EXPECT_EQ(Words(RtuTransact(port, 1, ReadPdu(4, 0x501D, 2))), (std::vector<uint16_t>{0x8000, 0}));  // V1 n/a
  // The wiring is set back to 3n-3E, which also leaves the device as the later reads expect it.
  ASSERT_EQ(Sim->Command("wiring modern 3n-3E"), "OK");
  EXPECT_EQ(Words(RtuTransact(port, 1, ReadPdu(3, 0x5000, 1))), std::vector<uint16_t>{0x4300});
  EXPECT_NE(Words(RtuTransact(port, 1, ReadPdu(4, 0x501D, 2)))[0], 0x8000);
  EXPECT_EQ(Sim->Command("wiring nobody 3-3E"), "ERROR no device nobody");
  EXPECT_EQ(Sim->Command("wiring modern 4-4E"), "ERROR unknown wiring");
}

TEST(LineTiming, DeliversWholeFramesAtTheLinePace) {
  // With "timing" on, bytes are paced at the line's baud rate.
  TSimProcess sim(R"({"lines": [{"kind": "rtu", "name": "slow", "baud": 9600, "timing": true,
    "devices": [{"class": 1, "address": 1}]}]})");
  TSerial port(sim.Endpoint("slow"), 9600);
  const Bytes answer = RtuTransact(port, 1, ReadPdu(4, 0x5070, 28));
  // 28 registers give 56 data bytes, plus unit, function, byte count and two CRC bytes, so 61
  // bytes must arrive as one frame.
  EXPECT_EQ(answer.size(), 5u + 56);
  EXPECT_TRUE(CrcOk(answer));
}

TEST(Veksim, DocumentsItsScenarioAndRefusesABadOne) {
  std::string out;
  FILE* help = ::popen((std::string(VEK_BIN_DIR) + "/veksim --help").c_str(), "r");
  ASSERT_NE(help, nullptr);
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, help)) out += buffer;
  EXPECT_EQ(::pclose(help), 0);
  // The help text has to name the scenario keys and the console commands.
  for (const char* word : {"\"lines\"", "\"kind\"", "\"devices\"", "\"faults\"", "power-cycle", "wiring", "stats"})
    EXPECT_NE(out.find(word), std::string::npos) << word;
  // Class 99 is refused, so veksim never prints READY and the constructor throws.
  EXPECT_THROW(TSimProcess(R"({"lines": [{"kind": "rtu", "devices": [{"class": 99}]}]})"), std::runtime_error);
}

TEST(Veksim, AnEndOtherThanACleanExitFailsTheTestThatRanIt) {
  // A crash, or a sanitizer report in a sanitized build, ends veksim otherwise than SIGTERM does.
  EXPECT_NONFATAL_FAILURE(
      {
        TSimProcess sim(kScenario);
        sim.Signal(SIGKILL);
      },
      "veksim ended with signal 9");
}

}  // namespace
