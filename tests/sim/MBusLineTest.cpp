// SPDX-License-Identifier: GPL-3.0-or-later
// The M-Bus line with an M-Bus master of our own: addressing, wildcard selection, collisions, the switch
// to Modbus RTU and back, and the fall-back after the Modbus phase times out.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "tests/sim/SimTestUtil.h"

using namespace simtest;

namespace {

// kAck is the single-character acknowledgement. kSelected is the primary address that reaches the
// device picked by a secondary selection.
constexpr uint8_t kAck = 0xE5, kSelected = 0xFD;
// Sent low byte first in the switch frame, and written as a register value to return from Modbus.
constexpr uint16_t kSwitchKey = 0x5A3C;
constexpr int kSilenceMs = 400;  // how long a master waits before it calls an address silent

// The twins share address 9 with different identification numbers, so primary requests at 9
// collide while secondary selection tells them apart. "double" answers on two Modbus unit ids once
// switched.
const char kScenario[] = R"({"lines": [{"kind": "mbus", "name": "mbus", "baud": 2400, "devices": [
  {"name": "a", "class": 1, "address": 5, "identification_no": 12345678, "manufacturer": "ZOK"},
  {"name": "b", "class": 13, "address": 6, "identification_no": 19999999, "manufacturer": "QAV"},
  {"name": "c", "class": 2, "address": 7, "identification_no": 22345678, "manufacturer": "ORU"},
  {"name": "twin1", "class": 1, "address": 9, "identification_no": 55550001},
  {"name": "twin2", "class": 4, "address": 9, "identification_no": 55550002},
  {"name": "double", "object_code": "0x7114", "address": 12, "identification_no": 31415926}]}]})";

// The user data of a long answer frame (C, A, CI, data), empty when the bytes are not one valid long frame.
Bytes LongFrameData(const Bytes& f) {
  // Checks start bytes, equal length bytes, a total of length plus 6, and the stop byte.
  if (f.size() < 9 || f[0] != 0x68 || f[3] != 0x68 || f[1] != f[2] || f.size() != f[1] + 6u || f.back() != 0x16)
    return {};
  // The check sum is the byte sum of C, A, CI and data modulo 256, kept by the uint8_t wrap.
  uint8_t sum = 0;
  for (size_t i = 4; i < f.size() - 2; ++i) sum = uint8_t(sum + f[i]);
  return sum == f[f.size() - 2] ? Bytes(f.begin() + 4, f.end() - 2) : Bytes{};
}

// Four bytes after CI, least significant first. identification_no 12345678 reads back as
// 0x12345678: one decimal digit per nibble.
uint32_t IdOf(const Bytes& data) { return data[3] | data[4] << 8 | data[5] << 16 | uint32_t(data[6]) << 24; }

std::string Letters(const Bytes& data) {
  const uint16_t m = uint16_t(data[7] | data[8] << 8);
  // The manufacturer word after the id holds three 5-bit letters, each plus 64, so 1 stands for
  // 'A'.
  return {char(((m >> 10) & 0x1F) + 64), char(((m >> 5) & 0x1F) + 64), char((m & 0x1F) + 64)};
}

Bytes SwitchToModbus(uint8_t address) {
  // An SND_UD long frame (C 0x53, CI 0x51) carrying two fixed bytes and the switch key. kSelected
  // as the address switches the selected device.
  return MBusLong(0x53, address, 0x51, {0xFF, 0x55, uint8_t(kSwitchKey & 0xFF), uint8_t(kSwitchKey >> 8)});
}

class MBusLine : public TSimSuite<kScenario> {
 protected:
  // Each test gets a fresh port at the line's 2400 baud; the simulator comes from TSimSuite.
  void SetUp() override { Port = std::make_unique<TSerial>(Sim->Endpoint("mbus"), 2400); }
  Bytes Ask(const Bytes& frame, int firstMs = 2000) {
    // Drops bytes left over from an earlier exchange, such as a late collision, so they are not
    // taken for this answer.
    Port->Drain();
    Port->Write(frame);
    // firstMs bounds the wait for the first byte. Callers pass kSilenceMs when they expect
    // silence, which keeps those tests short.
    return Port->Read(firstMs);
  }
  std::unique_ptr<TSerial> Port;
};

TEST_F(MBusLine, PrimaryAddressAnswersWithIdentificationAndManufacturer) {
  // 0x40 is SND_NKE, acknowledged with one E5. 0x5B and 0x7B are REQ_UD2 with the two FCB values.
  EXPECT_EQ(Ask(MBusShort(0x40, 5)), Bytes{kAck});
  const Bytes a = LongFrameData(Ask(MBusShort(0x5B, 5)));
  ASSERT_GE(a.size(), 9u);
  // A echoes the primary address, and CI 0x72 marks a variable data answer.
  EXPECT_EQ(a[1], 5);
  EXPECT_EQ(a[2], 0x72);
  EXPECT_EQ(IdOf(a), 0x12345678u);
  EXPECT_EQ(Letters(a), "ZOK");
  const Bytes b = LongFrameData(Ask(MBusShort(0x7B, 6)));
  ASSERT_GE(b.size(), 9u);
  EXPECT_EQ(Letters(b), "QAV");
  EXPECT_TRUE(Ask(MBusShort(0x40, 40), kSilenceMs).empty()) << "nobody at 40";
}

TEST_F(MBusLine, DevicesSharingAnAddressCollide) {
  EXPECT_EQ(Ask(MBusShort(0x40, 9)), (Bytes{kAck, kAck})) << "two acknowledgements";
  const Bytes garbled = Ask(MBusShort(0x5B, 9));
  EXPECT_FALSE(garbled.empty());
  EXPECT_TRUE(LongFrameData(garbled).empty()) << "two answers at once are no valid frame";
}

struct TSelectCase {
  const char* Name;
  uint32_t Mask;
  size_t Acks;
  uint32_t Identified;  // what the selected device reports when exactly one matched
};
void PrintTo(const TSelectCase& c, std::ostream* os) { *os << c.Name; }

class WildcardSelection : public MBusLine, public testing::WithParamInterface<TSelectCase> {};

TEST_P(WildcardSelection, SelectsExactlyTheMatchingDevices) {
  // When no device should answer, only the short silence wait is used.
  const Bytes acks = Ask(MBusSelect(GetParam().Mask), GetParam().Acks ? 2000 : kSilenceMs);
  EXPECT_EQ(acks, Bytes(GetParam().Acks, kAck));
  if (GetParam().Acks == 1) {
    const Bytes d = LongFrameData(Ask(MBusShort(0x5B, kSelected)));
    ASSERT_GE(d.size(), 9u);
    EXPECT_EQ(IdOf(d), GetParam().Identified);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Masks, WildcardSelection,
    testing::Values(TSelectCase{"Exact", 0x12345678, 1, 0x12345678},
                    TSelectCase{"OneDigitOpen", 0x1234567F, 1, 0x12345678},
                    TSelectCase{"LeadingDigit", 0x2FFFFFFF, 1, 0x22345678},
                    TSelectCase{"TwoUnderOne", 0x1FFFFFFF, 2, 0},
                    TSelectCase{"TwinsByPrefix", 0x5555000F, 2, 0},
                    TSelectCase{"Nobody", 0x9FFFFFFF, 0, 0},
                    TSelectCase{"Everybody", 0xFFFFFFFF, 6, 0}),
    [](const auto& test) { return std::string(test.param.Name); });

TEST_F(MBusLine, SelectionOfAnotherDeviceEndsTheLastOne) {
  ASSERT_EQ(Ask(MBusSelect(0x12345678)), Bytes{kAck});
  ASSERT_EQ(Ask(MBusSelect(0x22345678)), Bytes{kAck});
  // The second selection dropped the first, so kSelected reaches only 0x22345678.
  const Bytes d = LongFrameData(Ask(MBusShort(0x5B, kSelected)));
  ASSERT_GE(d.size(), 9u);
  EXPECT_EQ(IdOf(d), 0x22345678u);
}

TEST_F(MBusLine, WildcardWalkFindsEveryDeviceOnce) {
  // Depth-first over the digits, descending only where several devices acknowledged (as a search does).
  std::set<uint32_t> found;
  std::vector<uint32_t> masks;
  // Ten starting masks, one per leading digit, with the other seven nibbles open.
  for (uint32_t d = 0; d <= 9; ++d) masks.push_back(d << 28 | 0x0FFFFFFF);
  while (!masks.empty()) {
    const uint32_t mask = masks.back();
    masks.pop_back();
    const Bytes acks = Ask(MBusSelect(mask), kSilenceMs);
    if (acks == Bytes{kAck}) {
      const Bytes d = LongFrameData(Ask(MBusShort(0x5B, kSelected)));
      ASSERT_GE(d.size(), 9u);
      // insert reports false for an id already found, that is, a device reached twice.
      EXPECT_TRUE(found.insert(IdOf(d)).second);
    } else if (!acks.empty()) {
      // Finds the most significant open nibble. 0x1FFFFFFF gives 6, whose children are 0x10FFFFFF
      // to 0x19FFFFFF. The twins split only at nibble 0, from 0x5555000F.
      int open = 7;
      while (open >= 0 && ((mask >> (4 * open)) & 0xF) != 0xF) --open;
      // Several answers with no open nibble mean two devices share a full number, which the walk
      // cannot split.
      ASSERT_GE(open, 0) << "a collision on a full number";
      for (uint32_t d = 0; d <= 9; ++d) masks.push_back((mask & ~(0xFu << (4 * open))) | d << (4 * open));
    }
  }
  EXPECT_EQ(found, (std::set<uint32_t>{0x12345678, 0x19999999, 0x22345678, 0x55550001, 0x55550002, 0x31415926}));
}

TEST_F(MBusLine, SwitchesToModbusByPrimaryAddressAndBack) {
  ASSERT_EQ(Ask(SwitchToModbus(5)), Bytes{kAck});
  const Bytes answer = Ask(RtuFrame(5, {0x68, 0x03}));
  EXPECT_EQ(answer, RtuFrame(5, {0x68, 0x03, 0x01, 0x70, 0x00}));
  EXPECT_TRUE(Ask(MBusShort(0x5B, 5), kSilenceMs).empty()) << "in the Modbus phase it ignores M-Bus";
  // Returning is a write of the switch key to register 0xFFFF. The answer repeats the request's
  // first five bytes: function, address and quantity.
  const Bytes back = WritePdu(0xFFFF, {kSwitchKey});
  EXPECT_EQ(Ask(RtuFrame(5, back)), RtuFrame(5, Bytes(back.begin(), back.begin() + 5)));
  EXPECT_FALSE(LongFrameData(Ask(MBusShort(0x5B, 5))).empty());
  // Back on M-Bus, the device ignores RTU again.
  EXPECT_TRUE(Ask(RtuFrame(5, {0x68, 0x03}), kSilenceMs).empty());
}

TEST_F(MBusLine, SwitchesASelectedDoubleMeterToTwoUnitIds) {
  ASSERT_EQ(Ask(MBusSelect(0x31415926)), Bytes{kAck});
  ASSERT_EQ(Ask(SwitchToModbus(kSelected)), Bytes{kAck});
  // Both unit ids report the double meter's own object code.
  EXPECT_EQ(Ask(RtuFrame(253, {0x68, 0x03})), RtuFrame(253, {0x68, 0x03, 0x01, 0x71, 0x14}));
  EXPECT_EQ(Ask(RtuFrame(254, {0x68, 0x03})), RtuFrame(254, {0x68, 0x03, 0x01, 0x71, 0x14}));
  const Bytes back = WritePdu(0xFFFF, {kSwitchKey});
  EXPECT_EQ(Ask(RtuFrame(253, back)), RtuFrame(253, Bytes(back.begin(), back.begin() + 5)));
  EXPECT_TRUE(Ask(RtuFrame(254, {0x68, 0x03}), kSilenceMs).empty()) << "the second part went back with the first";
}

TEST_F(MBusLine, AWrongSwitchKeyLeavesTheDeviceOnMBus) {
  // A wrong key is still acknowledged, but it switches nothing.
  ASSERT_EQ(Ask(MBusLong(0x53, 7, 0x51, {0xFF, 0x55, 0x00, 0x00})), Bytes{kAck});
  EXPECT_TRUE(Ask(RtuFrame(7, {0x68, 0x03}), kSilenceMs).empty());
  EXPECT_FALSE(LongFrameData(Ask(MBusShort(0x5B, 7))).empty());
}

TEST_F(MBusLine, AnOpenerAtAnotherBaudRateGetsNoAnswer) {
  TSerial fast(Sim->Endpoint("mbus"), 9600);
  fast.Write(MBusShort(0x40, 5));
  EXPECT_TRUE(fast.Read(kSilenceMs).empty());
}

TEST(MBusFaults, MuteAndBadChecksumDevices) {
  TSimProcess sim(R"({"lines": [{"kind": "mbus", "name": "m", "devices": [
    {"class": 1, "address": 20, "faults": {"bad_crc": true}}, {"class": 1, "address": 21, "faults": {"silent": true}}]}]})");
  TSerial port(sim.Endpoint("m"), 2400);
  port.Write(MBusShort(0x5B, 20));
  const Bytes bad = port.Read();
  EXPECT_FALSE(bad.empty());
  EXPECT_TRUE(LongFrameData(bad).empty()) << "wrong check sum";
  port.Write(MBusShort(0x40, 21));
  EXPECT_TRUE(port.Read(kSilenceMs).empty());
}

TEST(MBusModbusPhase, FallsBackToMBusAfterTheTimeOut) {
  // Shortens the Modbus phase to 300 ms, so the fall-back shows within the test.
  TSimProcess sim(R"({"lines": [{"kind": "mbus", "name": "m", "modbus_timeout_ms": 300,
    "devices": [{"class": 1, "address": 5}]}]})");
  TSerial port(sim.Endpoint("m"), 2400);
  port.Write(SwitchToModbus(5));
  ASSERT_EQ(port.Read(), Bytes{kAck});
  // While the phase lasts, the device answers RTU.
  EXPECT_FALSE(RtuTransact(port, 5, {0x68, 0x03}).empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // well past the device's 300 ms
  EXPECT_TRUE(RtuTransact(port, 5, {0x68, 0x03}, kSilenceMs).empty());
  port.Write(MBusShort(0x40, 5));
  EXPECT_EQ(port.Read(), Bytes{kAck});
}

}  // namespace
