// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's electrical model in SI units and the register units of the profiles.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/Profile.h"
#include "sim/Quantity.h"

using namespace sim;

namespace {

// A quantity with no value records a non-fatal failure naming it and yields NaN, so the calling
// comparison fails as well instead of ending the test.
double At(const char* name, const TLiveState& s) {
  const std::optional<double> v = Evaluate(ParseQuantity(name), s);
  EXPECT_TRUE(v.has_value()) << name;
  return v.value_or(NAN);
}

TEST(Units, FollowTheRatioProductAsTheViewReadsThem) {
  struct Case {
    double f, power, energy;  // SI units per register unit: W, Wh
  } cases[] = {{1, 1, 10}, {500, 1, 1000}, {4000, 1, 1e4}, {5000, 1000, 1e4}, {150000, 1000, 1e6}};
  // "W|kW" names a small and a large unit; SizeAt picks between them using the ratio product and
  // the threshold.
  const TUnit power = *UnitNamed("W|kW"), energy = *UnitNamed("kWh|MWh");
  for (const auto& c : cases) {
    EXPECT_EQ(power.SizeAt(c.f, 5000), c.power) << c.f;
    EXPECT_EQ(energy.SizeAt(c.f, 5000), c.energy) << c.f;
  }
  // The threshold is the second argument, so f = 5000 stays below 6000 and keeps W.
  EXPECT_EQ(power.SizeAt(5000, 6000), 1) << "a model whose kilo threshold is 6000";
  // A plain unit has one size whatever the ratio product: 60 seconds per register unit.
  EXPECT_EQ(UnitNamed("min")->SizeAt(1, 5000), 60);
  EXPECT_FALSE(UnitNamed("furlong"));
}

TEST(Units, AProfileSaysInWhichUnitAMeasurementIsHeld) {
  // Splices one register entry into the entries array of an otherwise fixed one-block class 1
  // profile, so each call checks only how that entry is loaded.
  const auto load = [](const char* entry) {
    return LoadProfile(Json::parse(std::string(R"({"class": 1, "family": "modern", "object_codes": ["0x7000"],
      "blocks": [{"space": "input", "start": "0x5000", "entries": [)") +
                                   entry + "]}]}"),
                       ".");
  };
  EXPECT_EQ(load(R"(["I1", "u32", 0.001, {"unit": "A"}])").Blocks[0].Entries[0].Unit.Name, "A");
  // The unit has to fit the kind of quantity: a current is accepted in A but refused in V.
  EXPECT_THROW(load(R"(["I1", "u32", 0.001, {"unit": "V"}])"), std::runtime_error) << "a current in volts";
  EXPECT_THROW(load(R"(["I1", "u32", 0.001])"), std::runtime_error) << "a measurement without its unit";
  // An active energy given reactive energy units is refused as well.
  EXPECT_THROW(load(R"(["Ea+", "u32", 1, {"unit": "kvarh|Mvarh"}])"), std::runtime_error);
  EXPECT_NO_THROW(load(R"(["Pulse weight", "u16", 0.01, {"v": 1}])")) << "a setting has no unit";
}

// Energies are the exact integrals of the powers the same model gives, phase by phase and in total.
TEST(Model, EnergiesAreTheIntegralsOfThePowers) {
  // Each span is a start second and the tariff in force from then on: tariff 1 from 0 and tariff 2
  // from 1800.
  const std::vector<TTariffSpan> history = {{0, 1}, {1800, 2}};
  TLiveState s;
  // Load and both ratio factors are set away from their defaults, so powers and energies are
  // compared under the same scaling.
  s.Load = 1.7, s.Kta = 5, s.Ktv = 2, s.TariffHistory = &history;
  const char* pairs[][2] = {{"P", "Ea+"}, {"Q", "Er+"}, {"S", "Es"}, {"P1", "Ea1+"}, {"Q3", "Er3+"}};
  for (const auto& pair : pairs) {
    s.Seconds = 600;
    const double before = At(pair[1], s);
    // Integrates from 600 s to 4200 s, across the tariff change at 1800 s, so a jump in the energy
    // at that change would show up.
    double integral = 0;  // Simpson's rule over an hour, half-second steps
    const int n = 7200;
    for (int i = 0; i <= n; ++i) {
      s.Seconds = 600 + 3600.0 * i / n;
      // Simpson weights over an even number of intervals: 1 at both ends, 4 at odd i and 2 at even
      // i.
      integral += At(pair[0], s) * (i == 0 || i == n ? 1 : i % 2 ? 4 : 2);
    }
    // Multiplying by the step h = 3600 / 7200 = 0.5 s, dividing by 3 for Simpson's rule and by
    // 3600 turns watt-seconds into Wh.
    integral *= 3600.0 / n / 3 / 3600;  // Wh
    s.Seconds = 4200;
    // The tolerance is relative, 1e-7 of the integral, so it scales with each quantity's size.
    EXPECT_NEAR(At(pair[1], s) - before, integral, integral * 1e-7) << pair[1];
  }
}

TEST(Model, TariffsAndPhasesAddUpAndOnlyTheActiveTariffGrows) {
  // Tariff 1 runs from 0, tariff 3 from 1000 and tariff 2 from 2500. Four tariffs are configured,
  // so T4 is read but never active.
  const std::vector<TTariffSpan> history = {{0, 1}, {1000, 3}, {2500, 2}};
  TLiveState s;
  s.Tariffs = 4, s.TariffHistory = &history;
  // Between 2000 and 2400 only tariff 3 counts, so the T1 and T2 registers must hold still.
  s.Seconds = 2000;
  const double t1 = At("Ea+ T1", s), t2 = At("Ea+ T2", s);
  s.Seconds = 2400;
  EXPECT_EQ(At("Ea+ T1", s), t1) << "tariff 3 is counting";
  EXPECT_EQ(At("Ea+ T2", s), t2);
  s.Seconds = 5000;
  double tariffs = 0, phases = 0, hours = 0;
  // At 5000, the four tariff registers, the three phase registers and the per-tariff run hours
  // must each add up to their totals.
  for (const char* t : {"Ea+ T1", "Ea+ T2", "Ea+ T3", "Ea+ T4"}) tariffs += At(t, s);
  for (const char* p : {"Ea1+", "Ea2+", "Ea3+"}) phases += At(p, s);
  for (const char* t : {"Run hours T1", "Run hours T2", "Run hours T3", "Run hours T4"}) hours += At(t, s);
  EXPECT_NEAR(tariffs, At("Ea+", s), 1e-6);
  EXPECT_NEAR(phases, At("Ea+", s), 1e-6);
  EXPECT_NEAR(hours, At("Run hours", s), 1e-6);
  EXPECT_LT(At("Ea+ Part", s), At("Ea+", s));
  // At 5000 the last span, tariff 2, is in force.
  EXPECT_EQ(At("Active tariff 1/2", s), 1) << "tariff 2: the low bit";
  EXPECT_EQ(At("Active tariff 3/4", s), 0);
}

TEST(Model, PowersFollowVoltagesCurrentsAndAngles) {
  TLiveState s;
  // Any instant will do here; everything else stays at the TLiveState defaults.
  s.Seconds = 123;
  for (int k = 1; k <= 3; ++k) {
    const std::string n = std::to_string(k);
    const double v = At(("V" + n).c_str(), s), i = At(("I" + n).c_str(), s),
                 phi = At(("Phi V" + n + "I" + n).c_str(), s);
    // Per phase, S = V·I, P = S·cos φ and Q = S·sin φ, with the angle in degrees.
    EXPECT_NEAR(At(("S" + n).c_str(), s), v * i, 1e-9);
    EXPECT_NEAR(At(("P" + n).c_str(), s), v * i * std::cos(phi * M_PI / 180), 1e-9);
    EXPECT_NEAR(At(("Q" + n).c_str(), s), v * i * std::sin(phi * M_PI / 180), 1e-9);
    EXPECT_GT(phi, 0) << "inductive";
  }
  const double p = At("P", s), q = At("Q", s), ss = At("S", s), d = At("PD", s);
  // The total apparent power also holds a distortion part PD: S² = P² + Q² + PD². PD must stay
  // below 5 % of S.
  EXPECT_NEAR(ss * ss, p * p + q * q + d * d, 1e-6 * ss * ss);
  EXPECT_LT(d, 0.05 * ss);
  EXPECT_NEAR(At("PF", s), p / ss, 1e-12);
  // "PMD" must not fall below "MD", and the tariff-1 "PMD S T1" must not fall below "MD S".
  EXPECT_GE(At("PMD", s), At("MD", s));
  EXPECT_GE(At("PMD S T1", s), At("MD S", s));
  for (const char* of : {"V1", "I2"}) {
    double squares = 0;
    // THD is the root of the sum of squares of the odd harmonic ratios 3, 5, …, 15, which is seven
    // terms.
    for (int h = 3; h <= 15; h += 2)
      squares += std::pow(At((std::string("H ") + of + " r" + std::to_string(h)).c_str(), s), 2);
    EXPECT_NEAR(At((std::string("THD ") + of).c_str(), s), std::sqrt(squares), 1e-9) << of;
  }
  s.Wiring = 0x33;  // three wires: no phase voltages, no neutral current
  EXPECT_FALSE(Evaluate(ParseQuantity("V1"), s));
  EXPECT_FALSE(Evaluate(ParseQuantity("In"), s));
  // In three-wire wiring, S is checked against √3 × the mean line voltage × the mean phase
  // current, within 0.5 %.
  EXPECT_NEAR(
      At("S", s),
      std::sqrt(3.0) * (At("U12", s) + At("U23", s) + At("U31", s)) / 3 * (At("I1", s) + At("I2", s) + At("I3", s)) / 3,
      0.005 * At("S", s));
}

TEST(Model, InstallationFaultsAreMeasuredAsPhysicsHasThem) {
  TLiveState ok;
  // One hour in, so the phase energies compared below are well above zero.
  ok.Seconds = 3600;
  // A reversed transformer on phase 2: its current phasor turns round, so P, Q and the energy of that phase run
  // the other way while the other phases and the magnitudes stay.
  TLiveState reversed = ok;
  reversed.ReversedCt = 2;
  EXPECT_NEAR(At("P2", reversed), -At("P2", ok), 1e-9);
  EXPECT_NEAR(At("Q2", reversed), -At("Q2", ok), 1e-9);
  EXPECT_NEAR(At("S2", reversed), At("S2", ok), 1e-9);
  EXPECT_NEAR(At("P1", reversed), At("P1", ok), 1e-9);
  // The total is the sum of the phases with phase 2's sign turned over.
  EXPECT_NEAR(At("P", reversed), At("P1", ok) - At("P2", ok) + At("P3", ok), 1e-6);
  EXPECT_NEAR(At("Phi V2I2", reversed), At("Phi V2I2", ok) + 180, 1e-9);
  EXPECT_GT(At("Ea2-", reversed), At("Ea2-", ok)) << "the exported energy of phase 2 grows";
  EXPECT_NEAR(At("PF2", reversed), -At("PF2", ok), 1e-12);
  // L2 and L3 exchanged: the voltages follow one another 240 degrees apart, each phase keeps its own power.
  TLiveState swapped = ok;
  swapped.SwappedPhases = true;
  // Measured from V1 to V2, which now lags by two thirds of a turn.
  EXPECT_NEAR(At("Phi V1V2", swapped), 240, 1e-9);
  EXPECT_NEAR(At("Phi U12U23", swapped), 240, 1e-9);
  // What the meter reads as phase 2 is what phase 3 gave before the swap.
  EXPECT_NEAR(At("P2", swapped), At("P3", ok), 1e-9);
  EXPECT_NEAR(At("P", swapped), At("P", ok), 1e-6);
  // The supply 20 % low: every voltage and power with it.
  TLiveState low = ok;
  // Voltage is a factor on the nominal supply, so 0.8 means 20 % low.
  low.Voltage = 0.8;
  EXPECT_NEAR(At("V1", low), 0.8 * At("V1", ok), 0.01);
  // Power falls in proportion to the voltage, by the same 0.8 and not by its square.
  EXPECT_NEAR(At("P", low) / At("P", ok), 0.8, 0.01);
}

}  // namespace
