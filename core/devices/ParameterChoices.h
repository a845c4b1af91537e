// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The lists the configuration panels offer for a parameter, beside the rules of which parameters a model has
// (ConfigurationRules.h): the code the device keeps for each choice and what is shown for it, in the order shown.
// A caption with a key is translated by the panel (its texts section, the key, the English caption as default); one
// without is shown as it is (a unit). The view shows a counter in the same units and weights (Measures.h).
#include <cstddef>
#include <cstdint>

#include "core/devices/Device.h"
#include "core/devices/Models.h"

struct TParameterChoice {
  int64_t Code;
  const char* Key;  // null: the caption is shown as it is
  const char* Caption;
};

// A choice that stands for a number (a weight, a time, a current): its code and the number shown.
struct TNumberChoice {
  int64_t Code;
  double Value;
};

// A wiring connection: the model's bit that offers it (TModelSpec::Connections), the wiring it is, and its code in
// a legacy device's "Connection" (the position TLegacyDevice::ConnectionFromIndex reads).
struct TConnectionChoice {
  TConnectionBit Bit;
  int32_t Wiring;
  int64_t LegacyCode;
  const char* Key;
  const char* Caption;
};
// A modern device keeps the wiring in the high byte of its "Connection" (the row's mask 0xFF00).
inline constexpr int64_t ModernConnectionCode(int32_t wiring) { return int64_t{wiring} << 8; }

inline constexpr TConnectionChoice kConnectionChoices[] = {
    {cn1n1E, kConn1n1E, 3, "Connection1n-1E", "Single phase 1n-1E"},
    {cn31E, kConn31E, 5, "Connection3-1E", "Three-phase w/o neutral 3-1E"},
    {cn3n1E, kConn3n1E, 4, "Connection3n-1E", "Three-phase with neutral 3n-1E"},
    {cn32E, kConn32E, 2, "Connection3-2E", "Three-phase w/o neutral 3-2E"},
    {cn33E, kConn33E, 1, "Connection3-3E", "Three-phase w/o neutral 3-3E"},
    {cn3n3E, kConn3n3E, 0, "Connection3n-3E", "Three-phase with neutral 3n-3E"},
};

// Pulse outputs: what the pulses count ("PulseOut measure" of a modern device, "Pulse measure" of a legacy one).
inline constexpr TParameterChoice kModernPulseOutputMeasures[] = {{1, "PulseOutputMeasureEa", "Active energy"},
                                                                  {4, "PulseOutputMeasureEr", "Reactive energy"}};
inline constexpr TParameterChoice kLegacyPulseOutputMeasures[] = {{0, "PulseOutputMeasureEa", "Active energy"},
                                                                  {1, "PulseOutputMeasureEr", "Reactive energy"}};
// A modern pulse output's weight in kWh a pulse, kept in Wh; its pulse length in ms, kept as it is.
inline constexpr TNumberChoice kModernPulseOutputWeights[] = {{1, 0.001}, {10, 0.01},  {100, 0.1},
                                                              {1000, 1},  {10000, 10}, {100000, 100}};
inline constexpr TNumberChoice kModernPulseOutputDurations[] = {{50, 50},   {100, 100}, {200, 200},
                                                                {300, 300}, {400, 400}, {500, 500}};

// A modern meter's external input (bit i of TModelSpec::ExternalInputs offers the i-th): tariff selection, or a
// pulse input ("Ext input Cfg" bit kExternalInputPulse) that counts in a pulse unit.
inline constexpr int64_t kExternalInputPulse = 64;
inline constexpr TParameterChoice kExternalInputs[] = {
    {0, "ExternalInputTariff", "Tariff selection"}, {kExternalInputPulse, "ExternalInputPulse", "Measurement pulse"}};
inline constexpr TParameterChoice kPulseUnits[] = {
    {0, nullptr, "Wh"},    {1, nullptr, "kWh"},  {2, nullptr, "MWh"},  {3, nullptr, "varh"},  {4, nullptr, "kvarh"},
    {5, nullptr, "Mvarh"}, {6, nullptr, "VAh"},  {7, nullptr, "kVAh"}, {8, nullptr, "MVAh"},  {9, nullptr, "m³"},
    {10, nullptr, "km³"},  {11, nullptr, "Mm³"}, {12, nullptr, "Nm³"}, {13, nullptr, "kNm³"}, {14, nullptr, "MNm³"},
    {15, nullptr, "J"},    {16, nullptr, "kJ"},  {17, nullptr, "MJ"},  {18, nullptr, "cal"},  {19, nullptr, "kcal"},
    {20, nullptr, "g"},    {21, nullptr, "kg"},  {22, nullptr, "T"},
};

// The maximum current of a meter with built-in transformers, kept in "KTA" as the ratio to a 5 A secondary.
inline constexpr int kCtSecondaryAmperes = 5;
inline constexpr TNumberChoice kMaxCurrents[] = {{630 / kCtSecondaryAmperes, 630},
                                                 {1600 / kCtSecondaryAmperes, 1600},
                                                 {3200 / kCtSecondaryAmperes, 3200},
                                                 {6300 / kCtSecondaryAmperes, 6300}};

// The pulse counters of the twelve-channel module: "Unit n" (code 0 counts plain pulses, without a weight),
// "Weight n" in the counter's unit a pulse, "Off time n" in ms.
inline constexpr TParameterChoice kCounterUnits[] = {{0, nullptr, "(pulses)"}, {1, nullptr, "kWh"},
                                                     {2, nullptr, "kvarh"},    {3, nullptr, "kVAh"},
                                                     {4, nullptr, "m³"},       {5, nullptr, "Nm³"}};
inline constexpr TNumberChoice kCounterWeights[] = {{0, 0.001}, {1, 0.01}, {2, 0.1}, {3, 1},
                                                    {4, 10},    {5, 100},  {6, 1000}};
inline constexpr TNumberChoice kCounterOffTimes[] = {{0, 5},  {1, 10},  {2, 20},  {3, 40},
                                                     {4, 50}, {5, 100}, {6, 200}, {7, 300}};

// The choice of that code in a list, or null.
template <class TChoice, size_t N>
constexpr const TChoice* FindChoice(const TChoice (&choices)[N], int64_t code) {
  for (const TChoice& c : choices)
    if (c.Code == code) return &c;
  return nullptr;
}
