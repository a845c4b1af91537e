// SPDX-License-Identifier: GPL-3.0-or-later
// The lists the configuration panels offer agree with how the devices and the view read the codes back: a wiring
// chosen in the panel is the wiring the device then reports, a pulse input chosen is one the tariff rules see, and
// a counter's unit and weight are the ones the view shows it in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "core/devices/ConfigurationRules.h"
#include "core/devices/CreateDevice.h"
#include "core/devices/Device.h"
#include "core/devices/LegacyDevice.h"
#include "core/devices/Measures.h"
#include "core/devices/Models.h"
#include "core/devices/ModernDevice.h"
#include "core/devices/ParameterChoices.h"

namespace {

struct ParameterChoices : ::testing::Test {
  TModels models;
  // Every model that has a configuration panel, by its first object code.
  void SetUp() override {
    std::string catalogue = "objCode;n;d\n";
    for (const TModelSpec& spec : ModelSpecs)
      if (std::string(spec.PanelKind) != "") {
        char line[32];
        std::snprintf(line, sizeof line, "%04X;m;d\n", spec.ObjectCodes[0]);
        catalogue += line;
      }
    models.LoadCatalogue(catalogue);
  }
  std::unique_ptr<TDevice> Make(uint16_t code) {
    auto d = CreateDevice("meter", models.Find(code), 4, 0, 0, 0);
    EXPECT_NE(d, nullptr) << std::hex << code;
    return d;
  }
  // The device reads back what was written: the value becomes its own, and its rules run on it.
  static void ReadBack(TDevice& d, TVariable& v, int64_t raw, uint32_t mask) {
    v.SetValue(static_cast<int32_t>(raw), static_cast<int32_t>(mask));
    d.UpdateDerived(v);
  }
};

TEST_F(ParameterChoices, EveryConnectionOfAModelIsWrittenAndReadBackAsItsWiring) {
  int modern = 0, legacy = 0;
  for (const TModelSpec& spec : ModelSpecs) {
    if (std::string(spec.PanelKind) == "") continue;
    auto d = Make(spec.ObjectCodes[0]);
    if (!d) continue;
    const bool isLegacy = dynamic_cast<TLegacyDevice*>(d.get()) != nullptr;
    const auto parameters = ConfigurationParameters(*d);
    const TConfigurationParameter* row = FindParameter(parameters, "Connection");
    for (const TConnectionChoice& c : kConnectionChoices) {
      if (!(spec.Connections & c.Bit)) continue;
      SCOPED_TRACE(std::string(c.Caption) + " on " + std::to_string(spec.ObjectCodes[0]));
      const int64_t code = isLegacy ? c.LegacyCode : ModernConnectionCode(c.Wiring);
      if (isLegacy) {
        EXPECT_EQ(TLegacyDevice::ConnectionFromIndex(code), c.Wiring);
      }
      TVariable* v = d->FindVariable("Connection");
      if (!row) {
        // Not to be set on this model: the wiring it has is the one offered.
        if (v) {
          EXPECT_TRUE(d->GetConnection() == c.Wiring || d->GetConnection() == -1) << d->GetConnection();
        }
        continue;
      }
      EXPECT_EQ(row->Mask, isLegacy ? 0xFFFFFFFFu : 0xFF00u);
      ASSERT_TRUE(SetParameterPending(*d, *row, code));
      EXPECT_EQ(static_cast<int64_t>(v->Pending().Int) & row->Mask, code);
      ReadBack(*d, *v, code, row->Mask);
      EXPECT_EQ(d->GetConnection(), c.Wiring);
      ++(isLegacy ? legacy : modern);
    }
  }
  EXPECT_GT(modern, 0);
  EXPECT_GT(legacy, 0);
}

TEST_F(ParameterChoices, ThePulseInputChoiceIsTheOneThatTakesTheTariffsAway) {
  auto d = Make(0x7000);
  ASSERT_EQ(std::size(kExternalInputs), 2u);
  TVariable* input = d->FindVariable("Ext input Cfg");
  TVariable* tariff = d->FindVariable("Ea+ T1");
  ASSERT_TRUE(input && tariff);
  for (const TParameterChoice& c : kExternalInputs) {
    SCOPED_TRACE(c.Caption);
    const auto parameters = ConfigurationParameters(*d);  // the row points into it
    const TConfigurationParameter* row = FindParameter(parameters, "Ext input Cfg");
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(SetParameterPending(*d, *row, c.Code));
    ReadBack(*d, *input, c.Code, row->Mask);
    tariff->SetValue(1234);
    d->UpdateDerived(*tariff);
    const bool pulses = std::string(c.Key) == "ExternalInputPulse";
    EXPECT_EQ(tariff->Valid.load(), !pulses);
    EXPECT_EQ(FindParameter(ConfigurationParameters(*d), "Pulse unit") != nullptr, pulses);
  }
}

TEST_F(ParameterChoices, CountersAreShownInTheUnitAndWeightThePanelOffers) {
  for (const TParameterChoice& unit : kCounterUnits)
    for (const TNumberChoice& weight : kCounterWeights) {
      SCOPED_TRACE(std::string(unit.Caption) + " x " + std::to_string(weight.Value));
      // The module's weight codes are decades from a thousandth.
      EXPECT_DOUBLE_EQ(weight.Value, std::pow(10.0, static_cast<double>(weight.Code) - 3));
      const std::optional<TCounterReading> r = CounterReading(2000, unit.Code, weight.Code);
      ASSERT_TRUE(r.has_value());
      if (unit.Code == 0) {
        EXPECT_EQ(r->Unit, kPulsesUnit);
        EXPECT_DOUBLE_EQ(r->Number, 2000);
      } else {
        EXPECT_EQ(r->Unit, unit.Caption);
        EXPECT_DOUBLE_EQ(r->Number, 2000 * weight.Value);
      }
    }
  EXPECT_FALSE(CounterReading(1, std::size(kCounterUnits), 0));
  EXPECT_FALSE(CounterReading(1, 1, std::size(kCounterWeights)));
  for (const TParameterChoice& unit : kPulseUnits) EXPECT_STREQ(PulseUnitOf(unit.Code), unit.Caption);
  EXPECT_EQ(PulseUnitOf(std::size(kPulseUnits)), nullptr);
}

TEST_F(ParameterChoices, TheMaximumCurrentIsTheRatioTheMeterScalesBy) {
  // A meter with built-in transformers keeps its maximum current as a CT ratio: its powers scale by it.
  for (const TModelSpec& spec : ModelSpecs) {
    if (spec.Transformers != 4) continue;
    auto d = Make(spec.ObjectCodes[0]);
    ASSERT_TRUE(d);
    const auto parameters = ConfigurationParameters(*d);  // the row points into it
    const TConfigurationParameter* row = FindParameter(parameters, "*KTA");
    ASSERT_NE(row, nullptr);
    for (const TNumberChoice& c : kMaxCurrents) {
      SCOPED_TRACE(c.Value);
      EXPECT_DOUBLE_EQ(static_cast<double>(c.Code) * kCtSecondaryAmperes, c.Value);
      ASSERT_TRUE(SetParameterPending(*d, *row, c.Code));
      ReadBack(*d, *d->FindVariable("*KTA"), c.Code, row->Mask);
      EXPECT_EQ(d->GetKta(), c.Code);
    }
    return;
  }
  FAIL() << "no model with built-in transformers";
}

}  // namespace
