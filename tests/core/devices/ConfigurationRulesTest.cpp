// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration page's rules apart from its widgets: which parameters a model offers and how their register
// values are read and made pending; the backup file built from them and read back.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/devices/ConfigurationRules.h"
#include "core/devices/CreateDevice.h"
#include "core/devices/Device.h"
#include "core/devices/DeviceBackup.h"
#include "core/devices/Models.h"

namespace {

// The catalogue text is a header line followed by one row per model: a hex object code, a name and
// a third column.
struct ConfigurationRules : ::testing::Test {
  TModels models;
  void SetUp() override {
    models.LoadCatalogue("objCode;n;d\n7000;T3;a\n7100;NxB;a\n7112;NxS;a\n7029;R1;a\n702C;L6X;a\n711A;IMP;a\n71A3;H9E;a\n");
  }
  std::unique_ptr<TDevice> Make(uint16_t code) {
    // A model missing from the catalogue is reported with its code in hex, and the caller then
    // gets a null pointer. Test 362 shows that 4 ends up as the device's unit.
    auto d = CreateDevice("meter", models.Find(code), 4, 0, 0, 0);
    EXPECT_NE(d, nullptr) << std::hex << code;
    return d;
  }
  static std::vector<std::string> Names(const std::vector<TConfigurationParameter>& parameters) {
    std::vector<std::string> names;
    for (const auto& p : parameters) names.push_back(p.Name);
    return names;
  }
  static bool Has(const std::vector<TConfigurationParameter>& parameters, const std::string& name) {
    // A row is present exactly when FindParameter returns a pointer to it.
    return FindParameter(parameters, name) != nullptr;
  }
};

TEST_F(ConfigurationRules, ModernRowsFollowTheModelsTransformersAndInputs) {
  struct TCase {
    uint16_t Code;
    bool Kta, Ktv, ExternalInput;
  };
  // Only 0x7000 offers the external input row, and only 0x7112 offers the current transformer
  // ratio row; none of the three offers the voltage ratio row.
  for (const TCase c : {TCase{0x7000, false, false, true}, TCase{0x7100, false, false, false},
                        TCase{0x7112, true, false, false}}) {
    SCOPED_TRACE(std::to_string(c.Code));
    auto d = Make(c.Code);
    const auto parameters = ConfigurationParameters(*d);
    EXPECT_EQ(Has(parameters, "*KTA"), c.Kta);
    EXPECT_EQ(Has(parameters, "*KTV"), c.Ktv);
    EXPECT_EQ(Has(parameters, "Ext input Cfg"), c.ExternalInput);
    ASSERT_TRUE(Has(parameters, "Connection"));
    // The mask 0xFF00 covers only the high byte, so a write of this row leaves the low byte of the
    // register as it is.
    EXPECT_EQ(FindParameter(parameters, "Connection")->Mask, 0xFF00u) << "the row sets the wiring byte only";
    ASSERT_TRUE(Has(parameters, "MD calc settings"));
    // The row covers only the high word of a 32-bit value, and test 256 shows the low word kept
    // through a pending write.
    EXPECT_EQ(FindParameter(parameters, "MD calc settings")->Mask, 0xFFFF0000u);
    EXPECT_TRUE(Has(parameters, "Run hours Thrsh"));
    for (const auto& p : parameters) EXPECT_FALSE(p.Communication) << p.Name;
  }
}

TEST_F(ConfigurationRules, ThePulseInputRowsFollowTheValueTheInputWillHave) {
  auto d = Make(0x7000);
  // With the input set to 0, the pulse rows are absent.
  d->FindVariable("Ext input Cfg")->SetValue(0);
  EXPECT_FALSE(Has(ConfigurationParameters(*d), "Pulse unit"));
  // The callback gives the value the input is about to have: 64 for the external input and nothing
  // for every other name. With it the pulse rows appear before the device holds 64.
  const auto pulse = [](const std::string& name) -> std::optional<int64_t> {
    if (name == "Ext input Cfg") return 64;
    return std::nullopt;
  };
  const auto parameters = ConfigurationParameters(*d, pulse);
  EXPECT_TRUE(Has(parameters, "Pulse unit"));
  EXPECT_TRUE(Has(parameters, "Pulse weight"));
  d->FindVariable("Ext input Cfg")->SetValue(64);
  EXPECT_TRUE(Has(ConfigurationParameters(*d), "Pulse unit"));
}

TEST_F(ConfigurationRules, LegacyUnitIdAndBaudRateAreTheCommunicationRow) {
  auto d = Make(0x7029);
  const auto parameters = ConfigurationParameters(*d);
  ASSERT_TRUE(Has(parameters, "Unit id"));
  EXPECT_TRUE(FindParameter(parameters, "Unit id")->Communication);
  ASSERT_TRUE(Has(parameters, "Baud rate"));
  EXPECT_TRUE(FindParameter(parameters, "Baud rate")->Communication);
  // Only the unit id and baud rate rows are marked Communication on this legacy model; every other
  // row must be unmarked.
  for (const auto& p : parameters)
    if (p.Name != "Unit id" && p.Name != "Baud rate") {
      EXPECT_FALSE(p.Communication) << p.Name;
    }
  for (const char* absent : {"Write unlock", "Save in EEPROM"}) EXPECT_FALSE(Has(parameters, absent));
}

TEST_F(ConfigurationRules, PulseCounterInputsOfferTheRowsTheirUnitNeeds) {
  auto d = Make(0x711A);
  struct TCase {
    int Unit;
    bool Weight, Ratios;
  };
  // Unit 0 offers neither weight nor ratio rows, units 1 and 3 offer both, and unit 4 offers the
  // weight only. The unit and off time rows are always there.
  for (const TCase c : {TCase{0, false, false}, TCase{1, true, true}, TCase{3, true, true}, TCase{4, true, false}}) {
    SCOPED_TRACE(c.Unit);
    d->FindVariable("Unit 5")->SetValue(c.Unit);
    const auto parameters = ConfigurationParameters(*d);
    EXPECT_TRUE(Has(parameters, "Unit 5"));
    // The unit row is written only when its value changed.
    EXPECT_TRUE(FindParameter(parameters, "Unit 5")->OnlyIfChanged);
    EXPECT_TRUE(Has(parameters, "Off time 5"));
    EXPECT_EQ(Has(parameters, "Weight 5"), c.Weight);
    EXPECT_EQ(Has(parameters, "KTA 5"), c.Ratios);
    EXPECT_EQ(Has(parameters, "KTV 5"), c.Ratios);
  }
}

TEST_F(ConfigurationRules, TheModelThatRefusesAnUnchangedKtaGetsItOnlyWhenChanged) {
  auto d = Make(0x71A3);
  const auto parameters = ConfigurationParameters(*d);
  ASSERT_TRUE(Has(parameters, "KTA"));
  EXPECT_TRUE(FindParameter(parameters, "KTA")->OnlyIfChanged);
}

TEST_F(ConfigurationRules, RawValuesOfIntegersAndScaledRealsRoundTripThroughPending) {
  auto d = Make(0x7000);
  const auto parameters = ConfigurationParameters(*d);
  const TConfigurationParameter* threshold = FindParameter(parameters, "Run hours Thrsh");
  const TConfigurationParameter* md = FindParameter(parameters, "MD calc settings");
  ASSERT_TRUE(threshold && md);
  // A parameter has no raw value until its variable holds a read value.
  EXPECT_EQ(ParameterRaw(*d, *threshold), std::nullopt) << "not read yet";
  d->FindVariable("Run hours Thrsh")->SetValue(12.34);
  d->FindVariable("MD calc settings")->SetValue(static_cast<int32_t>(0x000F0003));
  // 12.34 on this row becomes raw 1234, and pending raw 2500 reads back as 25.0, a factor of 100
  // either way.
  EXPECT_EQ(ParameterRaw(*d, *threshold), 1234);
  // 0x000F0003 under the mask 0xFFFF0000 gives 0x000F0000.
  EXPECT_EQ(ParameterRaw(*d, *md), 0x000F0000) << "only the row's bits";

  ASSERT_TRUE(SetParameterPending(*d, *threshold, 2500));
  EXPECT_DOUBLE_EQ(d->FindVariable("Run hours Thrsh")->Pending().Real, 25.0);
  ASSERT_TRUE(SetParameterPending(*d, *md, 0x001E0000));
  // The pending 0x001E0000 is merged with the kept low word 0x0003, giving 0x001E0003.
  EXPECT_EQ(d->FindVariable("MD calc settings")->Pending().Int, 0x001E0003) << "the other bits stay";
}

TEST_F(ConfigurationRules, ChangesOfOneGroupAreWrittenOnceThroughTheirHeader) {
  auto d = Make(0x702C);
  std::vector<TVariableToSave> changes;
  // Adds the first grouped variable and then every other member of the same group. The break keeps
  // the test to that one group.
  for (const auto& v : d->Variables)
    if (v->Group) {
      AddVariableToSave(changes, v.get(), "first");
      for (const auto& other : d->Variables)
        if (other.get() != v.get() && other->Group == v->Group) AddVariableToSave(changes, other.get(), "second");
      break;
    }
  // All members collapse into one entry, labelled with the name of the group's header variable,
  // which starts with '#'.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].Label, changes[0].Variable->Spec->Name);
  EXPECT_EQ(changes[0].Label[0], '#');
}

// The backup file.

TDeviceBackup Sample() {
  TDeviceBackup b;
  b.Model = "T3";
  b.ObjectCode = 0x7000;
  b.Firmware = "2.1.4";
  b.Identifier = "4A010001";
  b.Name = "incomer \"A\"";
  b.Unit = 7;
  // The name carries quotes to exercise escaping. The values include 4294967295 (2^32 − 1), beyond
  // 32-bit signed range, and a negative number.
  b.Parameters = {{"Connection", 0x4300}, {"Run hours Thrsh", 1234}, {"Big", 4294967295LL}, {"Neg", -5}};
  return b;
}

TEST(DeviceBackup, JsonRoundTrip) {
  const std::string text = BackupToJson(Sample());
  std::string error;
  const auto back = ParseBackup(text.data(), text.size(), &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->Model, "T3");
  EXPECT_EQ(back->ObjectCode, 0x7000);
  EXPECT_EQ(back->Firmware, "2.1.4");
  EXPECT_EQ(back->Identifier, "4A010001");
  EXPECT_EQ(back->Name, "incomer \"A\"");
  EXPECT_EQ(back->Unit, 7);
  ASSERT_EQ(back->Parameters.size(), 4u);
  // Parameters come back in the order they were stored, not sorted by name.
  EXPECT_EQ(back->Parameters[0].Name, "Connection") << "the panel's order is kept";
  EXPECT_EQ(back->Find("Big")->Raw, 4294967295LL);
  EXPECT_EQ(back->Find("Neg")->Raw, -5);
  EXPECT_EQ(back->Find("none"), nullptr);
}

TEST(DeviceBackup, RefusesWhatIsNotABackupWithAClearReason) {
  const std::string good = BackupToJson(Sample());
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    const size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // Replaces the first match in the serialized text. The expectation flags a pattern that no
    // longer occurs, for instance if the output's spacing changed.
    return t.replace(at, from.size(), to);
  };
  struct TCase {
    std::string Text, Reason;
  };
  const TCase cases[] = {
      {"[1,2]", "the backup must be a JSON object"},
      {"{\"format\":", "the backup is not JSON"},
      {std::string(1024 * 1024 + 1, ' '), "larger than 1048576 bytes"},
      {std::string(65, '[') + std::string(65, ']'), "nested deeper than 64 levels"},
      {std::string(64, '[') + std::string(64, ']'), "the backup must be a JSON object"},
      {replaced("\"vekcfg-backup\"", "\"other\""), "not a backup"},
      {replaced("\"version\": 1", "\"version\": 2"), "backup version 2 is not supported"},
      {replaced("\"object_code\": 28672", "\"object_code\": \"0x7000\""), "member \"object_code\" must be an integer"},
      {replaced("\"object_code\": 28672", "\"object_code\": 70000"), "member \"object_code\" must be from 0 to 65535"},
      {replaced("\"model\": \"T3\"", "\"model\": 3"), "member \"model\" must be a string"},
      {replaced("\"model\": \"T3\",", ""), "member \"model\" is missing"},
      {replaced("\"raw\": 1234", "\"raw\": 12.5"), "parameter 2: member \"raw\" must be an integer"},
      {replaced("\"raw\": 1234", "\"raw\": 18446744073709551615"), "parameter 2: member \"raw\" must be from"},
      {replaced("\"name\": \"Big\"", "\"name\": \"Connection\""), "parameter 3: \"Connection\" appears twice"},
      {replaced("\"name\": \"Big\"", "\"name\": \"\""), "parameter 3: has an empty name"},
      {replaced("\"parameters\": [", "\"parameters\": {\"x\": ["), "not JSON"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Reason);
    std::string error;
    EXPECT_FALSE(ParseBackup(c.Text.data(), c.Text.size(), &error));
    // Each reason needs only to appear in the message; the final case below checks a whole
    // message.
    EXPECT_NE(error.find(c.Reason), std::string::npos) << error;
  }
  std::string error;
  const std::string notArray = replaced("\"parameters\": [", "\"parameters\": 5, \"x\": [");
  EXPECT_FALSE(ParseBackup(notArray.data(), notArray.size(), &error));
  EXPECT_EQ(error, "member \"parameters\" must be an array");
}

TEST_F(ConfigurationRules, ABackupHoldsTheParametersReadAndTheDevicesIdentity) {
  auto d = Make(0x7000);
  // Under the row's mask 0xFF00, raw value 0x4301 is stored as 0x4300, and 5.5 on the threshold
  // row becomes 550.
  d->FindVariable("Connection")->SetValue(0x4301);
  d->FindVariable("Run hours Thrsh")->SetValue(5.5);
  const TDeviceBackup b = MakeBackup(*d);
  EXPECT_EQ(b.Model, "T3");
  EXPECT_EQ(b.ObjectCode, 0x7000);
  EXPECT_EQ(b.Name, "meter");
  EXPECT_EQ(b.Unit, 4);
  ASSERT_NE(b.Find("Connection"), nullptr);
  EXPECT_EQ(b.Find("Connection")->Raw, 0x4300);
  ASSERT_NE(b.Find("Run hours Thrsh"), nullptr);
  EXPECT_EQ(b.Find("Run hours Thrsh")->Raw, 550);
  // A variable that was never read gives no raw value, so MakeBackup leaves its row out.
  EXPECT_EQ(b.Find("MD calc settings"), nullptr) << "never read: left out";
}

}  // namespace
