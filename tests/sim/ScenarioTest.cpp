// SPDX-License-Identifier: GPL-3.0-or-later
// Scenario files: what they may say, and the limits on what they may be.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "sim/Scenario.h"

using namespace sim;

namespace {

// Loaded once on first use and shared by the tests in this file.
const TProfileLibrary& Library() {
  static const TProfileLibrary library(VEK_SIM_PROFILE_DIR);
  return library;
}

// Parses the text with the same depth and size limits as a scenario file, then resolves its
// devices against the profiles.
TScenario Load(const std::string& text) { return LoadScenario(ParseJson(text.data(), text.size()), Library()); }

TEST(ScenarioJson, LimitsSizeAndDepth) {
  // kMaxJsonDepth nested empty arrays exactly reach the limit and must parse; one more level must
  // be refused.
  std::string deep(kMaxJsonDepth, '[');
  deep += std::string(kMaxJsonDepth, ']');
  EXPECT_NO_THROW(ParseJson(deep.data(), deep.size()));
  const std::string deeper = "[" + deep + "]";
  EXPECT_THROW(ParseJson(deeper.data(), deeper.size()), std::runtime_error);
  // A string of kMaxJsonBytes characters plus its quotes and brackets goes over the size limit.
  std::string big = "[\"" + std::string(kMaxJsonBytes, 'x') + "\"]";
  EXPECT_THROW(ParseJson(big.data(), big.size()), std::runtime_error);
  const std::string truncated = R"({"lines": [)";
  EXPECT_THROW(ParseJson(truncated.data(), truncated.size()), std::runtime_error);
}

// Depth counts nested arrays and objects, whatever the deepest one holds.
TEST(ScenarioJson, DepthLimitCountsContainers) {
  struct Case {
    std::string open, inner, close;
  } cases[] = {{"[", "", "]"}, {"[", "1", "]"}, {R"({"k":)", "{}", "}"}, {R"({"k":)", R"("v")", "}"}};
  for (const Case& c : cases) {
    std::string fits = c.inner;
    // An inner "{}" is itself one container, so it is wrapped one time fewer. A scalar or an empty
    // inner text adds no level.
    const int innerLevels = c.inner == "{}" ? 1 : 0;
    // After this, fits sits exactly at the depth limit, and deeper is one level past it.
    for (int i = innerLevels; i < kMaxJsonDepth; ++i) fits = c.open + fits + c.close;
    EXPECT_NO_THROW(ParseJson(fits.data(), fits.size())) << c.open << c.inner;
    const std::string deeper = c.open + fits + c.close;
    EXPECT_THROW(ParseJson(deeper.data(), deeper.size()), std::runtime_error) << c.open << c.inner;
  }
}

TEST(Scenario, ReadsLinesAndDevicesWithDefaults) {
  // The mbus line gives no baud and gets 2400. The class 1 device gets object code 0x7000 and
  // manufacturer "ZOK". "identification_no" is read as BCD, so decimal 12345678 becomes
  // 0x12345678. Firmware "2.10.3" packs one byte per part as 0x020A03. Object code 0x7114 alone
  // selects class 5.
  const TScenario s = Load(R"({"speed": 60, "lines": [
    {"kind": "mbus", "devices": [{"class": 1, "address": 7, "identification_no": 12345678, "firmware": "2.10.3"}]},
    {"kind": "tcp", "port": 1502, "silent": true, "devices": [{"object_code": "0x7114", "address": 10}]}]})");
  ASSERT_EQ(s.Lines.size(), 2u);
  EXPECT_EQ(s.Speed, 60);
  EXPECT_EQ(s.Lines[0].Kind, TLineKind::MBus);
  EXPECT_EQ(s.Lines[0].Baud, 2400);
  const TDeviceConfig& d = s.Lines[0].Devices.at(0);
  EXPECT_EQ(d.ObjectCode, 0x7000);
  EXPECT_EQ(d.IdentificationNo, 0x12345678u) << "BCD";
  EXPECT_EQ(d.FwVersion, 0x020A03u);
  EXPECT_EQ(d.Manufacturer, "ZOK");
  EXPECT_EQ(s.Lines[1].Port, 1502);
  EXPECT_TRUE(s.Lines[1].Silent);
  EXPECT_EQ(s.Lines[1].Devices.at(0).Profile->Class, 5);
}

TEST(Scenario, ExamplesShippedWithTheSimulatorLoad) {
  // Example scenarios are kept in a "scenarios" folder next to the profile folder.
  const std::filesystem::path folder = std::filesystem::path(VEK_SIM_PROFILE_DIR).parent_path() / "scenarios";
  std::set<std::string> kinds;
  for (const char* name : {"rtu.json", "tcp.json", "mbus.json", "bacnet.json", "demo.json"}) {
    const TScenario s = LoadScenario(LoadJsonFile((folder / name).string()), Library());
    for (const TLineConfig& line : s.Lines) {
      kinds.insert(LineKindName(line.Kind));
      EXPECT_FALSE(line.Devices.empty()) << name;
    }
  }
  // Between them, the examples must use every line kind.
  EXPECT_EQ(kinds, (std::set<std::string>{"rtu", "tcp", "mbus", "bacnet"}));
}

class BadScenario : public testing::TestWithParam<const char*> {};

TEST_P(BadScenario, IsRefusedWithAMessage) { EXPECT_THROW(Load(GetParam()), std::runtime_error); }

INSTANTIATE_TEST_SUITE_P(
    Texts, BadScenario,
    testing::Values(R"([])", R"({"lines": []})", R"({"lines": [{"kind": "can"}]})",
                    R"({"lines": [{"kind": "rtu", "devices": [{"class": 17}]}]})",
                    R"({"lines": [{"kind": "rtu", "devices": [{"object_code": "0x1234"}]}]})",
                    R"({"lines": [{"kind": "rtu", "devices": [{"class": 2, "object_code": "0x7000"}]}]})",
                    R"({"lines": [{"kind": "rtu", "devices": [{"class": 1, "address": 248}]}]})",
                    R"({"lines": [{"kind": "rtu", "devices": [{"class": 1, "firmware": "1.2"}]}]})",
                    R"({"lines": [{"kind": "rtu", "devices": [{"class": 1, "wiring": "2-2E"}]}]})",
                    R"({"lines": [{"kind": "mbus", "devices": [{"class": 1, "manufacturer": "zok"}]}]})",
                    R"({"lines": [{"kind": "rtu", "baud": 100}]})"));

}  // namespace
