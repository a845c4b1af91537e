// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The electrical quantities behind the registers: a register's name says what it measures, and one model of a
// loaded three-phase installation gives every device values that agree with each other as physics wants them to:
// per phase S = V x I, P = S cos(phi), Q = S sin(phi), totals are sums, energies are the integrals of the powers.
// Quantities come out in SI units on the primary side of the transformers; the profile says in which unit and
// scale each register holds them.
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class TQuantityKind {
  Static,  // no measurement: the profile's value, or what was written
  PhaseVoltage,
  LineVoltage,
  Current,
  Frequency,
  Power,
  PowerSign,
  PowerFactor,
  PowerFactorSign,
  Demand,
  Distortion,
  AngleVV,
  AngleUU,
  AngleII,
  AngleVI,
  ThdVoltage,
  ThdCurrent,
  HarmonicVoltage,
  HarmonicCurrent,
  Energy,
  RunHours,
  RunSeconds,
  PulseChannel,
  PulseCounter,
  ActiveTariff,
};

struct TQuantity {
  TQuantityKind Kind = TQuantityKind::Static;
  char Which = 'P';   // P, Q, S (powers, demands); a, r, s (energies)
  int Phase = 0;      // 0 total, 1-3 a phase, 4 the neutral (current)
  int Other = 0;      // second phase of an angle, harmonic order, pulse channel, tariff bits (12, 34; 0 the number)
  int Direction = 1;  // energies: +1 imported, -1 exported
  int Tariff = 0;     // 0 all tariffs
  bool Magnitude = false;  // "*P": the magnitude, the sign lives in its own register
  bool Partial = false;    // "Part" counters, reset some time ago
  bool Secondary = false;  // "(sec)" energies on the transformers' secondary side
  bool Peak = false;       // PMD rather than MD
};

// What a register name measures (names of the register maps: "V1", "*P2", "Ea+ T1", "H I3 r15" ...).
TQuantity ParseQuantity(const std::string& name);

// The SI unit Evaluate gives for the quantity: "V", "A", "Hz", "W", "var", "VA", "Wh", "varh", "VAh", "s", "%",
// "deg", or "" for plain numbers (power factors, signs, tariffs, pulses, a pulse input's own unit).
std::string BaseUnitOf(const TQuantity& q);

// From this moment of simulated time on, this tariff (1-4) counts.
struct TTariffSpan {
  double From = 0;
  int Tariff = 1;
};

// The state of one measuring part at a moment.
struct TLiveState {
  double Seconds = 0;          // simulated time since the simulator started
  int Wiring = 0x43;           // connection code: 0x11 1n-1E, 0x31, 0x41, 0x32, 0x33, 0x43
  double Load = 1.0;           // scales the currents, so that devices differ
  double Kta = 1, Ktv = 1;     // the meter's transformer ratios: primary = terminal value x ratio
  double DemandSeconds = 900;  // integration time of the demands
  int Tariffs = 2;             // how many tariffs the device counts (0: none)
  const std::vector<TTariffSpan>* TariffHistory = nullptr;  // none: tariff 1 all the time
  // Installation faults: the meter is wired so, and measures what that wiring gives.
  int ReversedCt = 0;          // bit k - 1: phase k's current transformer is the wrong way round
  bool SwappedPhases = false;  // L2 and L3 exchanged at the meter: the sequence is L1-L3-L2
  double Voltage = 1.0;        // the supply's voltage against its usual one
};

// The value in SI units (see BaseUnitOf), or nothing when the quantity is not available with this wiring.
// Static quantities give nothing too (the caller knows their value).
std::optional<double> Evaluate(const TQuantity& q, const TLiveState& state);

// Register units: how many SI units one unit of the register is. Fixed units ("V", "kWh", "min", ...) and
// the units of a meter with transformers, which follow its ratio product f = KTA x KTV:
//   "W|kW", "var|kvar", "VA|kVA": W below the kilo threshold, kW from it;
//   "kWh|MWh", "kvarh|Mvarh", "kVAh|MVAh": counts of 0.01 kWh, 0.1 kWh, 1 kWh, 0.01 MWh, 0.1 MWh, 1 MWh as f
//   reaches 10, 100, 1000, 10000 and 100000.
struct TUnit {
  std::string Name;
  std::string Base;  // the SI unit it measures
  enum { Fixed, KiloPower, PrimaryEnergy } Kind = Fixed;
  double Size = 1;  // Fixed: SI units per register unit
  // SI units per register unit for a meter with ratio product f and kilo threshold kiloFrom.
  double SizeAt(double f, double kiloFrom) const;
};
// Nothing for an unknown unit name.
std::optional<TUnit> UnitNamed(const std::string& name);

}  // namespace sim
