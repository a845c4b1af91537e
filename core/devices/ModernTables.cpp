// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/devices/ModernTables.h"

// The register maps of the modern family, one table per device class, in polling order.
// A block starts at the entry with a non-zero BlockCount and covers that many entries (bits for
// discrete inputs). Gap entries ("-") are read and ignored so that one request spans a run of
// registers. Every entry repeats its block's access and poll settings, so that a member written
// alone carries the right function code.
// Blocks that several classes share are written once, as fragments; a table joins its fragments in polling order.
// A fragment may also be part of a block: the entry that opens a block always counts all of its entries.

namespace {

// Models without these registers answer with exception 1 or 2; their entries then stay not valid.
constexpr uint8_t kHoldingTolerant = acHolding | acReadTolerant;
// Only the Tarn 3ph secondary energy block at input 0x509E uses it. All 14 entries of that block
// carry it, its two gaps included, which follows the rule that members repeat their block's
// access. The holding form covers "Ext input Cfg", the secondary partial counters and the pulse
// input blocks of both Tarn maps.
constexpr uint8_t kInputTolerant = acInput | acReadTolerant;

// Only the 0x7400 pulse input blocks of the Tarn 3ph and 1ph maps use it, and each of the three
// entries in those blocks carries it, so a pulse entry written alone keeps both groups.
constexpr int32_t kPgEnergyConfig = pgEnergy | pgConfig;    // pulse input: energy view and settings
// Every active tariff entry in all five maps uses it: the single bit of the Tarn maps and Vela Nx
// basic, and both bits of Vela Nx standard. The Vela Nx fragments differ from the Tarn one only in
// period, 5 against 0.
constexpr int32_t kPgInstantEnergy = pgInstant | pgEnergy;  // active tariff: both measurement views

// clang-format off
// Columns: name, kind, decimals, scale, access, register, type, block count, period, poll mask,
// fast period, post-write delay, flags.

// ---- Blocks shared by several maps ----

// Settings of every modern meter.
constexpr auto kWiringRatiosThreshold = std::to_array<TVariableSpec>({
  // holding 0x5000, wiring, transformer ratios, demand integration time
  {"Connection",        vkUInt, 0, 1.0,   acHolding,        0x5000, rtU16,     5,  0, pgAll,            1, 0, vfSaved},
  {"*KTA",              vkUInt, 0, 1.0,   acHolding,        0x5001, rtU16,     0,  0, pgAll,            1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x5002, rtGap(2),  0,  0, pgAll,            1, 0, 0},
  {"*KTV",              vkReal, 0, 0.01,  acHolding,        0x5004, rtU16,     0,  0, pgAll,            1, 0, 0},
  {"MD calc settings",  vkUInt, 0, 1.0,   acHolding,        0x5005, rtU32,     0,  0, pgAll,            1, 0, vfSaved},
  // not read: the ratios in use, derived from *KTA and *KTV
  {"KTA",               vkUInt, 0, 1.0,   0,                0,      rtVirtual, 0,  0, 0,                0, 0, vfSaved},
  {"KTV",               vkReal, 0, 1.0,   0,                0,      rtVirtual, 0,  0, 0,                0, 0, vfSaved},
  // holding 0x50D8, run-hours threshold
  {"Run hours Thrsh",   vkReal, 2, 0.01,  acHolding,        0x50D8, rtU16,     1,  0, pgConfig,         1, 0, vfSaved},
});

// Three-phase currents and voltages.
constexpr auto kCurrentsVoltages = std::to_array<TVariableSpec>({
  // input 0x5000, currents
  {"I1",                vkReal, 3, 0.001, acInput,          0x5000, rtU32,     3,  0, pgInstant,        1, 0, 0},
  {"I2",                vkReal, 3, 0.001, acInput,          0x5002, rtU32,     0,  0, pgInstant,        1, 0, 0},
  {"I3",                vkReal, 3, 0.001, acInput,          0x5004, rtU32,     0,  0, pgInstant,        1, 0, 0},
  // input 0x501D, phase and line voltages
  {"V1",                vkReal, 1, 0.001, acInput,          0x501D, rtU32,     6,  0, pgInstant,        1, 0, 0},
  {"V2",                vkReal, 1, 0.001, acInput,          0x501F, rtU32,     0,  0, pgInstant,        1, 0, 0},
  {"V3",                vkReal, 1, 0.001, acInput,          0x5021, rtU32,     0,  0, pgInstant,        1, 0, 0},
  {"U12",               vkReal, 1, 0.001, acInput,          0x5023, rtU32,     0,  0, pgInstant,        1, 0, 0},
  {"U23",               vkReal, 1, 0.001, acInput,          0x5025, rtU32,     0,  0, pgInstant,        1, 0, 0},
  {"U31",               vkReal, 1, 0.001, acInput,          0x5027, rtU32,     0,  0, pgInstant,        1, 0, 0},
});

// Inside the 0x5039 block of the Tarn maps, after the frequency: powers and power factor.
constexpr auto kTarnPowers = std::to_array<TVariableSpec>({
  {"P",                 vkReal, 2, 0.01,  acInput,          0x503A, rtSM32,    0,  0, pgInstant,        1, 0, 0},
  {"Q",                 vkReal, 2, 0.01,  acInput,          0x503C, rtSM32,    0,  0, pgInstant,        1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x503E, rtGap(2),  0,  0, pgInstant,        1, 0, 0},
  {"S",                 vkReal, 2, 0.01,  acInput,          0x5040, rtSM32,    0,  0, pgInstant,        1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5042, rtGap(2),  0,  0, pgInstant,        1, 0, 0},
  {"PF",                vkReal, 3, 0.001, acInput,          0x5044, rtU16,     0,  0, pgInstant,        1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5045, rtGap(1),  0,  0, pgInstant,        1, 0, 0},
  {"PF±",               vkUInt, 0, 1.0,   acInput,          0x5046, rtU16,     0,  0, pgInstant,        1, 0, 0},
  {"P1",                vkReal, 2, 0.01,  acInput,          0x5047, rtSM32,    0,  0, pgInstant,        1, 0, 0},
  {"P2",                vkReal, 2, 0.01,  acInput,          0x5049, rtSM32,    0,  0, pgInstant,        1, 0, 0},
  {"P3",                vkReal, 2, 0.01,  acInput,          0x504B, rtSM32,    0,  0, pgInstant,        1, 0, 0},
  {"Q1",                vkReal, 2, 0.01,  acInput,          0x504D, rtSM32,    0,  0, pgInstant,        1, 0, 0},
  {"Q2",                vkReal, 2, 0.01,  acInput,          0x504F, rtSM32,    0,  0, pgInstant,        1, 0, 0},
  {"Q3",                vkReal, 2, 0.01,  acInput,          0x5051, rtSM32,    0,  0, pgInstant,        1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5053, rtGap(6),  0,  0, pgInstant,        1, 0, 0},
  {"S1",                vkReal, 2, 0.01,  acInput,          0x5059, rtU32,     0,  0, pgInstant,        1, 0, 0},
});

// Phase power factors.
constexpr auto kPowerFactors = std::to_array<TVariableSpec>({
  // input 0x5065, power factors
  {"PF1",               vkReal, 3, 0.001, acInput,          0x5065, rtSM16,    7,  0, pgInstant,        1, 0, 0},
  {"PF2",               vkReal, 3, 0.001, acInput,          0x5066, rtSM16,    0,  0, pgInstant,        1, 0, 0},
  {"PF3",               vkReal, 3, 0.001, acInput,          0x5067, rtSM16,    0,  0, pgInstant,        1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5068, rtGap(3),  0,  0, pgInstant,        1, 0, 0},
  {"PF1±",              vkUInt, 0, 1.0,   acInput,          0x506B, rtU16,     0,  0, pgInstant,        1, 0, 0},
  {"PF2±",              vkUInt, 0, 1.0,   acInput,          0x506C, rtU16,     0,  0, pgInstant,        1, 0, 0},
  {"PF3±",              vkUInt, 0, 1.0,   acInput,          0x506D, rtU16,     0,  0, pgInstant,        1, 0, 0},
});

// Tarn 3ph and 1ph: register table selector and external input.
constexpr auto kTarnSelectorExtInput = std::to_array<TVariableSpec>({
  // holding 0x0000, register table selector
  {"Modbus table",      vkUInt, 0, 1.0,   acHolding,        0x0000, rtU16,     1,  5, 0,                0, 0, 0},
  // holding 0x1001, external input mode
  {"Ext input Cfg",     vkUInt, 0, 1.0,   kHoldingTolerant, 0x1001, rtU16,     1,  0, pgAll,            1, 0, vfSaved},
});

// Tarn 3ph and 1ph: demand and run hours.
constexpr auto kTarnDemandsRunHours = std::to_array<TVariableSpec>({
  // holding 0x509C, demand
  {"MD",                vkReal, 2, 0.01,  acHolding,        0x509C, rtU32,     2,  0, pgInstant,        1, 0, 0},
  {"PMD",               vkReal, 2, 0.01,  acHolding,        0x509E, rtU32,     0,  0, pgInstant,        1, 0, 0},
  // holding 0x50C0, peak demand per tariff
  {"PMD T1",            vkReal, 2, 0.01,  acHolding,        0x50C0, rtU32,     3,  0, pgInstant,        1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x50C2, rtGap(4),  0,  0, pgInstant,        1, 0, 0},
  {"PMD T2",            vkReal, 2, 0.01,  acHolding,        0x50C6, rtU32,     0,  0, pgInstant,        1, 0, 0},
  // holding 0x50D9, run hours
  {"Run hours",         vkUInt, 0, 1.0,   acHolding,        0x50D9, rtU32,     3,  0, pgInstant,        1, 0, 0},
  {"Run hours T1",      vkUInt, 0, 1.0,   acHolding,        0x50DB, rtU32,     0,  0, pgInstant,        1, 0, 0},
  {"Run hours T2",      vkUInt, 0, 1.0,   acHolding,        0x50DD, rtU32,     0,  0, pgInstant,        1, 0, 0},
});

// Tarn 3ph and 1ph: energy counters.
constexpr auto kTarnEnergies = std::to_array<TVariableSpec>({
  // input 0x5070, energy counters, total and per tariff
  {"Ea+",               vkUInt, 0, 1.0,   acInput,          0x5070, rtU32,     14, 0, pgEnergy,         1, 0, 0},
  {"Ea-",               vkUInt, 0, 1.0,   acInput,          0x5072, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5074, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"Er+",               vkUInt, 0, 1.0,   acInput,          0x5076, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"Er-",               vkUInt, 0, 1.0,   acInput,          0x5078, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x507A, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"Ea+ T1",            vkUInt, 0, 1.0,   acInput,          0x507C, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"Ea- T1",            vkUInt, 0, 1.0,   acInput,          0x507E, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"Er+ T1",            vkUInt, 0, 1.0,   acInput,          0x5080, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"Er- T1",            vkUInt, 0, 1.0,   acInput,          0x5082, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"Ea+ T2",            vkUInt, 0, 1.0,   acInput,          0x5084, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"Ea- T2",            vkUInt, 0, 1.0,   acInput,          0x5086, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"Er+ T2",            vkUInt, 0, 1.0,   acInput,          0x5088, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"Er- T2",            vkUInt, 0, 1.0,   acInput,          0x508A, rtU32,     0,  0, pgEnergy,         1, 0, 0},
});

// Partial energy counters.
constexpr auto kPartialEnergies = std::to_array<TVariableSpec>({
  // holding 0x504E, partial energy counters
  {"Ea+ Part",          vkUInt, 0, 1.0,   acHolding,        0x504E, rtU32,     5,  0, pgEnergy,         1, 0, 0},
  {"Ea- Part",          vkUInt, 0, 1.0,   acHolding,        0x5050, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x5052, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"Er+ Part",          vkUInt, 0, 1.0,   acHolding,        0x5054, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"Er- Part",          vkUInt, 0, 1.0,   acHolding,        0x5056, rtU32,     0,  0, pgEnergy,         1, 0, 0},
});

// Active tariff of the Tarn maps.
constexpr auto kTarnActiveTariff = std::to_array<TVariableSpec>({
  // discrete inputs 0x1000, active tariff
  {"Active tariff 1/2", vkBool, 0, 1.0,   acDiscreteInputs, 0x1000, rtBit,     1,  0, kPgInstantEnergy, 1, 0, 0},
});

// Vela Nx: frequency, powers, power factor.
constexpr auto kVelaNxPowers = std::to_array<TVariableSpec>({
  // input 0x5039, frequency, powers, power factor
  {"f",                 vkReal, 2, 0.01,  acInput,          0x5039, rtU16,     19, 0, pgInstant,        1, 0, 0},
  {"P",                 vkReal, 2, 0.01,  acInput,          0x503A, rtSM32,    0,  0, pgInstant,        1, 0, 0},
  {"Q",                 vkReal, 2, 0.01,  acInput,          0x503C, rtSM32,    0,  0, pgInstant,        1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x503E, rtGap(2),  0,  0, pgInstant,        1, 0, 0},
  {"S",                 vkReal, 2, 0.01,  acInput,          0x5040, rtSM32,    0,  0, pgInstant,        1, 0, 0},
  {"PD",                vkReal, 2, 0.01,  acInput,          0x5042, rtSM32,    0,  0, pgInstant,        1, 0, 0},
  {"PF",                vkReal, 3, 0.001, acInput,          0x5044, rtSM16,    0,  0, pgInstant,        1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5045, rtGap(1),  0,  0, pgInstant,        1, 0, 0},
  {"PF±",               vkUInt, 0, 1.0,   acInput,          0x5046, rtU16,     0,  0, pgInstant,        1, 0, 0},
  {"P1",                vkReal, 2, 0.01,  acInput,          0x5047, rtSM32,    0,  0, pgInstant,        1, 0, 0},
  {"P2",                vkReal, 2, 0.01,  acInput,          0x5049, rtSM32,    0,  0, pgInstant,        1, 0, 0},
  {"P3",                vkReal, 2, 0.01,  acInput,          0x504B, rtSM32,    0,  0, pgInstant,        1, 0, 0},
  {"Q1",                vkReal, 2, 0.01,  acInput,          0x504D, rtSM32,    0,  0, pgInstant,        1, 0, 0},
  {"Q2",                vkReal, 2, 0.01,  acInput,          0x504F, rtSM32,    0,  0, pgInstant,        1, 0, 0},
  {"Q3",                vkReal, 2, 0.01,  acInput,          0x5051, rtSM32,    0,  0, pgInstant,        1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5053, rtGap(6),  0,  0, pgInstant,        1, 0, 0},
  {"S1",                vkReal, 2, 0.01,  acInput,          0x5059, rtU32,     0,  0, pgInstant,        1, 0, 0},
  {"S2",                vkReal, 2, 0.01,  acInput,          0x505B, rtU32,     0,  0, pgInstant,        1, 0, 0},
  {"S3",                vkReal, 2, 0.01,  acInput,          0x505D, rtU32,     0,  0, pgInstant,        1, 0, 0},
});

// Vela Nx: distortion.
constexpr auto kVelaNxDistortion = std::to_array<TVariableSpec>({
  // input 0x50E2, distortion
  {"THD I1",            vkReal, 1, 0.1,   acInput,          0x50E2, rtU16,     7,  0, pgThd,            1, 0, 0},
  {"THD I2",            vkReal, 1, 0.1,   acInput,          0x50E3, rtU16,     0,  0, pgThd,            1, 0, 0},
  {"THD I3",            vkReal, 1, 0.1,   acInput,          0x50E4, rtU16,     0,  0, pgThd,            1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x50E5, rtGap(1),  0,  0, pgThd,            1, 0, 0},
  {"THD V1",            vkReal, 1, 0.1,   acInput,          0x50E6, rtU16,     0,  0, pgThd,            1, 0, 0},
  {"THD V2",            vkReal, 1, 0.1,   acInput,          0x50E7, rtU16,     0,  0, pgThd,            1, 0, 0},
  {"THD V3",            vkReal, 1, 0.1,   acInput,          0x50E8, rtU16,     0,  0, pgThd,            1, 0, 0},
});

// ---- Tarn 3ph ----

// Start of the 0x5039 block (19 entries).
constexpr auto kTarn3phFrequency = std::to_array<TVariableSpec>({
  // input 0x5039, frequency, powers, power factor
  {"f",                 vkReal, 2, 0.01,  acInput,          0x5039, rtU16,     19, 0, pgInstant,        1, 0, 0},
});

// End of the 0x5039 block: phase apparent powers; phase angles.
constexpr auto kTarn3phApparentAngles = std::to_array<TVariableSpec>({
  {"S2",                vkReal, 2, 0.01,  acInput,          0x505B, rtU32,     0,  0, pgInstant,        1, 0, 0},
  {"S3",                vkReal, 2, 0.01,  acInput,          0x505D, rtU32,     0,  0, pgInstant,        1, 0, 0},
  // input 0x50F5, phase angles
  {"Phi V1V2",          vkReal, 1, 0.1,   acInput,          0x50F5, rtU16,     12, 0, pgInstant,        1, 0, 0},
  {"Phi V2V3",          vkReal, 1, 0.1,   acInput,          0x50F6, rtU16,     0,  0, pgInstant,        1, 0, 0},
  {"Phi V3V1",          vkReal, 1, 0.1,   acInput,          0x50F7, rtU16,     0,  0, pgInstant,        1, 0, 0},
  {"Phi U12U23",        vkReal, 1, 0.1,   acInput,          0x50F8, rtU16,     0,  0, pgInstant,        1, 0, 0},
  {"Phi U23U31",        vkReal, 1, 0.1,   acInput,          0x50F9, rtU16,     0,  0, pgInstant,        1, 0, 0},
  {"Phi U31U12",        vkReal, 1, 0.1,   acInput,          0x50FA, rtU16,     0,  0, pgInstant,        1, 0, 0},
  {"Phi I1I2",          vkReal, 1, 0.1,   acInput,          0x50FB, rtU16,     0,  0, pgInstant,        1, 0, 0},
  {"Phi I2I3",          vkReal, 1, 0.1,   acInput,          0x50FC, rtU16,     0,  0, pgInstant,        1, 0, 0},
  {"Phi I3I1",          vkReal, 1, 0.1,   acInput,          0x50FD, rtU16,     0,  0, pgInstant,        1, 0, 0},
  {"Phi V1I1",          vkReal, 1, 0.1,   acInput,          0x50FE, rtU16,     0,  0, pgInstant,        1, 0, 0},
  {"Phi V2I2",          vkReal, 1, 0.1,   acInput,          0x50FF, rtU16,     0,  0, pgInstant,        1, 0, 0},
  {"Phi V3I3",          vkReal, 1, 0.1,   acInput,          0x5100, rtU16,     0,  0, pgInstant,        1, 0, 0},
});

// Secondary energies and pulse input.
constexpr auto kTarn3phSecondaryPulse = std::to_array<TVariableSpec>({
  // input 0x509E, secondary energies, absent on some models
  {"Ea+ (sec)",         vkReal, 2, 0.01,  kInputTolerant,   0x509E, rtU32,     14, 0, pgEnergy,         1, 0, 0},
  {"Ea- (sec)",         vkReal, 2, 0.01,  kInputTolerant,   0x50A0, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   kInputTolerant,   0x50A2, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"Er+ (sec)",         vkReal, 2, 0.01,  kInputTolerant,   0x50A4, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"Er- (sec)",         vkReal, 2, 0.01,  kInputTolerant,   0x50A6, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   kInputTolerant,   0x50A8, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"Ea+ T1 (sec)",      vkReal, 2, 0.01,  kInputTolerant,   0x50AA, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"Ea- T1 (sec)",      vkReal, 2, 0.01,  kInputTolerant,   0x50AC, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"Er+ T1 (sec)",      vkReal, 2, 0.01,  kInputTolerant,   0x50AE, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"Er- T1 (sec)",      vkReal, 2, 0.01,  kInputTolerant,   0x50B0, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"Ea+ T2 (sec)",      vkReal, 2, 0.01,  kInputTolerant,   0x50B2, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"Ea- T2 (sec)",      vkReal, 2, 0.01,  kInputTolerant,   0x50B4, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"Er+ T2 (sec)",      vkReal, 2, 0.01,  kInputTolerant,   0x50B6, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"Er- T2 (sec)",      vkReal, 2, 0.01,  kInputTolerant,   0x50B8, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  // holding 0x505C, secondary partial energies, absent on some models
  {"Ea+ Part (sec)",    vkReal, 2, 0.01,  kHoldingTolerant, 0x505C, rtU32,     5,  0, pgEnergy,         1, 0, 0},
  {"Ea- Part (sec)",    vkReal, 2, 0.01,  kHoldingTolerant, 0x505E, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   kHoldingTolerant, 0x5060, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"Er+ Part (sec)",    vkReal, 2, 0.01,  kHoldingTolerant, 0x5062, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"Er- Part (sec)",    vkReal, 2, 0.01,  kHoldingTolerant, 0x5064, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  // holding 0x7400, pulse input, absent on some models
  {"Pulse unit",        vkUInt, 0, 1.0,   kHoldingTolerant, 0x7400, rtU16,     3,  0, kPgEnergyConfig,  1, 0, 0},
  {"Pulse weight",      vkReal, 2, 0.01,  kHoldingTolerant, 0x7401, rtU16,     0,  0, kPgEnergyConfig,  1, 0, 0},
  {"Pulse counter",     vkReal, 2, 0.01,  kHoldingTolerant, 0x7402, rtU32,     0,  0, kPgEnergyConfig,  1, 0, 0},
});

// Tarn 3ph, 100 entries. The 0x5039 block is split over three fragments: "f" opens it with count
// 19, kTarnPowers adds 16 entries, and S2 and S3 at the head of kTarn3phApparentAngles close it,
// so it spans registers 0x5039 to 0x505E. Reordering or dropping any of those three fragments
// makes the count cover the wrong entries. KTA and KTV come after the five-entry 0x5000 holding
// block with count 0 and access 0, so they fall outside every block.
constexpr auto kTarn3phTable = ConcatSpecs(kTarnSelectorExtInput, kWiringRatiosThreshold, kCurrentsVoltages,
                                           kTarn3phFrequency, kTarnPowers, kTarn3phApparentAngles,
                                           kTarnDemandsRunHours, kTarnEnergies, kPartialEnergies,
                                           kTarn3phSecondaryPulse, kTarnActiveTariff);

// ---- Tarn 1ph ----

// Measurements.
constexpr auto kTarn1phMeasurements = std::to_array<TVariableSpec>({
  // input 0x5000, currents
  {"I1",                vkReal, 3, 0.001, acInput,          0x5000, rtU32,     1,  0, pgInstant,        1, 0, 0},
  // input 0x501D, phase and line voltages
  {"V1",                vkReal, 1, 0.001, acInput,          0x501D, rtU32,     1,  0, pgInstant,        1, 0, 0},
  // input 0x5039, frequency, powers, power factor
  {"f",                 vkReal, 2, 0.01,  acInput,          0x5039, rtU16,     1,  0, pgInstant,        1, 0, 0},
  // input 0x5047, powers
  {"P",                 vkReal, 2, 0.01,  acInput,          0x5047, rtSM32,    5,  0, pgInstant,        1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5049, rtGap(4),  0,  0, pgInstant,        1, 0, 0},
  {"Q",                 vkReal, 2, 0.01,  acInput,          0x504D, rtSM32,    0,  0, pgInstant,        1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x504F, rtGap(10), 0,  0, pgInstant,        1, 0, 0},
  {"S",                 vkReal, 2, 0.01,  acInput,          0x5059, rtU32,     0,  0, pgInstant,        1, 0, 0},
  // input 0x5065, power factors
  {"PF",                vkReal, 3, 0.001, acInput,          0x5065, rtSM16,    3,  0, pgInstant,        1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5066, rtGap(5),  0,  0, pgInstant,        1, 0, 0},
  {"PF±",               vkUInt, 0, 1.0,   acInput,          0x506B, rtU16,     0,  0, pgInstant,        1, 0, 0},
});

// Pulse input.
constexpr auto kTarn1phPulseInput = std::to_array<TVariableSpec>({
  // holding 0x7400, pulse input, absent on some models
  {"Pulse unit",        vkUInt, 0, 1.0,   kHoldingTolerant, 0x7400, rtU16,     3,  0, kPgEnergyConfig,  1, 0, 0},
  {"Pulse weight",      vkReal, 0, 0.01,  kHoldingTolerant, 0x7401, rtU16,     0,  0, kPgEnergyConfig,  1, 0, 0},
  {"Pulse counter",     vkReal, 0, 0.01,  kHoldingTolerant, 0x7402, rtU32,     0,  0, kPgEnergyConfig,  1, 0, 0},
});

// Tarn 1ph, 52 entries. It shares the selector, settings, demands, energies, partial counters and
// tariff with Tarn 3ph but has its own measurements: P, Q and S are read at 0x5047, 0x504D and
// 0x5059, where the three-phase maps read P1, Q1 and S1, and PF and PF± at 0x5065 and 0x506B,
// where they read PF1 and PF1±. Gaps of 4, 10 and 5 registers keep each of those runs in one
// request. TDeviceTarn1ph applies none of the Tarn 3ph wiring rules and only fills in Connection.
constexpr auto kTarn1phTable = ConcatSpecs(kTarnSelectorExtInput, kWiringRatiosThreshold, kTarn1phMeasurements,
                                           kTarnDemandsRunHours, kTarnEnergies, kPartialEnergies,
                                           kTarn1phPulseInput, kTarnActiveTariff);

// ---- Tarn R6X ----

// Register table selector.
constexpr auto kTarnR6XSelector = std::to_array<TVariableSpec>({
  // holding 0x0000, register table selector
  {"Modbus table",      vkUInt, 0, 1.0,   acHolding,        0x0000, rtU16,     1,  5, 0,                0, 0, 0},
});

// Pulse output.
constexpr auto kTarnR6XPulseOutput = std::to_array<TVariableSpec>({
  // holding 0x7600, pulse output
  {"PulseOut measure",  vkUInt, 0, 1.0,   acHolding,        0x7600, rtU16,     3,  0, pgConfig,         1, 0, 0},
  {"PulseOut weight",   vkUInt, 0, 1.0,   acHolding,        0x7601, rtU32,     0,  0, pgConfig,         1, 0, 0},
  {"PulseOut duration", vkUInt, 0, 1.0,   acHolding,        0x7603, rtU16,     0,  0, pgConfig,         1, 0, 0},
});

// Start of the 0x5039 block (17 entries).
constexpr auto kTarnR6XFrequency = std::to_array<TVariableSpec>({
  // input 0x5039, frequency, powers, power factor
  {"f",                 vkReal, 2, 0.01,  acInput,          0x5039, rtU16,     17, 0, pgInstant,        1, 0, 0},
});

// Demand, run hours and energy counters.
constexpr auto kTarnR6XDemandsEnergies = std::to_array<TVariableSpec>({
  // holding 0x509C, demand
  {"MD",                vkReal, 2, 0.01,  acHolding,        0x509C, rtU32,     1,  0, pgInstant,        1, 0, 0},
  // holding 0x50C0, peak demand per tariff
  {"PMD T1",            vkReal, 2, 0.01,  acHolding,        0x50C0, rtU32,     3,  0, pgInstant,        1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x50C2, rtGap(4),  0,  0, pgInstant,        1, 0, 0},
  {"PMD T2",            vkReal, 2, 0.01,  acHolding,        0x50C6, rtU32,     0,  0, pgInstant,        1, 0, 0},
  // holding 0x50D9, run hours
  {"Run hours",         vkUInt, 0, 1.0,   acHolding,        0x50D9, rtU32,     1,  0, pgInstant,        1, 0, 0},
  // input 0x5070, energy counters, total and per tariff; one placeholder per skipped counter
  {"Ea+",               vkUInt, 0, 1.0,   acInput,          0x5070, rtU32,     13, 0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5072, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5074, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"Er+",               vkUInt, 0, 1.0,   acInput,          0x5076, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5078, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x507A, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"Ea+ T1",            vkUInt, 0, 1.0,   acInput,          0x507C, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x507E, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"Er+ T1",            vkUInt, 0, 1.0,   acInput,          0x5080, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5082, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"Ea+ T2",            vkUInt, 0, 1.0,   acInput,          0x5084, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5086, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"Er+ T2",            vkUInt, 0, 1.0,   acInput,          0x5088, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  // holding 0x504E, partial energy counters; one placeholder per skipped counter
  {"Ea+ Part",          vkUInt, 0, 1.0,   acHolding,        0x504E, rtU32,     4,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x5050, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x5052, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"Er+ Part",          vkUInt, 0, 1.0,   acHolding,        0x5054, rtU32,     0,  0, pgEnergy,         1, 0, 0},
});

// Tarn R6X, 68 entries. It has the table selector but no external input entry, and its pulse
// output block at holding 0x7600 covers four registers because the weight is 32-bit. Its 0x5039
// block counts 17, "f" plus the 16 entries of kTarnPowers, so it ends at S1 and has no S2 or S3.
// TDeviceTarnR6X turns ratio derivation off, so UpdateDerived returns before it would set the KTA
// and KTV entries that kWiringRatiosThreshold brings in.
constexpr auto kTarnR6XTable = ConcatSpecs(kTarnR6XSelector, kWiringRatiosThreshold, kTarnR6XPulseOutput,
                                           kCurrentsVoltages, kTarnR6XFrequency, kTarnPowers, kPowerFactors,
                                           kTarnR6XDemandsEnergies, kTarnActiveTariff);

// ---- Vela Nx basic ----

// Demands, run hours and energy counters.
constexpr auto kVelaNxBasicDemandsEnergies = std::to_array<TVariableSpec>({
  // holding 0x509C, demand
  {"MD P",              vkReal, 2, 0.01,  acHolding,        0x509C, rtU32,     5,  0, pgInstant,        1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x509E, rtGap(2),  0,  0, pgInstant,        1, 0, 0},
  {"MD Q",              vkReal, 2, 0.01,  acHolding,        0x50A0, rtU32,     0,  0, pgInstant,        1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x50A2, rtGap(2),  0,  0, pgInstant,        1, 0, 0},
  {"MD S",              vkReal, 2, 0.01,  acHolding,        0x50A4, rtU32,     0,  0, pgInstant,        1, 0, 0},
  // holding 0x50C0, peak demand per tariff
  {"PMD P T1",          vkReal, 2, 0.01,  acHolding,        0x50C0, rtU32,     6,  0, pgInstant,        1, 0, 0},
  {"PMD Q T1",          vkReal, 2, 0.01,  acHolding,        0x50C2, rtU32,     0,  0, pgInstant,        1, 0, 0},
  {"PMD S T1",          vkReal, 2, 0.01,  acHolding,        0x50C4, rtU32,     0,  0, pgInstant,        1, 0, 0},
  {"PMD P T2",          vkReal, 2, 0.01,  acHolding,        0x50C6, rtU32,     0,  0, pgInstant,        1, 0, 0},
  {"PMD Q T2",          vkReal, 2, 0.01,  acHolding,        0x50C8, rtU32,     0,  0, pgInstant,        1, 0, 0},
  {"PMD S T2",          vkReal, 2, 0.01,  acHolding,        0x50CA, rtU32,     0,  0, pgInstant,        1, 0, 0},
  // holding 0x50D9, run hours
  {"Run hours",         vkUInt, 0, 1.0,   acHolding,        0x50D9, rtU32,     1,  0, pgInstant,        1, 0, 0},
  // input 0x5070, energy counters, total and per tariff; one placeholder per skipped counter
  {"Ea+",               vkUInt, 0, 1.0,   acInput,          0x5070, rtU32,     11, 0, pgEnergy,         1, 0, 0},
  {"Ea-",               vkUInt, 0, 1.0,   acInput,          0x5072, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5074, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"Er+",               vkUInt, 0, 1.0,   acInput,          0x5076, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"Er-",               vkUInt, 0, 1.0,   acInput,          0x5078, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x507A, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"Ea+ T1",            vkUInt, 0, 1.0,   acInput,          0x507C, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x507E, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5080, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5082, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"Ea+ T2",            vkUInt, 0, 1.0,   acInput,          0x5084, rtU32,     0,  0, pgEnergy,         1, 0, 0},
});

// Active tariff.
constexpr auto kVelaNxBasicActiveTariff = std::to_array<TVariableSpec>({
  // discrete inputs 0x1000, active tariff
  {"Active tariff 1/2", vkBool, 0, 1.0,   acDiscreteInputs, 0x1000, rtBit,     1,  5, kPgInstantEnergy, 1, 0, 0},
});

// Vela Nx basic, 74 entries. It has no table selector or external input, and kVelaNxPowers holds
// its whole 19-entry 0x5039 block in one fragment; where the Tarn maps skip two registers at
// 0x5042 it reads PD, and it reads PF as rtSM16 where they use rtU16. Demands keep only MD P, MD Q
// and MD S with gaps between, and the 11-entry energy block keeps the totals plus Ea+ T1 and Ea+
// T2. It has no partial counters or phase angles.
constexpr auto kVelaNxBasicTable = ConcatSpecs(kWiringRatiosThreshold, kCurrentsVoltages, kVelaNxPowers,
                                              kPowerFactors, kVelaNxBasicDemandsEnergies, kVelaNxDistortion,
                                              kVelaNxBasicActiveTariff);

// ---- Vela Nx standard ----

// Phase angles, demands, run hours and energy counters.
constexpr auto kVelaNxStandardAnglesEnergies = std::to_array<TVariableSpec>({
  // input 0x50F5, phase angles
  {"Phi V1V2",          vkReal, 1, 0.1,   acInput,          0x50F5, rtSM16,    10, 0, pgInstant,        1, 0, 0},
  {"Phi V2V3",          vkReal, 1, 0.1,   acInput,          0x50F6, rtSM16,    0,  0, pgInstant,        1, 0, 0},
  {"Phi V3V1",          vkReal, 1, 0.1,   acInput,          0x50F7, rtSM16,    0,  0, pgInstant,        1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x50F8, rtGap(3),  0,  0, pgInstant,        1, 0, 0},
  {"Phi I1I2",          vkReal, 1, 0.1,   acInput,          0x50FB, rtSM16,    0,  0, pgInstant,        1, 0, 0},
  {"Phi I2I3",          vkReal, 1, 0.1,   acInput,          0x50FC, rtSM16,    0,  0, pgInstant,        1, 0, 0},
  {"Phi I3I1",          vkReal, 1, 0.1,   acInput,          0x50FD, rtSM16,    0,  0, pgInstant,        1, 0, 0},
  {"Phi V1I1",          vkReal, 1, 0.1,   acInput,          0x50FE, rtSM16,    0,  0, pgInstant,        1, 0, 0},
  {"Phi V2I2",          vkReal, 1, 0.1,   acInput,          0x50FF, rtSM16,    0,  0, pgInstant,        1, 0, 0},
  {"Phi V3I3",          vkReal, 1, 0.1,   acInput,          0x5100, rtSM16,    0,  0, pgInstant,        1, 0, 0},
  // holding 0x509C, demand
  {"MD P",              vkReal, 2, 0.01,  acHolding,        0x509C, rtU32,     6,  0, pgInstant,        1, 0, 0},
  {"PMD P",             vkReal, 2, 0.01,  acHolding,        0x509E, rtU32,     0,  0, pgInstant,        1, 0, 0},
  {"MD Q",              vkReal, 2, 0.01,  acHolding,        0x50A0, rtU32,     0,  0, pgInstant,        1, 0, 0},
  {"PMD Q",             vkReal, 2, 0.01,  acHolding,        0x50A2, rtU32,     0,  0, pgInstant,        1, 0, 0},
  {"MD S",              vkReal, 2, 0.01,  acHolding,        0x50A4, rtU32,     0,  0, pgInstant,        1, 0, 0},
  {"PMD S",             vkReal, 2, 0.01,  acHolding,        0x50A6, rtU32,     0,  0, pgInstant,        1, 0, 0},
  // holding 0x50C0, peak demand per tariff
  {"PMD P T1",          vkReal, 2, 0.01,  acHolding,        0x50C0, rtU32,     7,  0, pgInstant,        1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x50C2, rtGap(4),  0,  0, pgInstant,        1, 0, 0},
  {"PMD P T2",          vkReal, 2, 0.01,  acHolding,        0x50C6, rtU32,     0,  0, pgInstant,        1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x50C8, rtGap(4),  0,  0, pgInstant,        1, 0, 0},
  {"PMD P T3",          vkReal, 2, 0.01,  acHolding,        0x50CC, rtU32,     0,  0, pgInstant,        1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x50CE, rtGap(4),  0,  0, pgInstant,        1, 0, 0},
  {"PMD P T4",          vkReal, 2, 0.01,  acHolding,        0x50D2, rtU32,     0,  0, pgInstant,        1, 0, 0},
  // holding 0x50D9, run hours
  {"Run hours",         vkUInt, 0, 1.0,   acHolding,        0x50D9, rtU32,     5,  0, pgInstant,        1, 0, 0},
  {"Run hours T1",      vkUInt, 0, 1.0,   acHolding,        0x50DB, rtU32,     0,  0, pgInstant,        1, 0, 0},
  {"Run hours T2",      vkUInt, 0, 1.0,   acHolding,        0x50DD, rtU32,     0,  0, pgInstant,        1, 0, 0},
  {"Run hours T3",      vkUInt, 0, 1.0,   acHolding,        0x50DF, rtU32,     0,  0, pgInstant,        1, 0, 0},
  {"Run hours T4",      vkUInt, 0, 1.0,   acHolding,        0x50E1, rtU32,     0,  0, pgInstant,        1, 0, 0},
  // input 0x5070, energy counters, total and per tariff
  {"Ea+",               vkUInt, 0, 1.0,   acInput,          0x5070, rtU32,     21, 0, pgEnergy,         1, 0, 0},
  {"Ea-",               vkUInt, 0, 1.0,   acInput,          0x5072, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5074, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"Er+",               vkUInt, 0, 1.0,   acInput,          0x5076, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"Er-",               vkUInt, 0, 1.0,   acInput,          0x5078, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"Es",                vkUInt, 0, 1.0,   acInput,          0x507A, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"Ea+ T1",            vkUInt, 0, 1.0,   acInput,          0x507C, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x507E, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"Er+ T1",            vkUInt, 0, 1.0,   acInput,          0x5080, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5082, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"Ea+ T2",            vkUInt, 0, 1.0,   acInput,          0x5084, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5086, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"Er+ T2",            vkUInt, 0, 1.0,   acInput,          0x5088, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x508A, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"Ea+ T3",            vkUInt, 0, 1.0,   acInput,          0x508C, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x508E, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"Er+ T3",            vkUInt, 0, 1.0,   acInput,          0x5090, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5092, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"Ea+ T4",            vkUInt, 0, 1.0,   acInput,          0x5094, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5096, rtGap(2),  0,  0, pgEnergy,         1, 0, 0},
  {"Er+ T4",            vkUInt, 0, 1.0,   acInput,          0x5098, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  // input 0x50CA, per-phase energy counters
  {"Ea1+",              vkUInt, 0, 1.0,   acInput,          0x50CA, rtU32,     7,  0, pgEnergy,         1, 0, 0},
  {"Ea2+",              vkUInt, 0, 1.0,   acInput,          0x50CC, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"Ea3+",              vkUInt, 0, 1.0,   acInput,          0x50CE, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x50D0, rtGap(6),  0,  0, pgEnergy,         1, 0, 0},
  {"Er1+",              vkUInt, 0, 1.0,   acInput,          0x50D6, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"Er2+",              vkUInt, 0, 1.0,   acInput,          0x50D8, rtU32,     0,  0, pgEnergy,         1, 0, 0},
  {"Er3+",              vkUInt, 0, 1.0,   acInput,          0x50DA, rtU32,     0,  0, pgEnergy,         1, 0, 0},
});

// Harmonics and active tariffs.
constexpr auto kVelaNxStandardHarmonicsTariff = std::to_array<TVariableSpec>({
  // input 0x5116, current harmonics
  {"H I1 r3",           vkReal, 1, 0.1,   acInput,          0x5116, rtU16,     27, 0, pgHarmonics,      1, 0, 0},
  {"H I2 r3",           vkReal, 1, 0.1,   acInput,          0x5117, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H I3 r3",           vkReal, 1, 0.1,   acInput,          0x5118, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5119, rtGap(1),  0,  0, pgHarmonics,      1, 0, 0},
  {"H I1 r5",           vkReal, 1, 0.1,   acInput,          0x511A, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H I2 r5",           vkReal, 1, 0.1,   acInput,          0x511B, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H I3 r5",           vkReal, 1, 0.1,   acInput,          0x511C, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x511D, rtGap(1),  0,  0, pgHarmonics,      1, 0, 0},
  {"H I1 r7",           vkReal, 1, 0.1,   acInput,          0x511E, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H I2 r7",           vkReal, 1, 0.1,   acInput,          0x511F, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H I3 r7",           vkReal, 1, 0.1,   acInput,          0x5120, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5121, rtGap(1),  0,  0, pgHarmonics,      1, 0, 0},
  {"H I1 r9",           vkReal, 1, 0.1,   acInput,          0x5122, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H I2 r9",           vkReal, 1, 0.1,   acInput,          0x5123, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H I3 r9",           vkReal, 1, 0.1,   acInput,          0x5124, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5125, rtGap(1),  0,  0, pgHarmonics,      1, 0, 0},
  {"H I1 r11",          vkReal, 1, 0.1,   acInput,          0x5126, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H I2 r11",          vkReal, 1, 0.1,   acInput,          0x5127, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H I3 r11",          vkReal, 1, 0.1,   acInput,          0x5128, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x5129, rtGap(1),  0,  0, pgHarmonics,      1, 0, 0},
  {"H I1 r13",          vkReal, 1, 0.1,   acInput,          0x512A, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H I2 r13",          vkReal, 1, 0.1,   acInput,          0x512B, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H I3 r13",          vkReal, 1, 0.1,   acInput,          0x512C, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"-",                 vkNone, 0, 1.0,   acInput,          0x512D, rtGap(1),  0,  0, pgHarmonics,      1, 0, 0},
  {"H I1 r15",          vkReal, 1, 0.1,   acInput,          0x512E, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H I2 r15",          vkReal, 1, 0.1,   acInput,          0x512F, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H I3 r15",          vkReal, 1, 0.1,   acInput,          0x5130, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  // input 0x516A, voltage harmonics
  {"H V1 r3",           vkReal, 1, 0.1,   acInput,          0x516A, rtU16,     21, 0, pgHarmonics,      1, 0, 0},
  {"H V2 r3",           vkReal, 1, 0.1,   acInput,          0x516B, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H V3 r3",           vkReal, 1, 0.1,   acInput,          0x516C, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H V1 r5",           vkReal, 1, 0.1,   acInput,          0x516D, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H V2 r5",           vkReal, 1, 0.1,   acInput,          0x516E, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H V3 r5",           vkReal, 1, 0.1,   acInput,          0x516F, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H V1 r7",           vkReal, 1, 0.1,   acInput,          0x5170, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H V2 r7",           vkReal, 1, 0.1,   acInput,          0x5171, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H V3 r7",           vkReal, 1, 0.1,   acInput,          0x5172, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H V1 r9",           vkReal, 1, 0.1,   acInput,          0x5173, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H V2 r9",           vkReal, 1, 0.1,   acInput,          0x5174, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H V3 r9",           vkReal, 1, 0.1,   acInput,          0x5175, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H V1 r11",          vkReal, 1, 0.1,   acInput,          0x5176, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H V2 r11",          vkReal, 1, 0.1,   acInput,          0x5177, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H V3 r11",          vkReal, 1, 0.1,   acInput,          0x5178, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H V1 r13",          vkReal, 1, 0.1,   acInput,          0x5179, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H V2 r13",          vkReal, 1, 0.1,   acInput,          0x517A, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H V3 r13",          vkReal, 1, 0.1,   acInput,          0x517B, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H V1 r15",          vkReal, 1, 0.1,   acInput,          0x517C, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H V2 r15",          vkReal, 1, 0.1,   acInput,          0x517D, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  {"H V3 r15",          vkReal, 1, 0.1,   acInput,          0x517E, rtU16,     0,  0, pgHarmonics,      1, 0, 0},
  // discrete inputs 0x1000, active tariff
  {"Active tariff 1/2", vkBool, 0, 1.0,   acDiscreteInputs, 0x1000, rtBit,     2,  5, kPgInstantEnergy, 1, 0, 0},
  {"Active tariff 3/4", vkBool, 0, 1.0,   acDiscreteInputs, 0x1001, rtBit,     0,  5, kPgInstantEnergy, 1, 0, 0},
});

// Vela Nx standard, 161 entries, the only map with tariffs 3 and 4. Its phase angles are rtSM16,
// and a three-register gap at 0x50F8 skips the line-voltage angles that Tarn 3ph reads there. Its
// 0x5070 block counts 21 entries up to Er+ T4 at 0x5098, with Es in the slot the other maps leave
// as a gap, and the per-phase counters form a second block at 0x50CA. It adds the partial
// counters, the 27-register current and 21-register voltage harmonic blocks, and reads both tariff
// bits as one two-bit block.
constexpr auto kVelaNxStandardTable = ConcatSpecs(kWiringRatiosThreshold, kCurrentsVoltages, kVelaNxPowers,
                                                 kPowerFactors, kVelaNxStandardAnglesEnergies, kPartialEnergies,
                                                 kVelaNxDistortion, kVelaNxStandardHarmonicsTariff);
// clang-format on

}  // namespace

// Every shown modern device constructor reaches here through TModernDevice, passing the device
// class it was built with, so that class alone fixes the whole variable list and its polling
// order.
TVariableTable ModernVariableTable(TDeviceClass deviceClass) {
  switch (deviceClass) {
    // TDeviceTarn3ph looks up "Ext input Cfg" and "Connection" in this table for its availability
    // rules; both sit earlier in it than the tariff counters, phase quantities and line voltages
    // those rules govern.
    case dcTarn3ph: return TableOf(kTarn3phTable);
    // TDeviceTarn1ph rewrites this table's "Connection" entry, which comes from
    // kWiringRatiosThreshold as in every other map, when its high byte reads 0.
    case dcTarn1ph: return TableOf(kTarn1phTable);
    // Its energy block ends at Er+ T2 at 0x5088, two registers before the Tarn 3ph block's last
    // entry, Er- T2 at 0x508A, so the two energy blocks share their start but not their end.
    case dcTarnR6X: return TableOf(kTarnR6XTable);
    // TDeviceVelaNxBasic adds no availability rules, so for this table UpdateDerived only derives
    // KTA and KTV.
    case dcVelaNxBasic: return TableOf(kVelaNxBasicTable);
    // TDeviceVelaNxStandard passes its part number on to TDevice; the table itself is the same for
    // every part.
    case dcVelaNxStandard: return TableOf(kVelaNxStandardTable);
    // Every class without a case, dcNone and all legacy classes included, gets an empty table; a
    // TModernDevice built directly with such a class would have no variables, while the shown
    // subclasses always pass one of the five cases above.
    default: return {nullptr, 0};
  }
}
