// SPDX-License-Identifier: GPL-3.0-or-later
// One simulated device, request by request: what it answers and what it keeps.
#include <gtest/gtest.h>

#include <random>

#include "core/base/DeviceConstants.h"
#include "sim/SimDevice.h"

using namespace sim;

namespace {

using Bytes = std::vector<uint8_t>;

// Built once on first use from the directory named by VEK_SIM_PROFILE_DIR and shared by every
// test, so all devices in the run read the same profiles.
const TProfileLibrary& Library() {
  static const TProfileLibrary library(VEK_SIM_PROFILE_DIR);
  return library;
}

// These identification values are checked later. IdCode 0x12345678 comes back from function 0x68
// subfunction 2. FwVersion 0x010203 comes back from subfunction 5 and, on legacy models, in the
// low twelve bits of register 0x0F01.
TDeviceConfig Config(uint16_t objectCode, int address = 5) {
  TDeviceConfig c;
  c.ObjectCode = objectCode;
  c.Profile = Library().ByObjectCode(objectCode);
  c.Address = address;
  c.IdCode = 0x12345678;
  c.FwVersion = 0x010203;
  return c;
}

// Wraps one TSimDevice with helpers that build request PDUs and unpack answers, so tests deal in
// register values rather than bytes. Both constructors set the line to 19200 baud, the rate the
// unit-id test expects before a rate change takes effect.
struct TDevice {
  explicit TDevice(uint16_t objectCode, TSimClock::time_point start = TSimClock::now())
      : TDevice(Config(objectCode), start) {}
  explicit TDevice(const TDeviceConfig& config, TSimClock::time_point start = TSimClock::now())
      : Device(config, 1, nullptr, start, 1.0) {
    Device.SetLineBaud(19200);
  }
  // The answer PDU; empty when the device keeps silent.
  Bytes Ask(const Bytes& pdu) {
    Bytes answer;
    // When HandlePdu reports no answer, the bytes are discarded, so a silent device and an empty
    // answer look the same to callers.
    return Device.HandlePdu(pdu.data(), pdu.size(), answer) ? answer : Bytes{};
  }
  // Sends the function, then start and quantity as big-endian words. It returns words only when
  // the answer is the same function, a byte count and exactly two bytes per word: quantity 2 needs
  // 6 bytes. A two-byte exception or any other length gives an empty vector.
  std::vector<uint16_t> Read(uint8_t fc, uint16_t start, uint16_t quantity) {
    const Bytes a = Ask({fc, uint8_t(start >> 8), uint8_t(start), uint8_t(quantity >> 8), uint8_t(quantity)});
    std::vector<uint16_t> words;
    if (a.size() != 2u + 2 * quantity || a[0] != fc) return words;
    for (int i = 0; i < quantity; ++i) words.push_back(uint16_t(a[2 + 2 * i] << 8 | a[3 + 2 * i]));
    return words;
  }
  // Joins two registers high word first: 0x0001 and 0x86A0 give 0x000186A0. A failed read yields
  // 0xDEADBEEF rather than zero, so it cannot pass for a genuine zero reading.
  uint32_t Read32(uint8_t fc, uint16_t start) {
    const auto w = Read(fc, start, 2);
    return w.size() == 2 ? uint32_t(w[0]) << 16 | w[1] : 0xDEADBEEF;
  }
  // Builds function 16 with the quantity's high byte fixed at zero and a byte count of two per
  // value. It returns the raw answer, which is five bytes long on success, hence the size-5 checks
  // below.
  Bytes Write(uint16_t start, std::vector<uint16_t> values) {
    Bytes pdu = {16, uint8_t(start >> 8), uint8_t(start), 0, uint8_t(values.size()), uint8_t(2 * values.size())};
    for (uint16_t v : values) pdu.insert(pdu.end(), {uint8_t(v >> 8), uint8_t(v)});
    return Ask(pdu);
  }
  TSimDevice Device;
};

// The exception as the device sends it: the function code with its top bit set, then the code.
// Exception(0x03, 2) is {0x83, 0x02}.
Bytes Exception(uint8_t fc, uint8_t code) { return {uint8_t(fc | 0x80), code}; }

// ObjectCode picks the model per case, since some refusals depend on which blocks or functions a
// model has.
struct TMalformedCase {
  const char* Name;
  uint16_t ObjectCode;
  Bytes Request;
  Bytes Answer;  // empty: a normal answer
};

// Lets gtest name a failing parameter by its case name instead of dumping its bytes.
void PrintTo(const TMalformedCase& c, std::ostream* os) { *os << c.Name; }

class MalformedRequest : public testing::TestWithParam<TMalformedCase> {};

TEST_P(MalformedRequest, GetsTheExceptionARealDeviceGives) {
  TDevice d(GetParam().ObjectCode);
  const Bytes answer = d.Ask(GetParam().Request);
  if (GetParam().Answer.empty()) {
    // at() rather than [], so a device that stays silent fails the test instead of reading past an
    // empty vector.
    EXPECT_EQ(answer.at(0), GetParam().Request[0]) << "a normal answer";
  } else {
    EXPECT_EQ(answer, GetParam().Answer);
  }
}

// The case name doubles as the test name, so each must be unique and made of identifier
// characters.
INSTANTIATE_TEST_SUITE_P(
    Requests, MalformedRequest,
    testing::Values(
        TMalformedCase{"UnknownFunction", 0x7000, {0x2B, 0x0E, 0x01, 0x00}, Exception(0x2B, 1)},
        TMalformedCase{"CoilsDoNotExist", 0x7000, {0x01, 0x00, 0x00, 0x00, 0x01}, Exception(0x01, 1)},
        TMalformedCase{"QuantityZero", 0x7000, {0x03, 0x50, 0x00, 0x00, 0x00}, Exception(0x03, 3)},
        TMalformedCase{"QuantityAbove125", 0x7000, {0x04, 0x50, 0x00, 0x00, 0x7E}, Exception(0x04, 3)},
        TMalformedCase{"TruncatedRead", 0x7000, {0x03, 0x50, 0x00}, Exception(0x03, 3)},
        TMalformedCase{"AddressOutsideTheMap", 0x7000, {0x03, 0x30, 0x00, 0x00, 0x01}, Exception(0x03, 2)},
        TMalformedCase{"ReadRunsPastTheBlock", 0x7000, {0x04, 0x50, 0x00, 0x00, 0x07}, Exception(0x04, 2)},
        TMalformedCase{"ReadPastTheLastRegister", 0x7000, {0x03, 0xFF, 0xFF, 0x00, 0x02}, Exception(0x03, 2)},
        TMalformedCase{
            "WriteByteCountWrong", 0x7000, {0x10, 0x50, 0x00, 0x00, 0x01, 0x04, 0x43, 0x00}, Exception(0x10, 3)},
        TMalformedCase{"WriteReadOnlyRegister", 0x7000, {0x06, 0x50, 0x9C, 0x00, 0x01}, Exception(0x06, 2)},
        TMalformedCase{"OptionalBlockTheModelLacks", 0x7001, {0x03, 0x74, 0x00, 0x00, 0x04}, Exception(0x03, 2)},
        TMalformedCase{"OptionalFunctionTheModelLacks", 0x7000, {0x04, 0x50, 0x9E, 0x00, 0x1C}, Exception(0x04, 1)},
        TMalformedCase{"OptionalFunctionTheModelHas", 0x7006, {0x03, 0x50, 0x5C, 0x00, 0x0A}, {}},
        TMalformedCase{"UnknownVendorSubfunction", 0x7000, {0x68, 0x09}, Exception(0x68, 1)},
        TMalformedCase{"LegacyHasNoServiceSession", 0x711F, {0x64, 0x00}, Exception(0x64, 1)},
        TMalformedCase{"LegacyHasNoDiagnosticSession", 0x711F, {0x68, 0x00}, Exception(0x68, 1)},
        TMalformedCase{"LegacyHasNoInputRegisters", 0x711F, {0x04, 0x10, 0x00, 0x00, 0x02}, Exception(0x04, 2)},
        TMalformedCase{"KeyRegisterMissing", 0x7029, {0x03, 0x03, 0x00, 0x00, 0x01}, Exception(0x03, 2)}),
    [](const auto& test) { return std::string(test.param.Name); });

class AnyRequest : public testing::TestWithParam<int> {};

TEST_P(AnyRequest, GetsAWellFormedAnswerOrNone) {
  // ByClass must know every class in the range; a null profile stops the test before a device is
  // built from it.
  const TProfile* p = Library().ByClass(GetParam());
  ASSERT_NE(p, nullptr);
  TDevice d(p->ObjectCodes.front());
  // Seeding with the class makes each instance replay the same 3000 requests on every run.
  std::mt19937 random(static_cast<unsigned>(GetParam()));
  const uint8_t functions[] = {1, 2, 3, 4, 5, 6, 15, 16, 0x2B, 0x64, 0x68, 0x7F, 0xFF};
  for (int i = 0; i < 3000; ++i) {
    Bytes pdu(random() % 254);
    for (auto& b : pdu) b = uint8_t(random());
    // Function codes come from the real handlers plus unused ones such as 0x7F and 0xFF, so the
    // unknown-function path is reached too.
    if (!pdu.empty()) pdu[0] = functions[random() % std::size(functions)];
    // Half the requests get a second byte of 0x10 or 0x50, so random reads land near real register
    // blocks.
    if (pdu.size() > 2 && random() % 2) pdu[1] = uint8_t(random() % 2 ? 0x10 : 0x50);  // near real registers
    const Bytes answer = d.Ask(pdu);
    if (answer.empty()) continue;
    // An answer to an empty PDU would fail here: only a non-empty request may be answered.
    ASSERT_FALSE(pdu.empty());
    // Any answer is either a two-byte exception echoing the function with bit 7 set, or a normal
    // answer with the same function and at most 253 bytes, the Modbus PDU limit.
    if (answer[0] & 0x80) {
      EXPECT_EQ(answer.size(), 2u);
      EXPECT_EQ(answer[0], pdu[0] | 0x80);
    } else {
      EXPECT_EQ(answer[0], pdu[0]);
      EXPECT_LE(answer.size(), 253u);
    }
  }
}

// Range excludes its end: classes 1 to 16.
INSTANTIATE_TEST_SUITE_P(EveryClass, AnyRequest, testing::Range(1, 17));

TEST(ModernDevice, AnswersTheIdentificationOfASearch) {
  TDevice d(0x7000);
  EXPECT_EQ(d.Ask({0x64, 0x00}), (Bytes{0x64, 0x00}));
  EXPECT_EQ(d.Ask({0x68, 0x00}), (Bytes{0x68, 0x00}));
  // The diagnostic session opened by the previous request is still open, so entering again gives
  // exception 16.
  EXPECT_EQ(d.Ask({0x68, 0x00}), Exception(0x68, 16)) << "a second entry finds the session open";
  // A count of one word, then the object code the device was built with, high byte first.
  EXPECT_EQ(d.Ask({0x68, 0x03}), (Bytes{0x68, 0x03, 0x01, 0x70, 0x00}));
  // Two words holding the IdCode set in Config.
  EXPECT_EQ(d.Ask({0x68, 0x02}), (Bytes{0x68, 0x02, 0x02, 0x12, 0x34, 0x56, 0x78}));
  const Bytes versions = d.Ask({0x68, 0x05});
  // The third byte counts words, not bytes: 6 words make 12 bytes after the three-byte header, 15
  // in all.
  ASSERT_EQ(versions.size(), 15u);
  EXPECT_EQ(versions[2], 6) << "three versions of two words";
  EXPECT_EQ(versions[3], 1) << "image id of the profile";
  // Bytes 7 to 10 hold the second version: Config's FwVersion 0x010203 as a 32-bit value.
  EXPECT_EQ((Bytes{versions.begin() + 7, versions.begin() + 11}), (Bytes{0, 0x01, 0x02, 0x03}));
  const Bytes name = d.Ask({0x68, 0x06});
  ASSERT_GE(name.size(), 5u);
  // The name's length is also given in words: n words follow as 2n bytes.
  EXPECT_EQ(name[2] * 2u, name.size() - 3);
  EXPECT_EQ(std::string(name.end() - 2, name.end()), "T3");
  EXPECT_EQ(std::string(name.begin() + 3, name.end() - 2), std::string("\0TARN3", 6));
  EXPECT_EQ(d.Ask({0x64, 0x01}), (Bytes{0x64, 0x01}));
  EXPECT_EQ(d.Ask({0x64, 0x00}), (Bytes{0x64, 0x00})) << "leaving ends the session";
}

// The rows of the legacy identification table, and the rule the search applies to them.
struct TIdRow {
  // Key is the value read at 0x0300; F00 applies to register 0x0F00, and Mask and Expected apply
  // to 0x0F01. 0xFFFF in Key or F00 matches anything, and a zero Mask accepts any 0x0F01.
  uint16_t Key, F00, Mask, Expected, Code;
};
// Identify takes the first matching row. So the wildcard row at the top wins whenever 0x0F00 reads
// 0x0020, whatever the key.
const TIdRow kIdTable[] = {{0xFFFF, 0x0020, 0, 0, 0x7029},
                           {0x0072, 0x0072, 0, 0, 0x702C},
                           {0x0073, 0x0073, 0, 0, 0x702D},
                           {0x0003, 0xFFFF, 0, 0, 0x711A},
                           {0x0014, 0xFFFF, 0, 0, 0x711B},
                           {0x00CE, 0xFFFF, 0, 0, 0x711C},
                           {0x0006, 0x1007, 0xF000, 0x3000, 0x711D},
                           {0x0006, 0x1007, 0xF000, 0x4000, 0x711E},
                           {0x1013, 0x1013, 0, 0, 0x711F},
                           {0x0005, 0x1106, 0, 0, 0x719A},
                           {0x0010, 0x1102, 0, 0, 0x719B},
                           {0x1115, 0x1115, 0xF000, 0x3000, 0x719C},
                           {0x1115, 0x1115, 0xF000, 0x4000, 0x719D},
                           {0x1100, 0x110A, 0xF000, 0x3000, 0x719E},
                           {0x1100, 0x110A, 0xF000, 0x4000, 0x719F},
                           {0x1111, 0x1111, 0, 0, 0x71A5},
                           {0x1101, 0x1101, 0, 0, 0x71A4},
                           {0x1114, 0x1114, 0, 0, 0x71A3},
                           {0x1112, 0x1112, 0, 0, 0x71A2}};

// Names a failing row by its model code in hexadecimal.
void PrintTo(const TIdRow& r, std::ostream* os) { *os << std::hex << r.Code; }

// Returns the code of the first row whose key, F00 and masked F01 all match, or 0 when none does.
// Example: key 0x0006, f00 0x1007, f01 0x4123. The 0x711D row gets (0x4123 ^ 0x3000) & 0xF000 =
// 0x7000 and is skipped; the 0x711E row gets 0 and is chosen.
uint16_t Identify(uint16_t key, uint16_t f00, uint16_t f01) {
  for (const TIdRow& r : kIdTable)
    if ((r.Key == key || r.Key == 0xFFFF) && (r.F00 == f00 || r.F00 == 0xFFFF) && ((f01 ^ r.Expected) & r.Mask) == 0)
      return r.Code;
  return 0;
}

class LegacyIdentification : public testing::TestWithParam<TIdRow> {};

// Builds each model of the table and checks that the registers it serves lead the search rule back
// to that same model. Profiles that made two models look alike would fail here.
TEST_P(LegacyIdentification, RegistersLeadToTheModel) {
  TDevice d(GetParam().Code);
  // Some models, such as 0x7029, refuse 0x0300 with exception 2. The empty result is then taken as
  // 0xFFFF, which equals only Key values of 0xFFFF.
  const auto key = d.Read(3, 0x0300, 1);
  auto regs = d.Read(3, 0x0F00, 4);
  if (regs.empty()) regs = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};  // what the search keeps when the read fails
  EXPECT_EQ(Identify(key.empty() ? 0xFFFF : key[0], regs[0], regs[1]), GetParam().Code);
  // A model whose 0x0F00 read failed has no version register to check.
  if (regs[0] != 0xFFFF) {
    EXPECT_EQ(regs[1] & 0x0FFF, 0x0123) << "version 1.2.3 as three hexadecimal digits";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRow, LegacyIdentification, testing::ValuesIn(kIdTable),
                         [](const auto& test) { return "Code" + std::to_string(test.param.Code); });

TEST(LegacyDevice, RefusesParameterWritesWithoutTheUnlockCode) {
  TDevice d(0x711F);
  EXPECT_EQ(d.Write(0x200A, {30}), Exception(0x10, 3));
  EXPECT_EQ(d.Write(0x2700, {0x1234}), Exception(0x10, 3)) << "a wrong code unlocks nothing";
  // Writing kWriteUnlockCode to 0x2700 is itself a normal write (five-byte answer), and it arms
  // the next parameter write.
  EXPECT_EQ(d.Write(0x2700, {kWriteUnlockCode}).size(), 5u);
  EXPECT_EQ(d.Write(0x200A, {30}).size(), 5u);
  EXPECT_EQ(d.Write(0x200A, {20}), Exception(0x10, 3)) << "one unlock opens one write";
  EXPECT_EQ(d.Read(3, 0x200A, 1), std::vector<uint16_t>{30});
}

TEST(LegacyDevice, KeepsParametersOverAPowerCycleOnlyAfterTheCommit) {
  TDevice d(0x711F);
  d.Write(0x2700, {kWriteUnlockCode});
  EXPECT_TRUE(d.Device.IsUnlocked());
  d.Write(0x200A, {30});
  // The unlock is spent by the first write after it; that write stays pending until saved.
  EXPECT_FALSE(d.Device.IsUnlocked());
  EXPECT_EQ(d.Device.Uncommitted(), 1u);
  d.Device.PowerCycle();
  // 15 is the value the register held before the write.
  EXPECT_EQ(d.Read(3, 0x200A, 1), std::vector<uint16_t>{15}) << "uncommitted value lost";
  EXPECT_EQ(d.Device.Uncommitted(), 0u);

  d.Write(0x2700, {kWriteUnlockCode});
  d.Write(0x200A, {30});
  // Saving needs its own unlock, because the write before it used up the previous one.
  d.Write(0x2700, {kWriteUnlockCode});
  EXPECT_TRUE(d.Write(0x2600, {kSaveEepromCode}).empty()) << "busy saving: no answer";
  EXPECT_EQ(d.Device.Uncommitted(), 0u);
  d.Device.PowerCycle();
  EXPECT_EQ(d.Read(3, 0x200A, 1), std::vector<uint16_t>{30});
}

TEST(LegacyDevice, RefusingTheCommitKeepsNothing) {
  TDeviceConfig config = Config(0x711F);
  // With RefuseCommit, the save request gets exception 4 and the pending write is gone after the
  // power cycle.
  config.Faults.RefuseCommit = true;
  TDevice d(config);
  d.Write(0x2700, {kWriteUnlockCode});
  d.Write(0x200A, {30});
  d.Write(0x2700, {kWriteUnlockCode});
  EXPECT_EQ(d.Write(0x2600, {kSaveEepromCode}), Exception(0x10, 4));
  d.Device.PowerCycle();
  EXPECT_EQ(d.Read(3, 0x200A, 1), std::vector<uint16_t>{15});
}

TEST(LegacyDevice, UnitIdWriteTakesEffectAtOnce) {
  TDevice d(0x7029);
  EXPECT_EQ(d.Write(0x002B, {17}).size(), 5u);
  EXPECT_EQ(d.Device.UnitId(), 17) << "the line answers from the new unit id";
  // Unit id 0 is refused with exception 3.
  EXPECT_EQ(d.Write(0x002B, {0}), Exception(0x10, 3));
  // Register 0x002A holds a rate code. Code 3 gives 4800 baud here, but only once AfterAnswer
  // runs.
  EXPECT_EQ(d.Write(0x002A, {3}).size(), 5u);
  EXPECT_EQ(d.Device.Baud(), 19200) << "the answer still leaves at the old rate";
  d.Device.AfterAnswer();
  EXPECT_EQ(d.Device.Baud(), 4800);
}

TEST(LegacyDevice, ADeviceThatKeepsItsRateStoresTheNewCodeOnly) {
  TDeviceConfig config = Config(0x7029);
  // KeepsBaud makes AfterAnswer leave the rate alone, while the register still reads back the
  // written code.
  config.Faults.KeepsBaud = true;
  TDevice d(config);
  EXPECT_EQ(d.Write(0x002A, {3}).size(), 5u);
  d.Device.AfterAnswer();
  EXPECT_EQ(d.Device.Baud(), 19200) << "still at its old rate";
  EXPECT_EQ(d.Read(3, 0x002A, 1), std::vector<uint16_t>{3});
}

TEST(ModernDevice, KeepsWritesWithoutUnlocking) {
  TDevice d(0x7000);
  EXPECT_EQ(d.Write(0x0000, {0}).size(), 5u);
  EXPECT_EQ(d.Write(0x50D8, {2500}).size(), 5u);
  // A modern model writes straight through: no unlock, nothing pending, and values survive
  // PowerCycle.
  EXPECT_EQ(d.Device.Uncommitted(), 0u) << "nothing to lose";
  d.Device.PowerCycle();
  EXPECT_EQ(d.Read(3, 0x0000, 1), std::vector<uint16_t>{0});
  EXPECT_EQ(d.Read(3, 0x50D8, 1), std::vector<uint16_t>{2500});
}

TEST(ModernDevice, MeasurementsFollowTheWiring) {
  TDevice d(0x7000);
  // This value marks a 32-bit measurement that the current wiring cannot give.
  constexpr uint32_t kNotAvailable = 0x80000000;
  EXPECT_NE(d.Read32(4, 0x501D), kNotAvailable) << "V1 with neutral";
  EXPECT_NE(d.Read32(4, 0x5049), kNotAvailable) << "P2 with neutral";
  d.Write(0x5000, {0x3300});  // three wires, no neutral
  EXPECT_EQ(d.Read32(4, 0x501D), kNotAvailable) << "no phase voltage without neutral";
  EXPECT_EQ(d.Read32(4, 0x5047), kNotAvailable) << "no per-phase power without neutral";
  EXPECT_NE(d.Read32(4, 0x5023), kNotAvailable) << "U12";
  d.Write(0x5000, {0x1100});  // single phase
  EXPECT_EQ(d.Read32(4, 0x5023), kNotAvailable) << "no line voltage on one phase";
  EXPECT_EQ(d.Read32(4, 0x5049), 0u) << "phase 2 carries nothing";
  EXPECT_EQ(d.Read32(4, 0x5002), 0u) << "I2";
  // P (0x503A) and P1 (0x5047) of one answer, so of one moment.
  const std::vector<uint16_t> powers = d.Read(4, 0x503A, 15);
  ASSERT_EQ(powers.size(), 15u);
  // 0x5047 is 13 registers after 0x503A, so P1 sits at indexes 13 and 14 of the 15 words read.
  EXPECT_EQ(uint32_t(powers[0]) << 16 | powers[1], uint32_t(powers[13]) << 16 | powers[14]) << "total power is phase 1";
}

TEST(ModernDevice, LiveValuesArePlausibleAndEnergiesGrow) {
  TDevice fresh(0x7000);
  // Started ten hours back, so its counters have run ten hours longer than those of the fresh
  // device.
  TDevice running(0x7000, TSimClock::now() - std::chrono::hours(10));
  // Voltage and current registers count thousandths, and frequency counts hundredths of a hertz,
  // hence the factors.
  const double v1 = fresh.Read32(4, 0x501D) * 0.001, i1 = fresh.Read32(4, 0x5000) * 0.001;
  const double f = fresh.Read(4, 0x5039, 1).at(0) * 0.01;
  EXPECT_NEAR(v1, 230, 10);
  EXPECT_GT(i1, 1);
  EXPECT_LT(i1, 20);
  EXPECT_NEAR(f, 50, 0.1);
  const uint32_t p = fresh.Read32(4, 0x503A);
  EXPECT_EQ(p & 0x80000000, 0u) << "imported power";
  const double watts = p * 0.01;  // hundredths of a W
  EXPECT_GT(watts, 1000) << "a few kW";
  EXPECT_LT(watts, 10000) << "a few kW";
  // Ea+ counts hundredths of a kWh: ten hours of that power, give or take the power's slow swings.
  const double grown = (double(running.Read32(4, 0x5070)) - fresh.Read32(4, 0x5070)) * 10;  // Wh
  // At 3000 W, ten hours give 30000 Wh, and the check accepts 25500 to 34500.
  EXPECT_NEAR(grown, watts * 10, watts * 10 * 0.15) << "Ea+ after ten hours of load";
  EXPECT_NEAR(double(running.Read32(3, 0x50D9)) - fresh.Read32(3, 0x50D9), 600, 1) << "run hours count minutes";
}

TEST(Device, CountsRequestsPerFunctionAndBlock) {
  TDevice d(0x7000);
  d.Read(4, 0x5000, 6);
  d.Read(4, 0x5000, 6);
  d.Read(3, 0x5000, 7);
  d.Ask({0x2B});
  // The lone 0x2B counts as a request too, and only one of the four is refused. Reads is keyed by
  // function, hexadecimal start and quantity.
  EXPECT_EQ(d.Device.Stats.Requests, 4u);
  EXPECT_EQ(d.Device.Stats.Functions[4], 2u);
  EXPECT_EQ(d.Device.Stats.Reads["4:0x5000:6"], 2u);
  EXPECT_EQ(d.Device.Stats.Reads["3:0x5000:7"], 1u);
  EXPECT_EQ(d.Device.Stats.Exceptions, 1u);
}

TEST(Device, DiscreteInputsAndIllegalBitRange) {
  TDevice d(0x7112);
  // Two inputs fit in one byte after a byte count of 1; both are off here.
  EXPECT_EQ(d.Ask({0x02, 0x10, 0x00, 0x00, 0x02}), (Bytes{0x02, 0x01, 0x00}));
  EXPECT_EQ(d.Ask({0x02, 0x10, 0x00, 0x00, 0x03}), Exception(0x02, 2));
}

}  // namespace
