// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The measured values of a device as the view page presents them: which variables are measurements, their units,
// and the scaling of primary energies and powers by the transformer ratios. Shared by the view page and vekcfg-cli.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TDevice;

// Unit of a power ("var", "VA" or "W") and of an energy ("varh", "VAh" or "Wh") by the variable's name.
const char* PowerUnitOf(const std::string& name);
const char* EnergyUnitOf(const std::string& name);
// Primary energy scaling: from the product of the ratios f, the prefix ("k" or "M") and the decimals of the counters.
void EnergyScale(double f, std::string* prefix, int* decimals);

// The product of the transformer ratios and whether it can be used; a legacy meter without ratios measures directly.
bool DeviceScaling(const TDevice& device, double* f);
// "k" when the device's powers are in kilo units (its ratios reach the model's threshold), else "".
std::string PowerPrefix(const TDevice& device);

// A pulse counter of the twelve-channel module: the pulses times the weight, in the counter's unit ("kWh", "m³"),
// or the pulses themselves ("pulses", unit code 0). Nothing for a unit code outside 0-5 or a weight code outside 0-6.
struct TCounterReading {
  double Number = 0;
  int Decimals = 0;
  std::string Unit;
};
inline constexpr const char* kPulsesUnit = "pulses";
std::optional<TCounterReading> CounterReading(int64_t pulses, int64_t unit, int64_t weight);
// The reading of the device's counter of that name ("Counter 3") from its count, "Unit 3" and "Weight 3"; nothing
// unless all three are valid.
std::optional<TCounterReading> DeviceCounterReading(const TDevice& device, const std::string& counter);
// The unit of a Tarn meter's pulse input by its "Pulse unit" code; null outside 0-22.
const char* PulseUnitOf(int64_t code);

struct TMeasuredValue {
  std::string Name;  // the register map's name ("V1", "Ea+ T1", "THD I2")
  std::string Unit;  // empty for plain numbers (power factors, counters)
  bool Valid = false;
  double Number = 0;  // in Unit; meaningless when not valid
  int Decimals = 0;   // as the view shows it
};

// The device's measurements (the polled values that are not settings), in register-map order, with the view page's
// units and scaling: primary energies in kWh or MWh after the ratios, powers in W or kW, run hours in hours, pulse
// counters in their units. The settings that give a counter its unit and weight are not measurements.
std::vector<TMeasuredValue> MeasuredValues(const TDevice& device);
