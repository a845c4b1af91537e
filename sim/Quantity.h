#pragma once
// The electrical quantities behind the registers: a register's name says what it measures, and one small
// model of a loaded three-phase installation gives every device plausible values that move with time.
#include <optional>
#include <string>

namespace sim {

enum class TQuantityKind {
  Static,  // no measurement: the profile's value, or what was written
  PhaseVoltage, LineVoltage, Current, Frequency,
  Power, PowerSign, PowerFactor, PowerFactorSign, Demand,
  AngleVV, AngleUU, AngleII, AngleVI,
  ThdVoltage, ThdCurrent, HarmonicVoltage, HarmonicCurrent,
  Energy, RunHours, RunSeconds, PulseChannel, PulseCounter,
};

struct TQuantity {
  TQuantityKind Kind = TQuantityKind::Static;
  char Which = 'P';      // P, Q, S (powers, demands); a, r, s (energies)
  int Phase = 0;         // 0 total, 1-3 a phase, 4 the neutral (current)
  int Other = 0;         // second phase of an angle, harmonic order, pulse channel
  int Direction = 1;     // energies: +1 imported, -1 exported
  int Tariff = 0;        // 0 all tariffs
  bool Magnitude = false;  // "*P": the magnitude, the sign lives in its own register
  bool Partial = false;    // "Part" counters, reset some time ago
  bool Secondary = false;  // "(sec)" energies on the transformers' secondary side
  bool Peak = false;       // PMD rather than MD
};

// What a register name measures (names of the register maps: "V1", "*P2", "Ea+ T1", "H I3 r15" ...).
TQuantity ParseQuantity(const std::string& name);

// The state of one measuring part at a moment.
struct TLiveState {
  double Seconds = 0;   // simulated time since the simulator started
  int Wiring = 0x43;    // connection code: 0x11 1n-1E, 0x31, 0x41, 0x32, 0x33, 0x43
  double Load = 1.0;    // scales the currents, so that devices differ
};

// The value in base units (V, A, Hz, kW, kvar, kVA, Wh, varh, h, s, %, degrees, pulses), or nothing when the
// quantity is not available with this wiring. Static quantities give nothing too (the caller knows their value).
std::optional<double> Evaluate(const TQuantity& q, const TLiveState& state);

}  // namespace sim
