// SPDX-License-Identifier: GPL-3.0-or-later
// The measured values as the program shows them (the measure rules the view page and "vekcfg-cli read" share),
// read from the simulator over a Modbus TCP gateway, checked against physics: S = V x I, P = S x PF, totals are
// sums, energies are the integrals of the powers, tariffs and phases add up, THD is the root of the summed squared
// harmonics, peaks lie above demands. Every comparison allows what the display's resolution hides.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "core/base/DeviceConstants.h"
#include "core/base/FmtException.h"
#include "core/comm/CommThread.h"
#include "core/devices/CreateDevice.h"
#include "core/devices/Device.h"
#include "core/devices/Measures.h"
#include "core/devices/Models.h"
#include "tests/sim/SimTestUtil.h"

using simtest::TSimProcess;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct TModelCase {
  int Class;
  uint16_t Code;
};

// One model of every class; where a class has models with and without transformer ratios, one with.
constexpr TModelCase kModels[] = {{1, 0x7006},  {2, 0x700D},  {3, 0x7024},  {4, 0x7102},  {5, 0x7112},  {6, 0x7029},
                                  {7, 0x702C},  {8, 0x711A},  {9, 0x711B},  {10, 0x711C}, {11, 0x719E}, {12, 0x711D},
                                  {13, 0x711F}, {14, 0x71A4}, {15, 0x71A3}, {16, 0x71A2}};

std::string Catalogue() {
  std::string text = "objCode;name;description\n";
  for (const auto& m : kModels) text += Format("%04X;M%d;class %d\n", m.Code, m.Class, m.Class);
  return text;
}

// Every model at unit id = its class, named "c<class>", the simulated time standing still unless advanced.
std::string Scenario(const char* wiring) {
  std::string devices;
  for (const auto& m : kModels)
    devices += Format("%s{\"name\":\"c%d\",\"object_code\":\"0x%04X\",\"address\":%d%s}", devices.empty() ? "" : ",",
                      m.Class, m.Code, m.Class,
                      m.Class == 2 || m.Class == 6 || m.Class == 9 ? "" : Format(",\"wiring\":\"%s\"", wiring).c_str());
  return "{\"speed\":0.000001,\"lines\":[{\"kind\":\"tcp\",\"name\":\"gw\",\"port\":0,\"devices\":[" + devices + "]}]}";
}

std::unique_ptr<TCommThread> OpenGateway(int port) {
  TModbusClientParams p;
  p.Kind = ckModbusTcp;
  p.Host = "127.0.0.1";
  p.Port = port;
  p.ReadTimeout = 3000;
  auto thread = std::make_unique<TCommThread>(p, false, true, nullptr, nullptr, nullptr);
  EXPECT_TRUE(thread->Client()->Open());
  return thread;
}

// A value as shown, in SI units (W, var, VA, Wh, V, A; hours for run hours), and the step the display can tell.
struct TShown {
  bool Valid = false;
  double Value = 0, Step = 0;
  std::string Unit;
};

double PrefixFactor(const std::string& unit) {
  if (unit.size() > 1 && unit[0] == 'k') return 1e3;
  if (unit.size() > 1 && unit[0] == 'M') return 1e6;
  return 1;
}

class TReading {
public:
  TReading(const TDevice& device) : Device(device) {
    for (const auto& m : MeasuredValues(device)) {
      const TVariable* v = device.FindVariable(m.Name);
      TShown s;
      s.Valid = m.Valid;
      s.Unit = m.Unit;
      const double factor = PrefixFactor(m.Unit), digit = std::pow(10.0, -m.Decimals);
      const double shown = std::round(m.Number / digit) * digit;
      double step = digit;
      if (m.Unit == "h")
        step = std::max(digit, 1 / 60.0);  // minutes shown as hours
      else if (v->Spec->Kind == vkUInt)
        step = digit * std::max(1.0, v->Spec->Scale);  // counters of coarser steps
      else
        step = std::max(digit, v->Spec->Scale);
      s.Value = shown * factor;
      s.Step = step * factor;
      Values[m.Name] = s;
    }
  }
  bool Has(const std::string& name) const {
    auto it = Values.find(name);
    return it != Values.end() && it->second.Valid;
  }
  const TShown& operator[](const std::string& name) const { return Values.at(name); }
  double V(const std::string& name) const { return Values.at(name).Value; }
  double T(const std::string& name) const { return Values.at(name).Step; }
  // The ratio product the device holds (1 without ratios).
  double Ratio() const {
    double f = 1;
    return DeviceScaling(Device, &f) ? f : 1;
  }

  const TDevice& Device;
  std::map<std::string, TShown> Values;
};

#define EXPECT_WITHIN(a, b, tol, what) EXPECT_LE(std::fabs((a) - (b)), (tol)) << (what) << ": " << (a) << " vs " << (b)

// The physics of one reading; three-wire connections measure no phase voltages and take S = sqrt(3) x U x I.
void CheckPhysics(const TReading& r, const std::string& at) {
  int checks = 0;
  // Per phase: S = V x I, P = S x PF, P^2 + Q^2 = S^2, the angle between voltage and current.
  for (const char* k : {"1", "2", "3"}) {
    const std::string V = std::string("V") + k, I = std::string("I") + k, P = std::string("P") + k,
                      Q = std::string("Q") + k, S = std::string("S") + k, PF = std::string("PF") + k,
                      phi = std::string("Phi V") + k + "I" + k;
    if (r.Has(V) && r.Has(I) && r.Has(S)) {
      EXPECT_WITHIN(r.V(S), r.V(V) * r.V(I), r.V(I) * r.T(V) + r.V(V) * r.T(I) + r.T(S), at + " " + S + " = V x I");
      ++checks;
    }
    if (r.Has(P) && r.Has(S) && r.Has(PF) && r.V(S) > 0) {
      EXPECT_WITHIN(r.V(P), r.V(S) * r.V(PF), std::fabs(r.V(PF)) * r.T(S) + r.V(S) * r.T(PF) + r.T(P),
                    at + " " + P + " = S x PF");
      ++checks;
    }
    if (r.Has(P) && r.Has(Q) && r.Has(S)) {
      const double pq = std::hypot(r.V(P), r.V(Q));
      EXPECT_WITHIN(pq, r.V(S), (std::fabs(r.V(P)) * r.T(P) + std::fabs(r.V(Q)) * r.T(Q)) / std::max(pq, 1e-9) + r.T(S),
                    at + " " + P + "^2 + " + Q + "^2 = " + S + "^2");
      ++checks;
    }
    if (r.Has(phi) && r.Has(PF)) {
      const double a = r.V(phi) * kPi / 180;
      EXPECT_WITHIN(std::cos(a), r.V(PF), std::fabs(std::sin(a)) * r.T(phi) * kPi / 180 + r.T(PF),
                    at + " cos(" + phi + ") = " + PF);
      ++checks;
    }
    if (r.Has(phi) && r.Has(P) && r.Has(Q) && r.V(P) != 0) {
      const double a = r.V(phi) * kPi / 180;
      EXPECT_WITHIN(r.V(Q), r.V(P) * std::tan(a),
                    r.T(Q) + std::fabs(std::tan(a)) * r.T(P) +
                        std::fabs(r.V(P)) * r.T(phi) * kPi / 180 / std::pow(std::cos(a), 2),
                    at + " " + Q + " = P tan(phi)");
    }
  }
  // A single phase: the totals are those of phase 1.
  if (r.Has("V1") && r.Has("I1") && !r.Has("I2")) {
    if (r.Has("S")) {
      EXPECT_WITHIN(r.V("S"), r.V("V1") * r.V("I1"), r.V("I1") * r.T("V1") + r.V("V1") * r.T("I1") + r.T("S"),
                    at + " S = V1 x I1");
    }
    if (r.Has("P") && r.Has("PF") && r.Has("S")) {
      EXPECT_WITHIN(r.V("P"), r.V("S") * r.V("PF"), std::fabs(r.V("PF")) * r.T("S") + r.V("S") * r.T("PF") + r.T("P"),
                    at + " P = S x PF");
    }
    if (r.Has("P")) {
      EXPECT_LE(std::fabs(r.V("P")), r.V("V1") * r.V("I1") + r.V("I1") * r.T("V1") + r.V("V1") * r.T("I1") + r.T("P"))
          << at << " P at most V1 x I1";
    }
    ++checks;
  }
  // Line voltages of phasors 120 degrees apart.
  const char* pairs[][3] = {{"U12", "V1", "V2"}, {"U23", "V2", "V3"}, {"U31", "V3", "V1"}};
  for (const auto& p : pairs)
    if (r.Has(p[0]) && r.Has(p[1]) && r.Has(p[2])) {
      const double a = r.V(p[1]), b = r.V(p[2]);
      EXPECT_WITHIN(r.V(p[0]), std::sqrt(a * a + b * b + a * b), r.T(p[0]) + 2 * r.T(p[1]), at + " " + p[0]);
      ++checks;
    }
  // Totals are the sums of the phases.
  for (const char* q : {"P", "Q", "S"}) {
    const std::string p1 = std::string(q) + "1", p2 = std::string(q) + "2", p3 = std::string(q) + "3";
    if (r.Has(q) && r.Has(p1) && r.Has(p2) && r.Has(p3)) {
      EXPECT_WITHIN(r.V(q), r.V(p1) + r.V(p2) + r.V(p3), r.T(q) + r.T(p1) + r.T(p2) + r.T(p3),
                    at + " " + q + " = sum of the phases");
      ++checks;
    }
  }
  // Three wires: S = sqrt(3) x U x I of the means (the loads are nearly balanced: within half a percent).
  if (r.Has("S") && r.Has("U12") && !r.Has("V1") && r.Has("I1") && r.Has("I2") && r.Has("I3")) {
    const double u = (r.V("U12") + r.V("U23") + r.V("U31")) / 3, i = (r.V("I1") + r.V("I2") + r.V("I3")) / 3;
    EXPECT_WITHIN(r.V("S"), std::sqrt(3.0) * u * i, 0.005 * r.V("S") + r.T("S"), at + " S = sqrt(3) U I");
    ++checks;
  }
  if (r.Has("P") && r.Has("S") && r.Has("PF") && r.V("S") > 0) {
    EXPECT_WITHIN(r.V("PF"), r.V("P") / r.V("S"), r.T("PF") + (r.T("P") + r.T("S")) / r.V("S"), at + " PF = P / S");
    ++checks;
  }
  // Distortion power: what of S is neither P nor Q.
  if (r.Has("PD") && r.Has("P") && r.Has("Q") && r.Has("S")) {
    const double p = r.V("P"), q = r.V("Q"), s = r.V("S"), d = r.V("PD");
    EXPECT_LT(d, s) << at;
    EXPECT_WITHIN(std::sqrt(p * p + q * q + d * d), s,
                  (std::fabs(p) * r.T("P") + std::fabs(q) * r.T("Q") + d * r.T("PD")) / std::max(s, 1e-9) + r.T("S"),
                  at + " S^2 = P^2 + Q^2 + PD^2");
    ++checks;
  }
  // Energies: the tariffs and the phases add up to the total, the partial counter lies below it.
  for (const char* e : {"Ea+", "Ea-", "Er+", "Er-"}) {
    const std::string total = e, kind(e, 2), sign(e + 2, 1);
    if (!r.Has(total)) continue;
    double sum = 0, tol = r.T(total);
    int tariffs = 0;
    for (int t = 1; t <= 4; ++t) {
      const std::string name = total + " T" + std::to_string(t);
      if (!r.Has(name)) continue;
      sum += r.V(name), tol += r.T(name), ++tariffs;
    }
    if (tariffs >= 2) {
      EXPECT_WITHIN(sum, r.V(total), tol, at + " tariffs of " + total);
      ++checks;
    }
    sum = 0, tol = r.T(total);
    int phases = 0;
    for (const char* k : {"1", "2", "3"}) {
      const std::string name = kind + k + sign;
      if (!r.Has(name)) continue;
      sum += r.V(name), tol += r.T(name), ++phases;
    }
    if (phases == 3) {
      EXPECT_WITHIN(sum, r.V(total), tol, at + " phases of " + total);
      ++checks;
    }
    if (r.Has(total + " Part")) {
      EXPECT_LT(r.V(total + " Part"), r.V(total)) << at << " " << total;
      ++checks;
    }
    // Primary energies are those of the secondary side times the ratios.
    const std::string secondary = total + " (sec)";
    if (r.Has(secondary)) {
      EXPECT_WITHIN(r.V(total), r.V(secondary) * r.Ratio(), r.T(total) + r.T(secondary) * r.Ratio(),
                    at + " " + total + " = ratios x " + secondary);
      ++checks;
    }
  }
  // Run hours of the tariffs add up to the total.
  if (r.Has("Run hours T1") && r.Has("Run hours T2")) {
    double sum = 0, tol = r.T("Run hours");
    for (int t = 1; t <= 4; ++t)
      if (r.Has("Run hours T" + std::to_string(t)))
        sum += r.V("Run hours T" + std::to_string(t)), tol += r.T("Run hours T" + std::to_string(t));
    EXPECT_WITHIN(sum, r.V("Run hours"), tol, at + " run hours of the tariffs");
    ++checks;
  }
  // THD is the root of the summed squared harmonics, never below one of them.
  for (const char* q : {"V1", "V2", "V3", "I1", "I2", "I3"}) {
    const std::string thd = std::string("THD ") + q;
    if (!r.Has(thd)) continue;
    double squares = 0, tol = r.T(thd);
    int orders = 0;
    for (int h = 3; h <= 15; h += 2) {
      const std::string name = std::string("H ") + q + " r" + std::to_string(h);
      if (!r.Has(name)) continue;
      EXPECT_GE(r.V(thd) + r.T(thd), r.V(name)) << at << " " << name;
      squares += r.V(name) * r.V(name), tol += r.T(name), ++orders;
    }
    if (orders == 7) {
      EXPECT_WITHIN(r.V(thd), std::sqrt(squares), tol, at + " " + thd + " from its harmonics");
      ++checks;
    }
  }
  // Peaks are at least the demands.
  const char* demands[][2] = {{"PMD", "MD"}, {"PMD P", "MD P"}, {"PMD Q", "MD Q"}, {"PMD S", "MD S"}};
  for (const auto& d : demands)
    if (r.Has(d[0]) && r.Has(d[1])) {
      EXPECT_GE(r.V(d[0]) + r.T(d[0]), r.V(d[1])) << at << " " << d[0];
      ++checks;
    }
  for (const char* total : {"PMD", "PMD P"})
    for (int t = 1; t <= 4; ++t) {
      const std::string name = std::string(total) + " T" + std::to_string(t);
      if (r.Has(total) && r.Has(name)) {
        EXPECT_GE(r.V(total) + r.T(total), r.V(name)) << at << " " << name;
      }
    }
  EXPECT_GT(checks, 0) << at << ": nothing to check";
}

struct PhysicsSim : ::testing::Test {
  TModels models;
  void SetUp() override { models.LoadCatalogue(Catalogue()); }

  std::unique_ptr<TDevice> Read(TCommThread& thread, const TModelCase& m) {
    auto d = CreateDevice("", models.Find(m.Code), static_cast<uint8_t>(m.Class), 0, 0, 0);
    EXPECT_TRUE(d);
    if (!d) return d;
    d->PollMode = 0xFFFF;
    EXPECT_EQ(d->PollVariables(thread, true, true), prDone);
    return d;
  }
};

}  // namespace

// Every class, with neutral (three phases, four wires) and without (three wires), and a three-phase meter on one
// phase.
TEST_F(PhysicsSim, EveryClassShowsValuesThatAgreeWithPhysics) {
  for (const char* wiring : {"3n-3E", "3-3E", "1n-1E"}) {
    TSimProcess sim(Scenario(wiring));
    auto thread = OpenGateway(sim.Port("gw"));
    for (const auto& m : kModels) {
      if (std::string(wiring) == "1n-1E" && m.Class != 1) continue;  // the one three-phase model wired so
      if (std::string(wiring) == "3-3E" && m.Class == 3) continue;   // the Tarn R6X has a neutral, always
      const std::string at = Format("class %d (%04X) %s", m.Class, m.Code, wiring);
      SCOPED_TRACE(at);
      auto d = Read(*thread, m);
      ASSERT_TRUE(d);
      const TReading r(*d);
      if (m.Class == 8) {  // the pulse counter has counters only
        EXPECT_TRUE(r.Has("Counter 1"));
        continue;
      }
      CheckPhysics(r, at);
      // Plausible for the installation the simulator models: about 230 V between phase and neutral, a few amperes.
      if (r.Has("V1") && r.Ratio() == 1) {
        EXPECT_NEAR(r.V("V1"), 230, 5) << at;
      }
      if (r.Has("P1") && r.Has("V1") && r.Has("I1") && r.Has("PF1")) {
        EXPECT_NEAR(r.V("P1"), r.V("V1") * r.V("I1") * r.V("PF1"), 0.02 * std::fabs(r.V("P1"))) << at;
      }
    }
  }
}

// The transformer ratios written through the program scale the primary values as a real meter does; the
// product decides between W and kW, kWh and MWh.
TEST_F(PhysicsSim, RatiosScaleThePrimaryValuesAndTheirUnits) {
  TSimProcess sim(Scenario("3n-3E"));
  auto thread = OpenGateway(sim.Port("gw"));
  struct Ratio {
    int Kta;
    double Ktv;
    const char* Power;
    const char* Energy;
    int Decimals;
  } ratios[] = {{1, 1, "W", "kWh", 2},
                {5, 100, "W", "kWh", 0},
                {40, 100, "W", "MWh", 2},
                {50, 100, "kW", "MWh", 2},
                {1500, 100, "kW", "MWh", 0}};
  // A Tarn meter with both ratios and a legacy Vela counting KTV in hundredths.
  for (const TModelCase& m : {kModels[0], kModels[11]}) {
    double baseV = 0, baseI = 0, baseP = 0;
    for (const auto& ratio : ratios) {
      const std::string at = Format("%04X KTA %d KTV %g", m.Code, ratio.Kta, ratio.Ktv);
      SCOPED_TRACE(at);
      auto d = Read(*thread, m);
      ASSERT_TRUE(d);
      const bool modern = m.Class <= 5;
      TVariable* kta = d->FindVariable(modern ? "*KTA" : "KTA");
      TVariable* ktv = d->FindVariable("*KTV");
      ASSERT_TRUE(kta && ktv);
      kta->SetPending(static_cast<int32_t>(ratio.Kta));
      if (modern) {
        ktv->SetPending(ratio.Ktv);
      } else {
        ktv->SetPending(static_cast<int32_t>(std::lround(ratio.Ktv * 100)));
        ASSERT_TRUE(d->FindVariable("Write unlock")->WriteMasked(kWriteUnlockCode, 0xFFFF, 3, thread.get()));
      }
      ASSERT_TRUE(kta->Write(3, thread.get()));
      if (!modern) {
        ASSERT_TRUE(d->FindVariable("Write unlock")->WriteMasked(kWriteUnlockCode, 0xFFFF, 3, thread.get()));
      }
      ASSERT_TRUE(ktv->Write(3, thread.get()));
      d = Read(*thread, m);
      const TReading r(*d);
      ASSERT_DOUBLE_EQ(r.Ratio(), ratio.Kta * ratio.Ktv);
      EXPECT_EQ(r["P"].Unit, ratio.Power);
      EXPECT_EQ(r["Ea+"].Unit, ratio.Energy);
      for (const auto& v : MeasuredValues(*d))
        if (v.Name == "Ea+") {
          EXPECT_EQ(v.Decimals, ratio.Decimals);
        }
      CheckPhysics(r, at);
      // The meter's terminals see the same installation whatever its ratios: primary = terminal x ratio.
      if (ratio.Kta == 1) {
        baseV = r.V("V1"), baseI = r.V("I1"), baseP = r.V("P");
        continue;
      }
      EXPECT_NEAR(r.V("V1") / ratio.Ktv, baseV, 0.01 * baseV);
      EXPECT_NEAR(r.V("I1") / ratio.Kta, baseI, 0.01 * baseI);
      EXPECT_NEAR(r.V("P") / (ratio.Kta * ratio.Ktv), baseP, 0.01 * baseP);
    }
  }
}

// Over a simulated hour the energy counters grow by the integral of the power the program showed; only the
// active tariff grows, and run hours count the hour.
TEST_F(PhysicsSim, EnergyGrowsByPowerTimesTimeOverAnHour) {
  TSimProcess sim(Scenario("3n-3E"));
  auto thread = OpenGateway(sim.Port("gw"));
  // A Tarn meter (tariffs, secondary energies), a VelaNx module (four tariffs, phase energies), a legacy meter
  // counting whole kWh and one counting Wh.
  const TModelCase devices[] = {kModels[0], kModels[4], kModels[6], kModels[8]};
  std::map<int, double> integral;  // Wh from the powers shown, a sample a minute
  std::map<int, std::map<std::string, double>> start, half;
  const int minutes = 60;
  for (int minute = 0; minute <= minutes; ++minute) {
    if (minute == minutes / 2) {
      for (const auto& m : devices)
        if (m.Class != 9) {
          ASSERT_EQ(sim.Command(Format("tariff c%d 2", m.Class)), "OK");  // class 9 has no tariffs
        }
    }
    for (const auto& m : devices) {
      auto d = Read(*thread, m);
      ASSERT_TRUE(d);
      const TReading r(*d);
      ASSERT_TRUE(r.Has("P") && r.Has("Ea+")) << m.Class;
      // Samples at the ends count half (trapezoids).
      integral[m.Class] += r.V("P") * (minute == 0 || minute == minutes ? 0.5 : 1.0) / 60;
      std::map<std::string, double> values;
      for (const auto& [name, shown] : r.Values)
        if (shown.Valid) values[name] = shown.Value;
      if (minute == 0) start[m.Class] = values;
      if (minute == minutes / 2) half[m.Class] = values;
      if (minute == minutes) {
        const std::string at = Format("class %d", m.Class);
        const auto grown = [&](const std::string& name, const std::map<std::string, double>& from) {
          return values.at(name) - from.at(name);
        };
        const double step = r.T("Ea+");
        EXPECT_NEAR(grown("Ea+", start[m.Class]), integral[m.Class], 0.005 * integral[m.Class] + 2 * step) << at;
        EXPECT_GT(integral[m.Class], 500) << at << ": a few kW for an hour";
        if (values.count("Ea-")) {
          EXPECT_EQ(grown("Ea-", start[m.Class]), 0) << at << ": nothing exported";
        }
        if (values.count("Ea+ T1") && values.count("Ea+ T2")) {
          EXPECT_NEAR(grown("Ea+ T1", start[m.Class]) + grown("Ea+ T2", start[m.Class]), grown("Ea+", start[m.Class]),
                      3 * step)
              << at;
          EXPECT_EQ(half[m.Class].at("Ea+ T2"), start[m.Class].at("Ea+ T2")) << at << ": T2 still in the first half";
          EXPECT_EQ(values.at("Ea+ T1"), half[m.Class].at("Ea+ T1")) << at << ": T1 still in the second half";
          EXPECT_GT(grown("Ea+ T2", half[m.Class]), 0) << at;
        }
        if (values.count("Run hours")) {
          EXPECT_NEAR(grown("Run hours", start[m.Class]), 1.0, 1 / 60.0 + 0.01) << at;
        }
      }
    }
    if (minute < minutes) {
      ASSERT_EQ(sim.Command("advance 60"), "OK");
    }
  }
}

// The Vela K4Lx keeps its powers in W up to a ratio product of 6000, its own threshold, and the program agrees.
TEST_F(PhysicsSim, TheVelaK4LxTurnsToKilowattsAtItsOwnThreshold) {
  TSimProcess sim(Scenario("3n-3E"));
  auto thread = OpenGateway(sim.Port("gw"));
  const TModelCase k4lx = kModels[9];
  for (const auto& [kta, power] : {std::pair{50, "W"}, std::pair{60, "kW"}}) {
    auto d = Read(*thread, k4lx);
    ASSERT_TRUE(d);
    d->FindVariable("KTA")->SetPending(static_cast<int32_t>(kta));
    d->FindVariable("KTV")->SetPending(100.0);
    ASSERT_TRUE(d->FindVariable("KTA")->Write(3, thread.get()));
    ASSERT_TRUE(d->FindVariable("KTV")->Write(3, thread.get()));
    d = Read(*thread, k4lx);
    const TReading r(*d);
    const std::string at = Format("KTA %d KTV 100", kta);
    ASSERT_DOUBLE_EQ(r.Ratio(), kta * 100.0) << at;
    EXPECT_EQ(r["P"].Unit, power) << at;
    EXPECT_EQ(r["Ea+"].Unit, "MWh") << at;
    CheckPhysics(r, at);
  }
}
