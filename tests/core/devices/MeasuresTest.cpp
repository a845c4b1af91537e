// SPDX-License-Identifier: GPL-3.0-or-later
// The measured values as the view page presents them: which variables count, their units, and the scaling of
// primary energies and powers by the transformer ratios.
#include <gtest/gtest.h>

#include <map>

#include "core/devices/CreateDevice.h"
#include "core/devices/Device.h"
#include "core/devices/Measures.h"
#include "core/devices/Models.h"

namespace {

struct MeasuresTest : ::testing::Test {
  TModels models;
  void SetUp() override { models.LoadCatalogue("objCode;n;d\n7006;T3T;a\n702C;L6X;a\n711A;IMP;a\n711B;L9;a\n"); }

  static void Read(TDevice& d, const char* name, double value) {
    TVariable* v = d.FindVariable(name);
    ASSERT_NE(v, nullptr) << name;
    if (v->Spec->Kind == vkReal)
      v->SetValue(value);
    else
      v->SetValue(static_cast<int32_t>(value));
    d.UpdateDerived(*v);
  }
  static std::map<std::string, TMeasuredValue> ByName(const TDevice& d) {
    std::map<std::string, TMeasuredValue> values;
    for (const auto& m : MeasuredValues(d)) values[m.Name] = m;
    return values;
  }
};

}  // namespace

TEST_F(MeasuresTest, RatiosScaleThePrimaryEnergiesAndPowers) {
  struct Case {
    int kta;
    double ktv;
    const char* energyUnit;
    double energy;  // the counter 123456 as shown
    const char* powerUnit;
  } cases[] = {
      {5, 100, "kWh", 123456, "W"},     // f = 500: kilo, no decimals
      {40, 100, "MWh", 1234.56, "W"},   // f = 4000: mega, 2 decimals
      {50, 100, "MWh", 1234.56, "kW"},  // f = 5000: powers in kilo units
      {1, 1, "kWh", 1234.56, "W"},
  };
  for (const auto& c : cases) {
    auto d = CreateDevice("", models.Find(0x7006), 1, 0, 0, 0);
    Read(*d, "*KTA", c.kta);
    Read(*d, "*KTV", c.ktv);
    Read(*d, "Ea+", 123456);
    Read(*d, "P", 12.5);
    Read(*d, "Q1", 1.25);
    const auto values = ByName(*d);
    const std::string at = "KTA " + std::to_string(c.kta);
    EXPECT_EQ(values.at("Ea+").Unit, c.energyUnit) << at;
    EXPECT_DOUBLE_EQ(values.at("Ea+").Number, c.energy) << at;
    EXPECT_TRUE(values.at("Ea+").Valid) << at;
    EXPECT_EQ(values.at("P").Unit, c.powerUnit) << at;
    EXPECT_EQ(values.at("Q1").Unit, std::string(c.powerUnit).substr(0, std::string(c.powerUnit).size() - 1) + "var")
        << at;
    EXPECT_DOUBLE_EQ(values.at("P").Number, 12.5) << at;
  }
}

TEST_F(MeasuresTest, WithoutUsableRatiosPrimaryValuesAreNotValid) {
  auto d = CreateDevice("", models.Find(0x7006), 1, 0, 0, 0);
  Read(*d, "Ea+", 10);
  Read(*d, "P", 1);
  Read(*d, "Ea+ (sec)", 10);
  Read(*d, "I1", 4.5);
  const auto values = ByName(*d);
  EXPECT_FALSE(values.at("Ea+").Valid);
  EXPECT_FALSE(values.at("P").Valid);
  EXPECT_TRUE(values.at("Ea+ (sec)").Valid) << "measured at the terminals";
  EXPECT_EQ(values.at("Ea+ (sec)").Unit, "kWh");
  EXPECT_TRUE(values.at("I1").Valid);
}

TEST_F(MeasuresTest, UnitsAndWhatCountsAsAMeasurement) {
  auto d = CreateDevice("", models.Find(0x7006), 1, 0, 0, 0);
  Read(*d, "Run hours", 90);
  const auto values = ByName(*d);
  struct Case {
    const char* name;
    const char* unit;
  } cases[] = {{"V1", "V"},       {"U23", "V"},        {"I3", "A"},     {"f", "Hz"},       {"PF", ""},
               {"Phi V1I1", "°"}, {"Er- T2", "kvarh"}, {"PMD T1", "W"}, {"Run hours", "h"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(values.count(c.name)) << c.name;
    EXPECT_EQ(values.at(c.name).Unit, c.unit) << c.name;
  }
  EXPECT_DOUBLE_EQ(values.at("Run hours").Number, 1.5);
  for (const char* setting : {"Connection", "*KTA", "KTA", "KTV", "MD calc settings", "Run hours Thrsh", "-"})
    EXPECT_FALSE(values.count(setting)) << setting;

  // A legacy meter without ratios measures directly.
  auto legacy = CreateDevice("", models.Find(0x702C), 1, 0, 0, 0);
  Read(*legacy, "P", 3);
  const auto direct = ByName(*legacy);
  ASSERT_TRUE(direct.count("P")) << "derived from its magnitude and sign";
  EXPECT_EQ(direct.at("P").Unit, "W");
  for (const char* setting : {"Connection", "KTA", "KTV", "Write unlock", "Save in EEPROM"})
    EXPECT_FALSE(direct.count(setting)) << setting;

  // Run hours counted in seconds are the same hours as those counted in minutes.
  auto small = CreateDevice("", models.Find(0x711B), 1, 0, 0, 0);
  Read(*small, "Run hours (s)", 7500);
  const auto seconds = ByName(*small);
  ASSERT_TRUE(seconds.count("Run hours (s)"));
  EXPECT_EQ(seconds.at("Run hours (s)").Unit, "h");
  EXPECT_NEAR(seconds.at("Run hours (s)").Number, 2.0833, 1e-4);
}

TEST_F(MeasuresTest, PulseCountersInTheUnitOfTheirSettings) {
  struct Case {
    uint32_t pulses;
    int unit, weight;
    bool valid;
    double number;
    int decimals;
    const char* measure;
  } cases[] = {
      {1234, 1, 2, true, 123.4, 1, "kWh"},            // 0.1 kWh a pulse
      {1234, 0, 2, true, 1234, 0, "pulses"},           // a plain count has no weight
      {1234, 4, 0, true, 1.234, 3, "m³"},
      {7, 2, 6, true, 7000, 0, "kvarh"},
      {4294967295u, 5, 6, true, 4294967295000.0, 0, "Nm³"},  // the largest count at the largest weight
      {77, 1, 7, false, 0, 0, ""},                     // weight code 7: not in the list
      {77, 6, 0, false, 0, 0, ""},                     // unit code 6: not in the list
  };
  for (const auto& c : cases) {
    auto d = CreateDevice("", models.Find(0x711A), 1, 0, 0, 0);
    d->FindVariable("Counter 3")->SetValue(static_cast<int32_t>(c.pulses));
    Read(*d, "Unit 3", c.unit);
    Read(*d, "Weight 3", c.weight);
    const auto values = ByName(*d);
    const std::string at = std::to_string(c.pulses) + " unit " + std::to_string(c.unit) + " weight " +
                           std::to_string(c.weight);
    ASSERT_TRUE(values.count("Counter 3")) << at;
    const TMeasuredValue& m = values.at("Counter 3");
    EXPECT_EQ(m.Valid, c.valid) << at;
    if (!c.valid) continue;
    EXPECT_DOUBLE_EQ(m.Number, c.number) << at;
    EXPECT_EQ(m.Decimals, c.decimals) << at;
    EXPECT_EQ(m.Unit, c.measure) << at;
  }
  // A counter whose settings were not read has no unit to be shown in.
  auto d = CreateDevice("", models.Find(0x711A), 1, 0, 0, 0);
  Read(*d, "Counter 1", 5);
  EXPECT_FALSE(ByName(*d).at("Counter 1").Valid);
}

TEST_F(MeasuresTest, CounterSettingsAreNoMeasurements) {
  auto d = CreateDevice("", models.Find(0x711A), 1, 0, 0, 0);
  const auto values = ByName(*d);
  for (int n = 1; n <= 12; ++n) {
    const std::string k = std::to_string(n);
    EXPECT_TRUE(values.count("Counter " + k)) << k;
    for (const char* setting : {"Unit ", "Weight ", "Off time ", "KTA ", "KTV "})
      EXPECT_FALSE(values.count(setting + k)) << setting << k;
  }
  EXPECT_EQ(values.size(), 12u) << "only the counters";

  // The pulse input of a Tarn meter is shown in the unit its "Pulse unit" names; its settings are not listed.
  auto tarn = CreateDevice("", models.Find(0x7006), 1, 0, 0, 0);
  Read(*tarn, "Pulse counter", 12.5);
  Read(*tarn, "Pulse unit", 9);
  auto tarnValues = ByName(*tarn);
  ASSERT_TRUE(tarnValues.count("Pulse counter"));
  EXPECT_TRUE(tarnValues.at("Pulse counter").Valid);
  EXPECT_EQ(tarnValues.at("Pulse counter").Unit, "m³");
  EXPECT_FALSE(tarnValues.count("Pulse unit"));
  EXPECT_FALSE(tarnValues.count("Pulse weight"));
  Read(*tarn, "Pulse unit", 23);  // outside the list
  EXPECT_FALSE(ByName(*tarn).at("Pulse counter").Valid);
}
