#include "sim/Quantity.h"

#include <cmath>
#include <regex>

namespace sim {
namespace {

constexpr double kPi = 3.14159265358979323846;

int Digit(const std::ssub_match& m, int def = 0) { return m.matched ? std::stoi(m.str()) : def; }

}  // namespace

TQuantity ParseQuantity(const std::string& fullName) {
  static const std::regex phaseV(R"(^V([123])$)"), lineV(R"(^U(12|23|31)$)"), current(R"(^I([123n])$)"),
      power(R"(^([PQS])([123])?$)"), powerSign(R"(^([PQ])([123])?±$)"), pf(R"(^PF([123])?$)"),
      pfSign(R"(^PF([123])?±$)"), demand(R"(^(P?MD|PD)(?: ([PQS]))?(?: T([1-4]))?$)"),
      angleVV(R"(^Phi V([123])V([123])$)"), angleUU(R"(^Phi U\d\dU\d\d$)"), angleII(R"(^Phi I([123])I([123])$)"),
      angleVI(R"(^Phi V([123])I[123]$)"), thd(R"(^THD ([VI])([123])$)"), harmonic(R"(^H ([VI])([123]) r(\d+)$)"),
      energy(R"(^E([ars])([123])?([+-])?(?: T([1-4]))?( Part)?( \(sec\))?$)"), runHours(R"(^Run hours(?: T([1-4]))?$)"),
      counter(R"(^Counter (\d+)$)");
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
  }
  return q;
}

namespace {

// One instant of the installation: per phase voltage, current and the angle between them.
struct TPhases {
  double V[4] = {0, 0, 0, 0};
  double I[4] = {0, 0, 0, 0};
  double Phi[4] = {0, 0, 0, 0};  // degrees; negative = capacitive
  bool Neutral = true;
  bool Single = false;
  double P(int k) const { return V[k] * I[k] * std::cos(Phi[k] * kPi / 180) / 1000; }
  double Q(int k) const { return V[k] * I[k] * std::sin(Phi[k] * kPi / 180) / 1000; }
  double S(int k) const { return V[k] * I[k] / 1000; }
  double Of(char which, int k) const { return which == 'P' ? P(k) : which == 'Q' ? Q(k) : S(k); }
  double Total(char which) const { return Of(which, 1) + Of(which, 2) + Of(which, 3); }
};

// steady = true leaves out the slow swings, so that energies grow steadily.
TPhases PhasesAt(const TLiveState& s, bool steady) {
  static const double baseV[4] = {0, 230.4, 229.1, 231.2}, baseI[4] = {0, 5.2, 4.6, 3.9},
                      basePhi[4] = {0, 25.8, 18.2, -14.5};
  TPhases p;
  p.Neutral = s.Wiring == 0x11 || s.Wiring == 0x41 || s.Wiring == 0x43;
  p.Single = s.Wiring == 0x11;
  for (int k = 1; k <= 3; ++k) {
    const double swing = steady ? 0 : 1;
    p.V[k] = baseV[k] + swing * 0.8 * std::sin(2 * kPi * s.Seconds / 37 + k);
    p.I[k] = s.Load * baseI[k] * (1 + swing * 0.12 * std::sin(2 * kPi * s.Seconds / 90 + 2 * k));
    p.Phi[k] = basePhi[k];
    if (p.Single && k > 1) p.I[k] = 0;
  }
  return p;
}

double EnergyWh(const TQuantity& q, const TLiveState& s) {
  const TPhases p = PhasesAt(s, true);
  double rate = 0;  // W or var
  for (int k = 1; k <= 3; ++k) {
    if (q.Phase != 0 && q.Phase != k) continue;
    const double x = q.Which == 'a' ? p.P(k) : q.Which == 'r' ? p.Q(k) : p.S(k);
    if (q.Direction > 0 ? x > 0 : x < 0) rate += std::fabs(x) * 1000;
  }
  const double start = (q.Direction > 0 ? 1234567.0 : 2345.0) * s.Load * (q.Which == 'r' ? 0.4 : 1.0);
  double grown = rate * s.Seconds / 3600;
  double total = start + grown;
  if (q.Tariff == 1 || q.Tariff == 2) {
    const double share = q.Tariff == 1 ? 0.6 : 0.4;
    total = start * share + grown * share;
  } else if (q.Tariff > 2) {
    total = start * 0.01 * q.Tariff;
  }
  if (q.Partial) total = 1000 * s.Load + grown;
  if (q.Secondary) total /= 100;
  return total;
}

}  // namespace

std::optional<double> Evaluate(const TQuantity& q, const TLiveState& s) {
  using K = TQuantityKind;
  const TPhases p = PhasesAt(s, false);
  const bool perPhase = q.Phase >= 1 && q.Phase <= 3;
  const double t = s.Seconds;
  switch (q.Kind) {
    case K::Static: return std::nullopt;
    case K::PhaseVoltage:
      if (!p.Neutral) return std::nullopt;
      return p.V[q.Phase];
    case K::LineVoltage: {
      if (p.Single) return std::nullopt;
      const int a = q.Phase, b = a % 3 + 1;
      return std::sqrt(p.V[a] * p.V[a] + p.V[b] * p.V[b] + p.V[a] * p.V[b]);
    }
    case K::Current:
      if (q.Phase == 4) return p.Neutral ? std::optional<double>(std::fabs(p.I[1] - p.I[3]) * 0.8) : std::nullopt;
      return p.I[q.Phase];
    case K::Frequency: return 50 + 0.03 * std::sin(2 * kPi * t / 53);
    case K::Power: {
      if (perPhase && !p.Neutral) return std::nullopt;
      const double v = perPhase ? p.Of(q.Which, q.Phase) : p.Total(q.Which);
      return q.Magnitude ? std::fabs(v) : v;
    }
    case K::PowerSign: {
      if (perPhase && !p.Neutral) return std::nullopt;
      return (perPhase ? p.Of(q.Which, q.Phase) : p.Total(q.Which)) < 0 ? 1.0 : 0.0;
    }
    case K::PowerFactor:
      if (perPhase) return p.Neutral ? std::optional<double>(std::fabs(std::cos(p.Phi[q.Phase] * kPi / 180))) : std::nullopt;
      return p.Total('S') > 0 ? p.Total('P') / p.Total('S') : 1.0;
    case K::PowerFactorSign:
      if (perPhase && !p.Neutral) return std::nullopt;
      return (perPhase ? p.Q(q.Phase) : p.Total('Q')) < 0 ? 2.0 : 1.0;
    case K::Demand: {
      const TPhases steady = PhasesAt(s, true);
      return steady.Total(q.Which) * (q.Peak ? 1.18 : 1.0) * (q.Tariff == 2 ? 0.9 : 1.0);
    }
    case K::AngleVV:
    case K::AngleUU:
      if (q.Kind == K::AngleVV && !p.Neutral) return std::nullopt;
      return 120.0;
    case K::AngleII: return 120.0 + p.Phi[q.Other] - p.Phi[q.Phase];
    case K::AngleVI:
      if (!p.Neutral) return std::nullopt;
      return p.Phi[q.Phase];
    case K::ThdVoltage: return 2.4 + 0.3 * std::sin(2 * kPi * t / 61 + q.Phase);
    case K::ThdCurrent: return 9.5 + 1.5 * std::sin(2 * kPi * t / 71 + q.Phase);
    case K::HarmonicVoltage: return 3.6 / q.Other + 0.1 * q.Phase;
    case K::HarmonicCurrent: return 28.0 / q.Other + 0.2 * q.Phase;
    case K::Energy: return EnergyWh(q, s);
    case K::RunHours: return (8760 * s.Load + t / 3600) * (q.Tariff == 0 ? 1.0 : q.Tariff == 1 ? 0.6 : 0.4);
    case K::RunSeconds: return 8760 * 3600 * s.Load + t;
    case K::PulseChannel: return 10000.0 * q.Other + t * q.Other / 10;
    case K::PulseCounter: return 500 + t / 5;
  }
  return std::nullopt;
}

}  // namespace sim
