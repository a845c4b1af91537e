// SPDX-License-Identifier: GPL-3.0-or-later
// A real Modbus master (mbpoll) against simulated devices, on the pseudo-terminal line and on the gateway.
#include <gtest/gtest.h>

#include "tests/sim/SimTestUtil.h"

using namespace simtest;

namespace {

const char kScenario[] = R"({"lines": [
  {"kind": "rtu", "name": "rs485", "baud": 19200, "devices": [
    {"name": "modern", "object_code": "0x7006", "address": 1},
    {"name": "legacy", "class": 13, "address": 3}]},
  {"kind": "tcp", "name": "gateway", "devices": [
    {"name": "modern", "object_code": "0x7006", "address": 1},
    {"name": "legacy", "class": 13, "address": 3}]}]})";

// Each test runs once on the RTU pseudo-terminal and once through the TCP gateway, which carry the
// same two devices.
class Mbpoll : public TSimSuite<kScenario, testing::TestWithParam<std::string>> {
 protected:
  // mbpoll on this test's line: exit code, values in out.
  int Run(int unit, const char* type, int reference, int count, const std::vector<std::string>& write,
          std::vector<long>& values) {
    std::vector<std::string> args;
    // The serial line needs RTU mode, 19200 baud and no parity to match the scenario; the gateway
    // needs only its TCP port.
    if (GetParam() == "rs485")
      args = {"-m", "rtu", "-b", "19200", "-P", "none"};
    else
      args = {"-m", "tcp", "-p", std::to_string(Sim->Port("gateway"))};
    // -0 makes references zero-based so they match the addresses below, -1 polls once and -o sets
    // a 3 s timeout. -t picks the table: 3 for input and 4 for holding registers.
    args.insert(args.end(), {"-0", "-1", "-o", "3", "-a", std::to_string(unit), "-r", std::to_string(reference), "-t", type});
    if (write.empty()) args.insert(args.end(), {"-c", std::to_string(count)});  // mbpoll counts the values it writes
    // The device path or host comes after the options; any values to write follow it.
    args.push_back(GetParam() == "rs485" ? Sim->Endpoint("rs485") : "127.0.0.1");
    if (!write.empty()) args.insert(args.end(), write.begin(), write.end());
    std::string out;
    const int code = RunMbpoll(args, out);
    // A non-zero exit code is what the tests take as an exception answer.
    values = MbpollValues(out);
    return code;
  }
};

TEST_P(Mbpoll, ReadsInputAndHoldingRegistersOfAModernDevice) {
  std::vector<long> v;
  ASSERT_EQ(Run(1, "3", 0x5000, 6, {}, v), 0);
  ASSERT_EQ(v.size(), 6u);
  // Two registers form one 32-bit value, high word first.
  const long i1 = v[0] << 16 | v[1];
  EXPECT_GT(i1, 1000) << "I1 in mA";
  EXPECT_LT(i1, 20000);
  ASSERT_EQ(Run(1, "4", 0x5000, 7, {}, v), 0);
  ASSERT_EQ(v.size(), 7u);
  EXPECT_EQ(v[0], 0x4300) << "3n-3E";
}

TEST_P(Mbpoll, WritesAModernDeviceRegister) {
  std::vector<long> v;
  ASSERT_EQ(Run(1, "4", 0x50D8, 1, {"1234"}, v), 0);
  ASSERT_EQ(Run(1, "4", 0x50D8, 1, {}, v), 0);
  EXPECT_EQ(v, std::vector<long>{1234});
}

TEST_P(Mbpoll, ReadsALegacyDeviceWhoseRegistersAreAllHolding) {
  std::vector<long> v;
  ASSERT_EQ(Run(3, "4", 0x1000, 6, {}, v), 0);
  ASSERT_EQ(v.size(), 6u);
  // The legacy device serves its measurements as holding registers, with V1 in thousandths of a
  // volt.
  EXPECT_NEAR(double(v[0] << 16 | v[1]) / 1000, 230, 10) << "V1";
  ASSERT_EQ(Run(3, "4", 0x0F00, 2, {}, v), 0);
  EXPECT_EQ(v[0], 0x1013);
  EXPECT_NE(Run(3, "3", 0x1000, 2, {}, v), 0) << "a legacy device has no input registers: exception 2";
}

TEST_P(Mbpoll, WritesALegacyParameterOnlyAfterTheUnlockCode) {
  std::vector<long> v;
  EXPECT_NE(Run(3, "4", 0x200A, 1, {"30"}, v), 0) << "refused without the unlock code";
  // Writes the unlock value to register 0x2700 first; the parameter write then succeeds once.
  ASSERT_EQ(Run(3, "4", 0x2700, 1, {std::to_string(0xA55A)}, v), 0);
  ASSERT_EQ(Run(3, "4", 0x200A, 1, {"30"}, v), 0);
  ASSERT_EQ(Run(3, "4", 0x200A, 1, {}, v), 0);
  EXPECT_EQ(v, std::vector<long>{30});
}

// The line name becomes the test name suffix.
INSTANTIATE_TEST_SUITE_P(Lines, Mbpoll, testing::Values("rs485", "gateway"),
                         [](const auto& test) { return test.param; });

}  // namespace
