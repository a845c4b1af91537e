// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/Quantity.h"

#include <algorithm>
#include <cmath>
#include <regex>

namespace sim {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180;

int Digit(const std::ssub_match& m, int def = 0) { return m.matched ? std::stoi(m.str()) : def; }

}  // namespace

TQuantity ParseQuantity(const std::string& fullName) {
  static const std::regex phaseV(R"(^V([123])$)"), lineV(R"(^U(12|23|31)$)"), current(R"(^I([123n])$)"),
      power(R"(^([PQS])([123])?$)"), powerSign(R"(^([PQ])([123])?±$)"), pf(R"(^PF([123])?$)"),
      pfSign(R"(^PF([123])?±$)"), demand(R"(^(P?MD)(?: ([PQS]))?(?: T([1-4]))?$)"),
      angleVV(R"(^Phi V([123])V([123])$)"), angleUU(R"(^Phi U\d\dU\d\d$)"), angleII(R"(^Phi I([123])I([123])$)"),
      angleVI(R"(^Phi V([123])I[123]$)"), thd(R"(^THD ([VI])([123])$)"), harmonic(R"(^H ([VI])([123]) r(\d+)$)"),
      energy(R"(^E([ars])([123])?([+-])?(?: T([1-4]))?( Part)?( \(sec\))?$)"), runHours(R"(^Run hours(?: T([1-4]))?$)"),
      counter(R"(^Counter (\d+)$)"), tariff(R"(^Active tariff(?: ([13])/([24]))?$)");
  TQuantity q;
  std::string name = fullName;
  if (!name.empty() && name[0] == '*') {
    q.Magnitude = true;
    name.erase(0, 1);
  }
  std::smatch m;
  using K = TQuantityKind;
  if (std::regex_match(name, m, phaseV)) {
    q.Kind = K::PhaseVoltage, q.Phase = Digit(m[1]);
  } else if (std::regex_match(name, m, lineV)) {
    q.Kind = K::LineVoltage, q.Phase = m[1].str()[0] - '0';
  } else if (std::regex_match(name, m, current)) {
    q.Kind = K::Current, q.Phase = m[1].str() == "n" ? 4 : Digit(m[1]);
  } else if (name == "f") {
    q.Kind = K::Frequency;
  } else if (std::regex_match(name, m, power)) {
    q.Kind = K::Power, q.Which = m[1].str()[0], q.Phase = Digit(m[2]);
  } else if (name == "PD") {
    q.Kind = K::Distortion, q.Which = 'S';
  } else if (std::regex_match(name, m, powerSign)) {
    q.Kind = K::PowerSign, q.Which = m[1].str()[0], q.Phase = Digit(m[2]);
  } else if (std::regex_match(name, m, pf)) {
    q.Kind = K::PowerFactor, q.Phase = Digit(m[1]);
  } else if (std::regex_match(name, m, pfSign)) {
    q.Kind = K::PowerFactorSign, q.Phase = Digit(m[1]);
  } else if (std::regex_match(name, m, demand)) {
    q.Kind = K::Demand, q.Peak = m[1].str() == "PMD", q.Which = m[2].matched ? m[2].str()[0] : 'P';
    q.Tariff = Digit(m[3]);
  } else if (std::regex_match(name, m, angleVV)) {
    q.Kind = K::AngleVV, q.Phase = Digit(m[1]), q.Other = Digit(m[2]);
  } else if (std::regex_match(name, m, angleUU)) {
    q.Kind = K::AngleUU;
  } else if (std::regex_match(name, m, angleII)) {
    q.Kind = K::AngleII, q.Phase = Digit(m[1]), q.Other = Digit(m[2]);
  } else if (std::regex_match(name, m, angleVI)) {
    q.Kind = K::AngleVI, q.Phase = Digit(m[1]);
  } else if (std::regex_match(name, m, thd)) {
    q.Kind = m[1] == "V" ? K::ThdVoltage : K::ThdCurrent, q.Phase = Digit(m[2]);
  } else if (std::regex_match(name, m, harmonic)) {
    q.Kind = m[1] == "V" ? K::HarmonicVoltage : K::HarmonicCurrent, q.Phase = Digit(m[2]), q.Other = Digit(m[3]);
  } else if (std::regex_match(name, m, energy)) {
    q.Kind = K::Energy, q.Which = m[1].str()[0], q.Phase = Digit(m[2]);
    q.Direction = m[3] == "-" ? -1 : 1, q.Tariff = Digit(m[4]), q.Partial = m[5].matched, q.Secondary = m[6].matched;
  } else if (std::regex_match(name, m, runHours)) {
    q.Kind = K::RunHours, q.Tariff = Digit(m[1]);
  } else if (name == "Run hours (s)") {
    q.Kind = K::RunSeconds;
  } else if (std::regex_match(name, m, counter)) {
    q.Kind = K::PulseChannel, q.Other = Digit(m[1]);
  } else if (name == "Pulse counter") {
    q.Kind = K::PulseCounter;
  } else if (std::regex_match(name, m, tariff)) {
    q.Kind = K::ActiveTariff, q.Other = m[1].matched ? Digit(m[1]) * 10 + Digit(m[2]) : 0;
  }
  return q;
}

std::string BaseUnitOf(const TQuantity& q) {
  using K = TQuantityKind;
  const auto power = [&](char which) { return which == 'Q' ? "var" : which == 'S' ? "VA" : "W"; };
  switch (q.Kind) {
    case K::PhaseVoltage:
    case K::LineVoltage: return "V";
    case K::Current: return "A";
    case K::Frequency: return "Hz";
    case K::Power:
    case K::Demand:
    case K::Distortion: return power(q.Which);
    case K::Energy: return q.Which == 'r' ? "varh" : q.Which == 's' ? "VAh" : "Wh";
    case K::RunHours:
    case K::RunSeconds: return "s";
    case K::ThdVoltage:
    case K::ThdCurrent:
    case K::HarmonicVoltage:
    case K::HarmonicCurrent: return "%";
    case K::AngleVV:
    case K::AngleUU:
    case K::AngleII:
    case K::AngleVI: return "deg";
    default: return "";
  }
}

namespace {

// A value that swings slowly around its mean: Mean x (1 + Swing x sin(Omega t + Phase)).
struct TWave {
  double Mean = 0, Swing = 0, Omega = 1, Phase = 0;
  double At(double t) const { return Mean * (1 + Swing * std::sin(Omega * t + Phase)); }
};

// Integral from 0 to t of cos(w s + c) ds.
double CosIntegral(double w, double c, double t) {
  return std::fabs(w) < 1e-12 ? t * std::cos(c) : (std::sin(w * t + c) - std::sin(c)) / w;
}

// Integral from 0 to t of a(s) x b(s) ds, exactly, so that energies are the integrals of the powers shown.
double ProductIntegral(const TWave& a, const TWave& b, double t) {
  const double sinA =
      -CosIntegral(a.Omega, a.Phase + kPi / 2, t);  // integral of sin(w s + c) = of -cos(w s + c + pi/2)
  const double sinB = -CosIntegral(b.Omega, b.Phase + kPi / 2, t);
  const double both = 0.5 * (CosIntegral(a.Omega - b.Omega, a.Phase - b.Phase, t) -
                             CosIntegral(a.Omega + b.Omega, a.Phase + b.Phase, t));
  return a.Mean * b.Mean * (t + a.Swing * sinA + b.Swing * sinB + a.Swing * b.Swing * both);
}

// The installation at the meter's terminals: per phase a voltage, a current and the angle by which the current
// lags (positive: inductive). The loads are inductive on every phase, so that energies of a phase and of the
// total count in the same direction.
struct TPhase {
  TWave V, I;
  double Phi = 0;       // degrees
  bool Voltage = true;  // the phase voltage is measured (a neutral is wired)
  bool Live = true;     // the phase carries current
};

struct TInstallation {
  TPhase Phase[4];
  bool Neutral = true, Single = false;
  double Kta = 1, Ktv = 1;
  double Sequence = 120;  // degrees from one phase's voltage to the next one's: 120 clockwise (L1-L2-L3), 240 not
};

TInstallation InstallationOf(const TLiveState& s) {
  static const double baseV[4] = {0, 230.4, 229.1, 231.2}, baseI[4] = {0, 5.2, 4.6, 3.9},
                      basePhi[4] = {0, 25.8, 23.4, 27.9};
  TInstallation in;
  in.Neutral = s.Wiring == 0x11 || s.Wiring == 0x41 || s.Wiring == 0x43;
  in.Single = s.Wiring == 0x11;
  // One measuring element (3n-1E, 3-1E): the meter measures phase 1 and takes the others as equal to it.
  const bool oneElement = s.Wiring == 0x41 || s.Wiring == 0x31;
  in.Kta = s.Kta, in.Ktv = s.Ktv;
  for (int k = 1; k <= 3; ++k) {
    TPhase& p = in.Phase[k];
    const int c = oneElement ? 1 : k;
    p.V = {baseV[k] * s.Voltage, 0.8 / baseV[k], 2 * kPi / 37, double(k)};
    p.I = {s.Load * baseI[c], 0.12, 2 * kPi / 90, 2.0 * c};
    p.Phi = basePhi[c];
    p.Voltage = in.Neutral;
    p.Live = !(in.Single && k > 1);
    if (!p.Live) p.I.Mean = 0;
    // A reversed transformer turns the current's phasor round: P and Q change sign, the energy runs the other way.
    if (s.ReversedCt & (1 << (k - 1))) p.Phi += 180;
  }
  // The meter's L2 terminals see the supply's L3 and the other way round, currents with their voltages.
  if (s.SwappedPhases) std::swap(in.Phase[2], in.Phase[3]);
  in.Sequence = s.SwappedPhases ? 240.0 : 120.0;
  return in;
}

double Cos(const TPhase& p) { return std::cos(p.Phi * kDeg); }
double Sin(const TPhase& p) { return std::sin(p.Phi * kDeg); }

// A phase's power at the terminals at time t: P, Q or S.
double PhasePower(const TPhase& p, char which, double t) {
  const double s = p.V.At(t) * p.I.At(t);
  return which == 'P' ? s * Cos(p) : which == 'Q' ? s * Sin(p) : s;
}
// Its mean, without the slow swings.
double SteadyPhasePower(const TPhase& p, char which) {
  const double s = p.V.Mean * p.I.Mean;
  return which == 'P' ? s * Cos(p) : which == 'Q' ? s * Sin(p) : s;
}
// Its energy from 0 to t (Wh).
double PhaseEnergy(const TPhase& p, char which, double t) {
  const double ws = ProductIntegral(p.V, p.I, t);
  return (which == 'P' ? ws * Cos(p) : which == 'Q' ? ws * Sin(p) : ws) / 3600;
}

// Which phases a quantity takes in: one, or all three for a total.
template <class F>
double OverPhases(int phase, F f) {
  double sum = 0;
  for (int k = 1; k <= 3; ++k)
    if (phase == 0 || phase == k) sum += f(k);
  return sum;
}

// The active tariff at a moment, and the tariff spans clipped to [0, t].
int TariffAt(const TLiveState& s, double t) {
  int tariff = 1;
  if (s.TariffHistory)
    for (const TTariffSpan& span : *s.TariffHistory)
      if (span.From <= t) tariff = span.Tariff;
  return tariff;
}

// Growth from 0 to t of a quantity whose integral from 0 is F, counted only while tariff (0: any) was active.
template <class F>
double GrowthInTariff(const TLiveState& s, int tariff, double t, F integral) {
  if (tariff == 0 || !s.TariffHistory || s.TariffHistory->empty())
    return tariff == 0 || tariff == 1 ? integral(t) : 0.0;
  double sum = 0;
  const auto& spans = *s.TariffHistory;
  for (size_t i = 0; i < spans.size(); ++i) {
    const double from = std::max(0.0, spans[i].From);
    const double to = std::min(t, i + 1 < spans.size() ? spans[i + 1].From : t);
    if (spans[i].Tariff == tariff && to > from) sum += integral(to) - integral(from);
  }
  return sum;
}

// How the counters that existed before the simulator started split over the tariffs.
double TariffShare(int tariffs, int tariff) {
  static const double two[] = {0.62, 0.38}, four[] = {0.42, 0.27, 0.19, 0.12};
  if (tariff == 0) return 1;
  if (tariffs == 2) return two[tariff - 1];
  if (tariffs == 4) return four[tariff - 1];
  return tariffs > 0 ? 1.0 / tariffs : 0;
}

// Hours the installation ran before the simulator started: what the counters held then.
double PastHours(const TLiveState& s) { return 1000 + 700 * std::fabs(s.Load); }

// Current and voltage harmonics (% of the fundamental) of orders 3 to 15, per phase, moving a little.
double Harmonic(bool voltage, int phase, int order, double t) {
  static const double current[] = {6.0, 4.5, 3.0, 1.5, 1.2, 0.8, 0.5}, volts[] = {1.1, 1.6, 0.9, 0.3, 0.4, 0.3, 0.2};
  if (order < 3 || order > 15 || order % 2 == 0) return 0;
  const double base = (voltage ? volts : current)[(order - 3) / 2];
  const double drift = 1 + 0.05 * std::sin(2 * kPi * t / (voltage ? 61 : 71) + phase + order);
  return base * (1 + (voltage ? 0.05 : 0.08) * (phase - 2)) * drift;
}

double Thd(bool voltage, int phase, double t) {
  double sum = 0;
  for (int order = 3; order <= 15; order += 2) sum += std::pow(Harmonic(voltage, phase, order, t), 2);
  return std::sqrt(sum);
}

std::optional<double> EnergyOf(const TQuantity& q, const TLiveState& s, const TInstallation& in) {
  const char which = q.Which == 'a' ? 'P' : q.Which == 'r' ? 'Q' : 'S';
  if (q.Phase != 0 && !in.Neutral) return std::nullopt;
  const double ratio = q.Secondary ? 1.0 : in.Kta * in.Ktv;
  const double steady = OverPhases(q.Phase, [&](int k) { return SteadyPhasePower(in.Phase[k], which); });
  // Imported energy grows with a positive power, exported with a negative one; the other stays what it was.
  const bool grows = (steady >= 0) == (q.Direction > 0) && steady != 0;
  const double past = std::fabs(steady) * (grows ? PastHours(s) : 6.0);
  const auto integral = [&](double t) {
    return std::fabs(OverPhases(q.Phase, [&](int k) { return PhaseEnergy(in.Phase[k], which, t); }));
  };
  double wh;
  if (q.Partial) {
    wh = past * 0.085 + (grows ? integral(s.Seconds) : 0);  // reset a few weeks before the start
  } else {
    wh = past * TariffShare(s.Tariffs, q.Tariff) + (grows ? GrowthInTariff(s, q.Tariff, s.Seconds, integral) : 0);
  }
  return wh * ratio;
}

// Mean power over the last complete integration period (W, var or VA at the terminals).
double DemandOf(char which, const TLiveState& s, const TInstallation& in, double t) {
  const double period = std::max(60.0, s.DemandSeconds);
  const double end = std::floor(t / period) * period;
  const auto integral = [&](double x) {
    return OverPhases(0, [&](int k) { return PhaseEnergy(in.Phase[k], which, x); }) * 3600;
  };
  return std::fabs(integral(end) - integral(end - period)) / period;
}

}  // namespace

std::optional<double> Evaluate(const TQuantity& q, const TLiveState& s) {
  using K = TQuantityKind;
  const TInstallation in = InstallationOf(s);
  const bool perPhase = q.Phase >= 1 && q.Phase <= 3;
  const TPhase& ph = in.Phase[perPhase ? q.Phase : 1];
  const double t = s.Seconds, f = in.Kta * in.Ktv;
  const auto total = [&](char which) {
    return OverPhases(0, [&](int k) { return PhasePower(in.Phase[k], which, t); });
  };
  const auto powerOf = [&](char which) { return perPhase ? PhasePower(ph, which, t) : total(which); };
  switch (q.Kind) {
    case K::Static: return std::nullopt;
    case K::PhaseVoltage:
      if (!ph.Voltage) return std::nullopt;
      return ph.V.At(t) * in.Ktv;
    case K::LineVoltage: {
      if (in.Single) return std::nullopt;
      const double a = in.Phase[q.Phase].V.At(t), b = in.Phase[q.Phase % 3 + 1].V.At(t);
      return std::sqrt(a * a + b * b + a * b) * in.Ktv;  // two phasors 120 degrees apart
    }
    case K::Current: {
      if (q.Phase != 4) return ph.I.At(t) * in.Kta;
      if (!in.Neutral) return std::nullopt;
      double re = 0, im = 0;  // the neutral carries the phasor sum of the phase currents
      for (int k = 1; k <= 3; ++k) {
        const double angle = (-in.Sequence * (k - 1) - in.Phase[k].Phi) * kDeg;
        re += in.Phase[k].I.At(t) * std::cos(angle);
        im += in.Phase[k].I.At(t) * std::sin(angle);
      }
      return std::hypot(re, im) * in.Kta;
    }
    case K::Frequency: return 50 + 0.03 * std::sin(2 * kPi * t / 53);
    case K::Power: {
      if (perPhase && !in.Neutral) return std::nullopt;
      const double v = powerOf(q.Which) * f;
      return q.Magnitude ? std::fabs(v) : v;
    }
    case K::Distortion: {
      // What of the apparent power is neither active nor reactive: S^2 = P^2 + Q^2 + D^2.
      const double p = total('P'), qq = total('Q'), ss = total('S');
      return std::sqrt(std::max(0.0, ss * ss - p * p - qq * qq)) * f;
    }
    case K::PowerSign:
      if (perPhase && !in.Neutral) return std::nullopt;
      return powerOf(q.Which) < 0 ? 1.0 : 0.0;
    case K::PowerFactor: {
      if (perPhase && !in.Neutral) return std::nullopt;
      const double ss = powerOf('S');
      return ss > 0 ? powerOf('P') / ss : 1.0;
    }
    case K::PowerFactorSign:
      if (perPhase && !in.Neutral) return std::nullopt;
      return powerOf('Q') < 0 ? 2.0 : 1.0;
    case K::Demand: {
      const double demand = DemandOf(q.Which, s, in, t);
      if (!q.Peak) return demand * f;
      // The highest demand of each tariff lies in the past, above today's; the current period counts too.
      static const double peak[] = {1.16, 1.09, 1.13, 1.06};
      const double steady = std::fabs(OverPhases(0, [&](int k) { return SteadyPhasePower(in.Phase[k], q.Which); }));
      const int active = TariffAt(s, t);
      const auto ofTariff = [&](int k) { return std::max(steady * peak[k - 1], k == active ? demand : 0.0); };
      double highest = q.Tariff ? ofTariff(q.Tariff) : std::max(steady * peak[0], demand);
      if (q.Tariff == 0)
        for (int k = 1; k <= std::min(s.Tariffs, 4); ++k) highest = std::max(highest, ofTariff(k));
      return highest * f;
    }
    case K::AngleVV:
      if (!in.Neutral) return std::nullopt;
      return in.Sequence;
    case K::AngleUU:
      if (in.Single) return std::nullopt;
      return in.Sequence;
    case K::AngleII:
      if (!in.Phase[q.Phase].Live || !in.Phase[q.Other].Live) return std::nullopt;
      return in.Sequence + in.Phase[q.Other].Phi - in.Phase[q.Phase].Phi;
    case K::AngleVI:
      if (!ph.Voltage || !ph.Live) return std::nullopt;
      return ph.Phi;
    case K::ThdVoltage:
      if (!ph.Voltage) return std::nullopt;
      return Thd(true, q.Phase, t);
    case K::ThdCurrent: return ph.Live ? Thd(false, q.Phase, t) : 0.0;
    case K::HarmonicVoltage:
      if (!ph.Voltage) return std::nullopt;
      return Harmonic(true, q.Phase, q.Other, t);
    case K::HarmonicCurrent: return ph.Live ? Harmonic(false, q.Phase, q.Other, t) : 0.0;
    case K::Energy: return EnergyOf(q, s, in);
    case K::RunHours: {
      const double past = PastHours(s) * 3600 * TariffShare(s.Tariffs, q.Tariff);
      return past + GrowthInTariff(s, q.Tariff, t, [](double x) { return x; });
    }
    case K::RunSeconds: return PastHours(s) * 3600 + t;
    case K::PulseChannel: {
      // What the meter on channel n counted (kWh, m3, ... per its unit): a load of its own per channel.
      const double perHour = std::fabs(s.Load) * (0.6 + 0.35 * q.Other);
      return perHour * (PastHours(s) + t / 3600);
    }
    case K::PulseCounter: return std::fabs(s.Load) * 0.8 * (PastHours(s) + t / 3600);
    case K::ActiveTariff: {
      const int tariff = TariffAt(s, t) - 1;
      if (q.Other == 12) return double(tariff & 1);
      if (q.Other == 34) return double((tariff >> 1) & 1);
      return double(tariff + 1);
    }
  }
  return std::nullopt;
}

double TUnit::SizeAt(double f, double kiloFrom) const {
  switch (Kind) {
    case Fixed: return Size;
    case KiloPower: return f >= kiloFrom ? 1000.0 : 1.0;
    case PrimaryEnergy: {
      static const double thresholds[] = {-1, 10, 100, 1000, 10000, 100000};
      int n = 0;
      for (int i = 0; i < 6; ++i)
        if (f >= thresholds[i]) n = i;
      return 10.0 * std::pow(10.0, n);  // 0.01 kWh at n = 0
    }
  }
  return 1;
}

std::optional<TUnit> UnitNamed(const std::string& name) {
  struct TRow {
    const char* Name;
    const char* Base;
    decltype(TUnit::Fixed) Kind;
    double Size;
  };
  static const TRow rows[] = {
      {"", "", TUnit::Fixed, 1},
      {"V", "V", TUnit::Fixed, 1},
      {"A", "A", TUnit::Fixed, 1},
      {"Hz", "Hz", TUnit::Fixed, 1},
      {"%", "%", TUnit::Fixed, 1},
      {"deg", "deg", TUnit::Fixed, 1},
      {"W", "W", TUnit::Fixed, 1},
      {"kW", "W", TUnit::Fixed, 1000},
      {"var", "var", TUnit::Fixed, 1},
      {"kvar", "var", TUnit::Fixed, 1000},
      {"VA", "VA", TUnit::Fixed, 1},
      {"kVA", "VA", TUnit::Fixed, 1000},
      {"Wh", "Wh", TUnit::Fixed, 1},
      {"kWh", "Wh", TUnit::Fixed, 1000},
      {"varh", "varh", TUnit::Fixed, 1},
      {"kvarh", "varh", TUnit::Fixed, 1000},
      {"VAh", "VAh", TUnit::Fixed, 1},
      {"kVAh", "VAh", TUnit::Fixed, 1000},
      {"s", "s", TUnit::Fixed, 1},
      {"min", "s", TUnit::Fixed, 60},
      {"h", "s", TUnit::Fixed, 3600},
      {"W|kW", "W", TUnit::KiloPower, 1},
      {"var|kvar", "var", TUnit::KiloPower, 1},
      {"VA|kVA", "VA", TUnit::KiloPower, 1},
      {"kWh|MWh", "Wh", TUnit::PrimaryEnergy, 1},
      {"kvarh|Mvarh", "varh", TUnit::PrimaryEnergy, 1},
      {"kVAh|MVAh", "VAh", TUnit::PrimaryEnergy, 1},
  };
  for (const TRow& r : rows)
    if (name == r.Name) return TUnit{r.Name, r.Base, r.Kind, r.Size};
  return std::nullopt;
}

}  // namespace sim
