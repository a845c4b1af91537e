// SPDX-License-Identifier: GPL-3.0-or-later
// The BACnet MS/TP line: token traffic in bursts, Modbus RTU answered only in the pauses.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tests/sim/SimTestUtil.h"

using namespace simtest;

namespace {

const char kScenario[] = R"({"lines": [{"kind": "bacnet", "name": "mstp", "baud": 38400,
  "token": {"masters": [1, 2, 3], "burst_ms": 1500, "pause_ms": 400, "interval_ms": 10},
  "devices": [{"class": 4, "address": 7}]}]})";

// MS/TP header CRC (ASHRAE 135 Annex G), written here again so that the test checks the simulator.
uint8_t HeaderCrc(const uint8_t* p, size_t n) {
  uint8_t crc = 0xFF;
  for (size_t i = 0; i < n; ++i) {
    uint16_t c = crc ^ p[i];
    c = c ^ (c << 1) ^ (c << 2) ^ (c << 3) ^ (c << 4) ^ (c << 5) ^ (c << 6) ^ (c << 7);
    crc = uint8_t((c & 0xFE) ^ ((c >> 8) & 1));
  }
  return uint8_t(~crc);
}

bool Contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

class BacnetLine : public testing::Test {
 protected:
  void SetUp() override {
    Sim = std::make_unique<TSimProcess>(kScenario);
    Port = std::make_unique<TSerial>(Sim->Endpoint("mstp"), 38400);
  }
  // Reads until the line has been quiet for 100 ms: a pause has begun.
  void WaitForPause() {
    for (int i = 0; i < 100 && !Port->Read(100, 100).empty(); ++i) {
    }
  }
  std::unique_ptr<TSimProcess> Sim;
  std::unique_ptr<TSerial> Port;
};

TEST_F(BacnetLine, CarriesTokenFramesBetweenTheMasters) {
  const Bytes traffic = Port->Read(3000, 300);
  std::set<std::pair<int, int>> passes;
  size_t frames = 0;
  for (size_t i = 0; i + 8 <= traffic.size(); ++i) {
    if (traffic[i] != 0x55 || traffic[i + 1] != 0xFF) continue;
    ASSERT_EQ(traffic[i + 7], HeaderCrc(&traffic[i + 2], 5)) << "header CRC at byte " << i;
    ++frames;
    if (traffic[i + 2] == 0x00) passes.insert({traffic[i + 4], traffic[i + 3]});
    i += 7;
  }
  EXPECT_GT(frames, 5u);
  EXPECT_TRUE(passes.count({1, 2}) && passes.count({2, 3}) && passes.count({3, 1})) << "the token goes round";
}

TEST_F(BacnetLine, AnswersModbusInAPauseOfTheTraffic) {
  const Bytes expected = RtuFrame(7, {0x68, 0x03, 0x01, 0x71, 0x00});
  bool answered = false;
  for (int attempt = 0; attempt < 3 && !answered; ++attempt) {  // the program retries the same way
    WaitForPause();
    Port->Write(RtuFrame(7, {0x68, 0x03}));
    answered = Contains(Port->Read(2000, 50), expected);
  }
  EXPECT_TRUE(answered);
}

TEST_F(BacnetLine, ARequestSentIntoTheTrafficIsLost) {
  WaitForPause();
  ASSERT_FALSE(Port->Read(3000, 0).empty()) << "traffic resumes after the pause";
  Port->Write(RtuFrame(7, {0x68, 0x03}));
  EXPECT_FALSE(Contains(Port->Read(500, 300), RtuFrame(7, {0x68, 0x03, 0x01, 0x71, 0x00})));
}

}  // namespace
