// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/devices/LegacyTables.h"

// The register maps of the legacy family. Every register is a holding register (function 3).
// A block starts at the entry with a non-zero BlockCount and covers that many entries, gaps and group headers
// included; later entries carry their own address so that they can be written alone, and repeat the block's access
// and poll settings. Entries that are never read are virtual, with no access and no address. Gaps are named "-";
// the numbered placeholders ("-0" to "-25") are setup registers the program does not interpret: they are read and
// written back unchanged with their group.
// Blocks that several classes share are written once, as fragments; a table joins its fragments in register-map
// order. A fragment may also be the middle of a block (the phase powers): the entry that opens a block always counts
// all of its entries.

namespace {

// Optional registers: devices without them answer with exception 1 or 2 and the entries stay not valid.
constexpr uint8_t kHoldingTolerant = acHolding | acReadTolerant;
// The device commits to EEPROM and does not answer the write.
constexpr uint8_t kHoldingNoAnswer = acHolding | acWriteTolerantNoAnswer;
// A new unit id: the answer already comes from the new address.
constexpr uint8_t kHoldingNewUnit = acHolding | acWriteTolerantWrongUnit;

// The R6X "*Active tariff" and the K4Lx "KTA" and "KTV" carry this mask. The ratios of the Vela
// core map carry pgAll instead.
constexpr int32_t kPgInstantEnergy = pgInstant | pgEnergy;  // ratios and tariff: both measurement views
// All 24 "Unit" and "Weight" entries of the pulse counter carry this mask. Its transformer ratios
// and off times stay pgConfig, and its counters pgInstant.
constexpr int32_t kPgConfigInstant = pgConfig | pgInstant;  // counter setup: settings and counter view

// clang-format off
// Columns: name, kind, decimals, scale, access, register, type, block count, period, poll mask,
// fast period, post-write delay, flags.

// ---- Blocks shared by several maps ----

// Write protection: the unlock code before every parameter write and the commit after it.
constexpr auto kWriteProtection = std::to_array<TVariableSpec>({
  // holding 0x2700, unlock code before every parameter write
  {"Write unlock",      vkUInt, 0, 1.0,   acHolding,        0x2700, rtU16,     1,  0, 0,                0, 0,    0},
  // holding 0x2600, commit to EEPROM; the device goes quiet while saving
  {"Save in EEPROM",    vkUInt, 0, 1.0,   kHoldingNoAnswer, 0x2600, rtU16,     1,  0, 0,                0, 5000, 0},
});

// Three-phase voltages, currents and total powers of the Tarn R6X and Vela K4Lx maps.
constexpr auto kThreePhaseTotals = std::to_array<TVariableSpec>({
  // holding 0x1000, voltages, currents, total powers (magnitude + sign)
  {"V1",                vkReal, 1, 0.001, acHolding,        0x1000, rtU32,     15, 0, pgInstant,        1, 0,    0},
  {"V2",                vkReal, 1, 0.001, acHolding,        0x1002, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"V3",                vkReal, 1, 0.001, acHolding,        0x1004, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"I1",                vkReal, 3, 0.001, acHolding,        0x1006, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"I2",                vkReal, 3, 0.001, acHolding,        0x1008, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"I3",                vkReal, 3, 0.001, acHolding,        0x100A, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x100C, rtGap(2),  0,  0, pgInstant,        1, 0,    0},
  {"U12",               vkReal, 1, 0.001, acHolding,        0x100E, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"U23",               vkReal, 1, 0.001, acHolding,        0x1010, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"U31",               vkReal, 1, 0.001, acHolding,        0x1012, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"*P",                vkReal, 2, 0.01,  acHolding,        0x1014, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"*Q",                vkReal, 2, 0.01,  acHolding,        0x1016, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"S",                 vkReal, 2, 0.01,  acHolding,        0x1018, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"*P±",               vkUInt, 0, 1.0,   acHolding,        0x101A, rtU16,     0,  0, pgInstant,        1, 0,    0},
  {"*Q±",               vkUInt, 0, 1.0,   acHolding,        0x101B, rtU16,     0,  0, pgInstant,        1, 0,    0},
});

// Inside a larger block (0x1022 on the K4Lx, 0x1000 on the Vela core): power factor, frequency, demand.
constexpr auto kPowerFactorFrequencyDemand = std::to_array<TVariableSpec>({
  {"PF",                vkReal, 2, 0.01,  acHolding,        0x1024, rtS16,     0,  0, pgInstant,        1, 0,    0},
  {"PF±",               vkUInt, 0, 1.0,   acHolding,        0x1025, rtU16,     0,  0, pgInstant,        1, 0,    0},
  {"f",                 vkReal, 1, 0.1,   acHolding,        0x1026, rtU16,     0,  0, pgInstant,        1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x1027, rtGap(2),  0,  0, pgInstant,        1, 0,    0},
  {"PMD",               vkReal, 2, 0.01,  acHolding,        0x1029, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x102B, rtGap(1),  0,  0, pgInstant,        1, 0,    0},
});

// Inside a larger block: phase powers at 0x102C-0x103D (magnitude + sign).
constexpr auto kPhasePowers = std::to_array<TVariableSpec>({
  {"*P1",               vkReal, 2, 0.01,  acHolding,        0x102C, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"*P2",               vkReal, 2, 0.01,  acHolding,        0x102E, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"*P3",               vkReal, 2, 0.01,  acHolding,        0x1030, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"*P1±",              vkUInt, 0, 1.0,   acHolding,        0x1032, rtU16,     0,  0, pgInstant,        1, 0,    0},
  {"*P2±",              vkUInt, 0, 1.0,   acHolding,        0x1033, rtU16,     0,  0, pgInstant,        1, 0,    0},
  {"*P3±",              vkUInt, 0, 1.0,   acHolding,        0x1034, rtU16,     0,  0, pgInstant,        1, 0,    0},
  {"*Q1",               vkReal, 2, 0.01,  acHolding,        0x1035, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"*Q2",               vkReal, 2, 0.01,  acHolding,        0x1037, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"*Q3",               vkReal, 2, 0.01,  acHolding,        0x1039, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"*Q1±",              vkUInt, 0, 1.0,   acHolding,        0x103B, rtU16,     0,  0, pgInstant,        1, 0,    0},
  {"*Q2±",              vkUInt, 0, 1.0,   acHolding,        0x103C, rtU16,     0,  0, pgInstant,        1, 0,    0},
  {"*Q3±",              vkUInt, 0, 1.0,   acHolding,        0x103D, rtU16,     0,  0, pgInstant,        1, 0,    0},
});

// Signed powers, derived from the magnitude and sign registers above.
constexpr auto kSignedPowers = std::to_array<TVariableSpec>({
  // not read: signed powers derived from magnitude and sign
  {"P",                 vkReal, 2, 1.0,   0,                0,      rtVirtual, 0,  0, 0,                0, 0,    0},
  {"Q",                 vkReal, 2, 1.0,   0,                0,      rtVirtual, 0,  0, 0,                0, 0,    0},
  {"P1",                vkReal, 2, 1.0,   0,                0,      rtVirtual, 0,  0, 0,                0, 0,    0},
  {"P2",                vkReal, 2, 1.0,   0,                0,      rtVirtual, 0,  0, 0,                0, 0,    0},
  {"P3",                vkReal, 2, 1.0,   0,                0,      rtVirtual, 0,  0, 0,                0, 0,    0},
  {"Q1",                vkReal, 2, 1.0,   0,                0,      rtVirtual, 0,  0, 0,                0, 0,    0},
  {"Q2",                vkReal, 2, 1.0,   0,                0,      rtVirtual, 0,  0, 0,                0, 0,    0},
  {"Q3",                vkReal, 2, 1.0,   0,                0,      rtVirtual, 0,  0, 0,                0, 0,    0},
});

// ---- TLegacyDeviceTarnR1: single-phase meter without write protection ----

// The whole map.
constexpr auto kTarnR1Table = std::to_array<TVariableSpec>({
  // holding 0x002A, bus settings (the device answers a new unit id from that id)
  {"Baud rate",         vkUInt, 0, 1.0,   acHolding,        0x002A, rtU16,     2,  5, pgConfig,         1, 0,    0},
  {"Unit id",           vkUInt, 0, 1.0,   kHoldingNewUnit,  0x002B, rtU16,     0,  5, pgConfig,         1, 0,    0},
  // not read: always single phase 1n-1E, set by the constructor
  {"Connection",        vkUInt, 0, 1.0,   0,                0,      rtVirtual, 0,  0, 0,                0, 0,    0},
  // holding 0x0000, instantaneous values
  {"V1",                vkReal, 1, 0.1,   acHolding,        0x0000, rtU16,     7,  0, pgInstant,        1, 0,    0},
  {"I1",                vkReal, 1, 0.1,   acHolding,        0x0001, rtU16,     0,  0, pgInstant,        1, 0,    0},
  {"f",                 vkReal, 2, 0.01,  acHolding,        0x0002, rtU16,     0,  0, pgInstant,        1, 0,    0},
  {"P",                 vkReal, 2, 1.0,   acHolding,        0x0003, rtU16,     0,  0, pgInstant,        1, 0,    0},
  {"Q",                 vkReal, 2, 1.0,   acHolding,        0x0004, rtU16,     0,  0, pgInstant,        1, 0,    0},
  {"S",                 vkReal, 2, 1.0,   acHolding,        0x0005, rtU16,     0,  0, pgInstant,        1, 0,    0},
  {"PF",                vkReal, 2, 0.001, acHolding,        0x0006, rtS16,     0,  0, pgInstant,        1, 0,    0},
  // holding 0x0007, active energy
  {"Ea+",               vkUInt, 0, 1.0,   acHolding,        0x0007, rtU32,     1,  0, pgEnergy,         1, 0,    0},
  // holding 0x0011, reactive energy
  {"Er+",               vkUInt, 0, 1.0,   acHolding,        0x0011, rtU32,     1,  0, pgEnergy,         1, 0,    0},
});

// ---- TLegacyDeviceTarnR6X: three-phase meter with unlock/commit, a setup group and two tariffs ----

// Setup group and fixed wiring.
constexpr auto kTarnR6XSetup = std::to_array<TVariableSpec>({
  // holding 0x2000, setup group, read and written as a whole
  {"#Setup vars",       vkNone, 0, 1.0,   acHolding,        0x2000, rtVirtual, 9,  0, pgConfig,         1, 0,    0},
  {"-1",                vkUInt, 0, 1.0,   acHolding,        0x2000, rtU16,     0,  0, pgConfig,         1, 0,    0},
  {"Power int. time",   vkUInt, 0, 1.0,   acHolding,        0x2001, rtU16,     0,  0, pgConfig,         1, 0,    vfSaved},
  {"Pulse measure",     vkUInt, 0, 1.0,   acHolding,        0x2002, rtU16,     0,  0, pgConfig,         1, 0,    vfSaved},
  {"Pulse weight",      vkUInt, 0, 1.0,   acHolding,        0x2003, rtU16,     0,  0, pgConfig,         1, 0,    vfSaved},
  {"Pulse duration",    vkUInt, 0, 1.0,   acHolding,        0x2004, rtU16,     0,  0, pgConfig,         1, 0,    vfSaved},
  {"Run hours Thrsh",   vkReal, 2, 0.01,  acHolding,        0x2005, rtU16,     0,  0, pgConfig,         1, 0,    vfSaved},
  {"-2",                vkUInt, 0, 1.0,   acHolding,        0x2006, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"-3",                vkUInt, 0, 1.0,   acHolding,        0x2008, rtU32,     0,  0, pgConfig,         1, 0,    0},
  // not read: always 3n-3E, set by the constructor
  {"Connection",        vkUInt, 0, 1.0,   0,                0,      rtVirtual, 0,  0, 0,                0, 0,    0},
});

// Start of the 0x1024 block (26 entries, the phase powers in its middle).
constexpr auto kTarnR6XPowerFactorDemand = std::to_array<TVariableSpec>({
  // holding 0x1024, power factor, frequency, demand, phase powers (magnitude + sign)
  {"PF",                vkReal, 2, 0.01,  acHolding,        0x1024, rtS16,     26, 0, pgInstant,        1, 0,    0},
  {"PF±",               vkUInt, 0, 1.0,   acHolding,        0x1025, rtU16,     0,  0, pgInstant,        1, 0,    0},
  {"f",                 vkReal, 1, 0.1,   acHolding,        0x1026, rtU16,     0,  0, pgInstant,        1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x1027, rtGap(2),  0,  0, pgInstant,        1, 0,    0},
  {"PMD P T1",          vkReal, 2, 0.01,  acHolding,        0x1029, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x102B, rtGap(1),  0,  0, pgInstant,        1, 0,    0},
});

// End of the 0x1024 block: demand of tariff 2 and phase power factors (magnitude + sign); run hours.
constexpr auto kTarnR6XPhasePowerFactors = std::to_array<TVariableSpec>({
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x103E, rtGap(4),  0,  0, pgInstant,        1, 0,    0},
  {"PMD P T2",          vkReal, 2, 0.01,  acHolding,        0x1042, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"PF1",               vkReal, 2, 0.01,  acHolding,        0x1044, rtS16,     0,  0, pgInstant,        1, 0,    0},
  {"PF2",               vkReal, 2, 0.01,  acHolding,        0x1045, rtS16,     0,  0, pgInstant,        1, 0,    0},
  {"PF3",               vkReal, 2, 0.01,  acHolding,        0x1046, rtS16,     0,  0, pgInstant,        1, 0,    0},
  {"PF1±",              vkUInt, 0, 1.0,   acHolding,        0x1047, rtU16,     0,  0, pgInstant,        1, 0,    0},
  {"PF2±",              vkUInt, 0, 1.0,   acHolding,        0x1048, rtU16,     0,  0, pgInstant,        1, 0,    0},
  {"PF3±",              vkUInt, 0, 1.0,   acHolding,        0x1049, rtU16,     0,  0, pgInstant,        1, 0,    0},
  // holding 0x107C, run hours
  {"Run hours",         vkUInt, 0, 1.0,   acHolding,        0x107C, rtU32,     1,  0, pgInstant,        1, 0,    0},
});

// Energies and the active tariff.
constexpr auto kTarnR6XEnergiesTariff = std::to_array<TVariableSpec>({
  // holding 0x1080, energies
  {"Ea+",               vkUInt, 0, 100.0, acHolding,        0x1080, rtU32,     9,  0, pgEnergy,         1, 0,    0},
  {"Er+",               vkUInt, 0, 100.0, acHolding,        0x1082, rtU32,     0,  0, pgEnergy,         1, 0,    0},
  {"Ea+ T1",            vkUInt, 0, 1.0,   acHolding,        0x1084, rtU32,     0,  0, pgEnergy,         1, 0,    0},
  {"Er+ T1",            vkUInt, 0, 1.0,   acHolding,        0x1086, rtU32,     0,  0, pgEnergy,         1, 0,    0},
  {"Ea+ T2",            vkUInt, 0, 1.0,   acHolding,        0x1088, rtU32,     0,  0, pgEnergy,         1, 0,    0},
  {"Er+ T2",            vkUInt, 0, 1.0,   acHolding,        0x108A, rtU32,     0,  0, pgEnergy,         1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x108C, rtGap(4),  0,  0, pgEnergy,         1, 0,    0},
  {"Ea+ Part",          vkUInt, 0, 1.0,   acHolding,        0x1090, rtU32,     0,  0, pgEnergy,         1, 0,    0},
  {"Er+ Part",          vkUInt, 0, 1.0,   acHolding,        0x1092, rtU32,     0,  0, pgEnergy,         1, 0,    0},
  // holding 0x1628, active tariff
  {"*Active tariff",    vkUInt, 0, 1.0,   acHolding,        0x1628, rtU16,     1,  5, kPgInstantEnergy, 1, 0,    0},
  // not read: derived from the active tariff
  {"Active tariff 1/2", vkBool, 0, 1.0,   0,                0,      rtVirtual, 0,  0, 0,                0, 0,    0},
});

// Joins 73 entries: 2 of write protection and 10 of setup, whose header shares 0x2000 with "-1"
// while its nine entries span 0x2000-0x2009. Then come 15 totals over 0x1000-0x101B and the
// 26-entry block opened by "PF" over 0x1024-0x1049. That block holds its 6 entries, the 12 phase
// powers and the first 8 of kTarnR6XPhasePowerFactors; "Run hours" then opens its own block.
// Moving a fragment between "PF" and run hours changes what that count covers, so kPhasePowers
// must stay there. The 8 virtual signed powers and 11 energy and tariff entries follow.
constexpr auto kTarnR6XTable = ConcatSpecs(kWriteProtection, kTarnR6XSetup, kThreePhaseTotals,
                                           kTarnR6XPowerFactorDemand, kPhasePowers, kTarnR6XPhasePowerFactors,
                                           kSignedPowers, kTarnR6XEnergiesTariff);

// ---- TLegacyDeviceTarnImp: twelve-channel pulse counter, one register pair per channel and setting ----

// Per-channel settings and counters.
constexpr auto kTarnImpChannels = std::to_array<TVariableSpec>({
  // holding 0x1018, counter units
  {"Unit 1",            vkUInt, 0, 1.0,   acHolding,        0x1018, rtU32,     12, 5, kPgConfigInstant, 1, 0,    0},
  {"Unit 2",            vkUInt, 0, 1.0,   acHolding,        0x101A, rtU32,     0,  5, kPgConfigInstant, 1, 0,    0},
  {"Unit 3",            vkUInt, 0, 1.0,   acHolding,        0x101C, rtU32,     0,  5, kPgConfigInstant, 1, 0,    0},
  {"Unit 4",            vkUInt, 0, 1.0,   acHolding,        0x101E, rtU32,     0,  5, kPgConfigInstant, 1, 0,    0},
  {"Unit 5",            vkUInt, 0, 1.0,   acHolding,        0x1020, rtU32,     0,  5, kPgConfigInstant, 1, 0,    0},
  {"Unit 6",            vkUInt, 0, 1.0,   acHolding,        0x1022, rtU32,     0,  5, kPgConfigInstant, 1, 0,    0},
  {"Unit 7",            vkUInt, 0, 1.0,   acHolding,        0x1024, rtU32,     0,  5, kPgConfigInstant, 1, 0,    0},
  {"Unit 8",            vkUInt, 0, 1.0,   acHolding,        0x1026, rtU32,     0,  5, kPgConfigInstant, 1, 0,    0},
  {"Unit 9",            vkUInt, 0, 1.0,   acHolding,        0x1028, rtU32,     0,  5, kPgConfigInstant, 1, 0,    0},
  {"Unit 10",           vkUInt, 0, 1.0,   acHolding,        0x102A, rtU32,     0,  5, kPgConfigInstant, 1, 0,    0},
  {"Unit 11",           vkUInt, 0, 1.0,   acHolding,        0x102C, rtU32,     0,  5, kPgConfigInstant, 1, 0,    0},
  {"Unit 12",           vkUInt, 0, 1.0,   acHolding,        0x102E, rtU32,     0,  5, kPgConfigInstant, 1, 0,    0},
  // holding 0x1030, pulse weights
  {"Weight 1",          vkUInt, 0, 1.0,   acHolding,        0x1030, rtU32,     12, 0, kPgConfigInstant, 1, 0,    0},
  {"Weight 2",          vkUInt, 0, 1.0,   acHolding,        0x1032, rtU32,     0,  0, kPgConfigInstant, 1, 0,    0},
  {"Weight 3",          vkUInt, 0, 1.0,   acHolding,        0x1034, rtU32,     0,  0, kPgConfigInstant, 1, 0,    0},
  {"Weight 4",          vkUInt, 0, 1.0,   acHolding,        0x1036, rtU32,     0,  0, kPgConfigInstant, 1, 0,    0},
  {"Weight 5",          vkUInt, 0, 1.0,   acHolding,        0x1038, rtU32,     0,  0, kPgConfigInstant, 1, 0,    0},
  {"Weight 6",          vkUInt, 0, 1.0,   acHolding,        0x103A, rtU32,     0,  0, kPgConfigInstant, 1, 0,    0},
  {"Weight 7",          vkUInt, 0, 1.0,   acHolding,        0x103C, rtU32,     0,  0, kPgConfigInstant, 1, 0,    0},
  {"Weight 8",          vkUInt, 0, 1.0,   acHolding,        0x103E, rtU32,     0,  0, kPgConfigInstant, 1, 0,    0},
  {"Weight 9",          vkUInt, 0, 1.0,   acHolding,        0x1040, rtU32,     0,  0, kPgConfigInstant, 1, 0,    0},
  {"Weight 10",         vkUInt, 0, 1.0,   acHolding,        0x1042, rtU32,     0,  0, kPgConfigInstant, 1, 0,    0},
  {"Weight 11",         vkUInt, 0, 1.0,   acHolding,        0x1044, rtU32,     0,  0, kPgConfigInstant, 1, 0,    0},
  {"Weight 12",         vkUInt, 0, 1.0,   acHolding,        0x1046, rtU32,     0,  0, kPgConfigInstant, 1, 0,    0},
  // holding 0x1048, current-transformer ratios
  {"KTA 1",             vkUInt, 0, 1.0,   acHolding,        0x1048, rtU32,     12, 0, pgConfig,         1, 0,    0},
  {"KTA 2",             vkUInt, 0, 1.0,   acHolding,        0x104A, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"KTA 3",             vkUInt, 0, 1.0,   acHolding,        0x104C, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"KTA 4",             vkUInt, 0, 1.0,   acHolding,        0x104E, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"KTA 5",             vkUInt, 0, 1.0,   acHolding,        0x1050, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"KTA 6",             vkUInt, 0, 1.0,   acHolding,        0x1052, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"KTA 7",             vkUInt, 0, 1.0,   acHolding,        0x1054, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"KTA 8",             vkUInt, 0, 1.0,   acHolding,        0x1056, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"KTA 9",             vkUInt, 0, 1.0,   acHolding,        0x1058, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"KTA 10",            vkUInt, 0, 1.0,   acHolding,        0x105A, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"KTA 11",            vkUInt, 0, 1.0,   acHolding,        0x105C, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"KTA 12",            vkUInt, 0, 1.0,   acHolding,        0x105E, rtU32,     0,  0, pgConfig,         1, 0,    0},
  // holding 0x1060, voltage-transformer ratios (tenths)
  {"KTV 1",             vkReal, 0, 0.1,   acHolding,        0x1060, rtU32,     12, 0, pgConfig,         1, 0,    0},
  {"KTV 2",             vkReal, 0, 0.1,   acHolding,        0x1062, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"KTV 3",             vkReal, 0, 0.1,   acHolding,        0x1064, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"KTV 4",             vkReal, 0, 0.1,   acHolding,        0x1066, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"KTV 5",             vkReal, 0, 0.1,   acHolding,        0x1068, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"KTV 6",             vkReal, 0, 0.1,   acHolding,        0x106A, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"KTV 7",             vkReal, 0, 0.1,   acHolding,        0x106C, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"KTV 8",             vkReal, 0, 0.1,   acHolding,        0x106E, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"KTV 9",             vkReal, 0, 0.1,   acHolding,        0x1070, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"KTV 10",            vkReal, 0, 0.1,   acHolding,        0x1072, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"KTV 11",            vkReal, 0, 0.1,   acHolding,        0x1074, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"KTV 12",            vkReal, 0, 0.1,   acHolding,        0x1076, rtU32,     0,  0, pgConfig,         1, 0,    0},
  // holding 0x1078, pulse off times
  {"Off time 1",        vkUInt, 0, 1.0,   acHolding,        0x1078, rtU32,     12, 0, pgConfig,         1, 0,    0},
  {"Off time 2",        vkUInt, 0, 1.0,   acHolding,        0x107A, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"Off time 3",        vkUInt, 0, 1.0,   acHolding,        0x107C, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"Off time 4",        vkUInt, 0, 1.0,   acHolding,        0x107E, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"Off time 5",        vkUInt, 0, 1.0,   acHolding,        0x1080, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"Off time 6",        vkUInt, 0, 1.0,   acHolding,        0x1082, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"Off time 7",        vkUInt, 0, 1.0,   acHolding,        0x1084, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"Off time 8",        vkUInt, 0, 1.0,   acHolding,        0x1086, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"Off time 9",        vkUInt, 0, 1.0,   acHolding,        0x1088, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"Off time 10",       vkUInt, 0, 1.0,   acHolding,        0x108A, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"Off time 11",       vkUInt, 0, 1.0,   acHolding,        0x108C, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"Off time 12",       vkUInt, 0, 1.0,   acHolding,        0x108E, rtU32,     0,  0, pgConfig,         1, 0,    0},
  // holding 0x1000, pulse counters
  {"Counter 1",         vkUInt, 0, 1.0,   acHolding,        0x1000, rtU32,     12, 0, pgInstant,        1, 0,    0},
  {"Counter 2",         vkUInt, 0, 1.0,   acHolding,        0x1002, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"Counter 3",         vkUInt, 0, 1.0,   acHolding,        0x1004, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"Counter 4",         vkUInt, 0, 1.0,   acHolding,        0x1006, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"Counter 5",         vkUInt, 0, 1.0,   acHolding,        0x1008, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"Counter 6",         vkUInt, 0, 1.0,   acHolding,        0x100A, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"Counter 7",         vkUInt, 0, 1.0,   acHolding,        0x100C, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"Counter 8",         vkUInt, 0, 1.0,   acHolding,        0x100E, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"Counter 9",         vkUInt, 0, 1.0,   acHolding,        0x1010, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"Counter 10",        vkUInt, 0, 1.0,   acHolding,        0x1012, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"Counter 11",        vkUInt, 0, 1.0,   acHolding,        0x1014, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"Counter 12",        vkUInt, 0, 1.0,   acHolding,        0x1016, rtU32,     0,  0, pgInstant,        1, 0,    0},
});

// 74 entries: write protection, then six blocks of twelve 32-bit registers, 24 registers each,
// which together cover 0x1000-0x108F. The counters' block is listed last though its addresses are
// lowest. The map has no "Connection", "KTA" or sign entries. So TLegacyDevice::GetConnection
// gives 0, GetKta gives 0 unless the model has no transformers, and UpdateDerived derives nothing.
constexpr auto kTarnImpTable = ConcatSpecs(kWriteProtection, kTarnImpChannels);

// ---- Class 9 (plain TLegacyDevice): small meter, measurements only ----

// The whole map.
constexpr auto kSmallMeterTable = std::to_array<TVariableSpec>({
  // holding 0x1000, instantaneous values and demand; the gap holds the energies read below
  {"V1",                vkReal, 1, 0.001, acHolding,        0x1000, rtU32,     7,  5, pgInstant,        1, 0,    0},
  {"I1",                vkReal, 3, 0.001, acHolding,        0x1002, rtU32,     0,  5, pgInstant,        1, 0,    0},
  {"P",                 vkReal, 2, 0.01,  acHolding,        0x1004, rtU32,     0,  5, pgInstant,        1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x1006, rtGap(4),  0,  5, pgInstant,        1, 0,    0},
  {"Run hours (s)",     vkUInt, 0, 1.0,   acHolding,        0x100A, rtU32,     0,  5, pgInstant,        1, 0,    0},
  {"PMD",               vkReal, 2, 0.01,  acHolding,        0x100C, rtU32,     0,  5, pgInstant,        1, 0,    0},
  {"MD",                vkReal, 2, 0.01,  acHolding,        0x100E, rtU32,     0,  5, pgInstant,        1, 0,    0},
  // holding 0x1006, energies
  {"Ea+",               vkUInt, 0, 0.1,   acHolding,        0x1006, rtU32,     2,  0, pgEnergy,         1, 0,    0},
  {"Ea-",               vkUInt, 0, 0.1,   acHolding,        0x1008, rtU32,     0,  0, pgEnergy,         1, 0,    0},
});

// ---- TLegacyDeviceVelaK4Lx: Vela without unlock/commit; reads KTV directly in tenths ----

// Transformer ratios.
constexpr auto kVelaK4LxRatios = std::to_array<TVariableSpec>({
  // holding 0x0100, current-transformer ratio
  {"KTA",               vkUInt, 0, 1.0,   acHolding,        0x0100, rtU16,     1,  5, kPgInstantEnergy, 1, 0,    0},
  // holding 0x0102, voltage-transformer ratio (tenths)
  {"KTV",               vkReal, 1, 0.1,   acHolding,        0x0102, rtU16,     1,  0, kPgInstantEnergy, 1, 0,    0},
});

// Start of the 0x1022 block (19 entries).
constexpr auto kVelaK4LxRunHours = std::to_array<TVariableSpec>({
  // holding 0x1022, run hours, power factor, frequency, demand, phase powers (magnitude + sign)
  {"Run hours (s)",     vkUInt, 0, 1.0,   acHolding,        0x1022, rtU32,     19, 0, pgInstant,        1, 0,    0},
});

// Energies and distortion.
constexpr auto kVelaK4LxEnergiesDistortion = std::to_array<TVariableSpec>({
  // holding 0x101C, energies
  {"Ea+",               vkUInt, 0, 1.0,   acHolding,        0x101C, rtU32,     3,  0, pgEnergy,         1, 0,    0},
  {"Er+",               vkUInt, 0, 1.0,   acHolding,        0x101E, rtU32,     0,  0, pgEnergy,         1, 0,    0},
  {"Ea+ Part",          vkUInt, 0, 1.0,   acHolding,        0x1020, rtU32,     0,  0, pgEnergy,         1, 0,    0},
  // holding 0x104A, distortion; absent on some firmware
  {"THD V1",            vkReal, 1, 1.0,   kHoldingTolerant, 0x104A, rtU16,     6,  0, pgThd,            1, 0,    0},
  {"THD V2",            vkReal, 1, 1.0,   kHoldingTolerant, 0x104B, rtU16,     0,  0, pgThd,            1, 0,    0},
  {"THD V3",            vkReal, 1, 1.0,   kHoldingTolerant, 0x104C, rtU16,     0,  0, pgThd,            1, 0,    0},
  {"THD I1",            vkReal, 1, 1.0,   kHoldingTolerant, 0x104D, rtU16,     0,  0, pgThd,            1, 0,    0},
  {"THD I2",            vkReal, 1, 1.0,   kHoldingTolerant, 0x104E, rtU16,     0,  0, pgThd,            1, 0,    0},
  {"THD I3",            vkReal, 1, 1.0,   kHoldingTolerant, 0x104F, rtU16,     0,  0, pgThd,            1, 0,    0},
});

// 53 entries. "Run hours (s)" opens a 19-entry block of 28 registers over 0x1022-0x103D: itself,
// the 6 of kPowerFactorFrequencyDemand and the 12 phase powers. The energies at 0x101C-0x1021 lie
// between the totals and that block but form a block of their own. There is no "Connection" entry,
// and the class builds on TLegacyDevice rather than TLegacyDeviceVela, so no wiring rule hides
// anything. "KTV" is read with its scale, whereas the Vela core map reads "*KTV" raw and scales it
// in TLegacyDeviceVela::ApplyRules.
constexpr auto kVelaK4LxTable = ConcatSpecs(kVelaK4LxRatios, kThreePhaseTotals, kVelaK4LxRunHours,
                                            kPowerFactorFrequencyDemand, kPhasePowers, kSignedPowers,
                                            kVelaK4LxEnergiesDistortion);

// ---- Vela with unlock/commit: the core map of the K4E, grown by the H9A and H9E ----

// Transformer ratios.
constexpr auto kVelaRatios = std::to_array<TVariableSpec>({
  // holding 0x0100, current-transformer ratio
  {"KTA",               vkUInt, 0, 1.0,   acHolding,        0x0100, rtU16,     1,  5, pgAll,            1, 0,    0},
  // holding 0x0102, raw voltage-transformer ratio
  {"*KTV",              vkUInt, 0, 1.0,   acHolding,        0x0102, rtU16,     1,  0, pgAll,            1, 0,    0},
  // not read: voltage-transformer ratio scaled by the model
  {"KTV",               vkReal, 0, 1.0,   0,                0,      rtVirtual, 0,  0, 0,                0, 0,    0},
});

// Setup group 1.
constexpr auto kVelaSetupGroup1 = std::to_array<TVariableSpec>({
  // holding 0x2000, setup group 1, read and written as a whole
  {"#Setup vars 1",     vkUInt, 0, 1.0,   acHolding,        0x2000, rtVirtual, 14, 0, pgAll,            1, 0,    0},
  {"-0",                vkUInt, 0, 1.0,   acHolding,        0x2000, rtU32,     0,  0, pgAll,            1, 0,    0},
  {"-1",                vkUInt, 0, 1.0,   acHolding,        0x2002, rtU32,     0,  0, pgAll,            1, 0,    0},
  {"Run hours Thrsh",   vkReal, 2, 0.01,  acHolding,        0x2004, rtU16,     0,  0, pgAll,            1, 0,    vfSaved},
  {"Run hours Measure", vkUInt, 0, 1.0,   acHolding,        0x2005, rtU16,     0,  0, pgAll,            1, 0,    0},
  {"-3",                vkUInt, 0, 1.0,   acHolding,        0x2006, rtU32,     0,  0, pgAll,            1, 0,    0},
  {"-4",                vkUInt, 0, 1.0,   acHolding,        0x2008, rtU16,     0,  0, pgAll,            1, 0,    0},
  {"-5",                vkUInt, 0, 1.0,   acHolding,        0x2009, rtU16,     0,  0, pgAll,            1, 0,    0},
  {"Power int. time",   vkUInt, 0, 1.0,   acHolding,        0x200A, rtU16,     0,  0, pgAll,            1, 0,    vfSaved},
  {"Connection",        vkUInt, 0, 1.0,   acHolding,        0x200B, rtU16,     0,  0, pgAll,            1, 0,    vfSaved},
  {"-6",                vkUInt, 0, 1.0,   acHolding,        0x200C, rtU16,     0,  0, pgAll,            1, 0,    0},
  {"-7",                vkUInt, 0, 1.0,   acHolding,        0x200D, rtU16,     0,  0, pgAll,            1, 0,    0},
  {"-8",                vkUInt, 0, 1.0,   acHolding,        0x200E, rtU16,     0,  0, pgAll,            1, 0,    0},
  {"-9",                vkUInt, 0, 1.0,   acHolding,        0x200F, rtU16,     0,  0, pgAll,            1, 0,    0},
});

// Setup group 2 of the K4E and H9A.
constexpr auto kVelaSetupGroup2 = std::to_array<TVariableSpec>({
  // holding 0x2200, setup group 2, read and written as a whole
  {"#Setup vars 2",     vkUInt, 0, 1.0,   acHolding,        0x2200, rtVirtual, 20, 0, pgConfig,         1, 0,    0},
  {"-10",               vkUInt, 0, 1.0,   acHolding,        0x2200, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"-11",               vkUInt, 0, 1.0,   acHolding,        0x2202, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"-12",               vkUInt, 0, 1.0,   acHolding,        0x2204, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"-13",               vkUInt, 0, 1.0,   acHolding,        0x2206, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"-14",               vkUInt, 0, 1.0,   acHolding,        0x2208, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"-15",               vkUInt, 0, 1.0,   acHolding,        0x220A, rtU16,     0,  0, pgConfig,         1, 0,    0},
  {"Pulse duration",    vkUInt, 0, 1.0,   acHolding,        0x220B, rtU16,     0,  0, pgConfig,         1, 0,    vfSaved},
  {"Pulse weight",      vkUInt, 0, 1.0,   acHolding,        0x220C, rtU16,     0,  0, pgConfig,         1, 0,    vfSaved},
  {"Pulse measure",     vkUInt, 0, 1.0,   acHolding,        0x220D, rtU16,     0,  0, pgConfig,         1, 0,    vfSaved},
  {"-16",               vkUInt, 0, 1.0,   acHolding,        0x220E, rtU16,     0,  0, pgConfig,         1, 0,    0},
  {"-17",               vkUInt, 0, 1.0,   acHolding,        0x220F, rtU16,     0,  0, pgConfig,         1, 0,    0},
  {"-18",               vkUInt, 0, 1.0,   acHolding,        0x2210, rtU16,     0,  0, pgConfig,         1, 0,    0},
  {"-19",               vkUInt, 0, 1.0,   acHolding,        0x2211, rtU16,     0,  0, pgConfig,         1, 0,    0},
  {"-20",               vkUInt, 0, 1.0,   acHolding,        0x2212, rtU16,     0,  0, pgConfig,         1, 0,    0},
  {"-21",               vkUInt, 0, 1.0,   acHolding,        0x2213, rtU16,     0,  0, pgConfig,         1, 0,    0},
  {"-22",               vkUInt, 0, 1.0,   acHolding,        0x2214, rtU16,     0,  0, pgConfig,         1, 0,    0},
  {"-23",               vkUInt, 0, 1.0,   acHolding,        0x2215, rtU16,     0,  0, pgConfig,         1, 0,    0},
  {"-24",               vkUInt, 0, 1.0,   acHolding,        0x2216, rtU16,     0,  0, pgConfig,         1, 0,    0},
  {"-25",               vkUInt, 0, 1.0,   acHolding,        0x2217, rtU16,     0,  0, pgConfig,         1, 0,    0},
});

// Setup group 2 of the H9E: ten register pairs first.
constexpr auto kVelaH9ESetupGroup2 = std::to_array<TVariableSpec>({
  // holding 0x2200, setup group 2, read and written as a whole
  {"#Setup vars 2",     vkUInt, 0, 1.0,   acHolding,        0x2200, rtVirtual, 15, 0, pgConfig,         1, 0,    0},
  {"-10",               vkUInt, 0, 1.0,   acHolding,        0x2200, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"-11",               vkUInt, 0, 1.0,   acHolding,        0x2202, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"-12",               vkUInt, 0, 1.0,   acHolding,        0x2204, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"-13",               vkUInt, 0, 1.0,   acHolding,        0x2206, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"-14",               vkUInt, 0, 1.0,   acHolding,        0x2208, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"-15",               vkUInt, 0, 1.0,   acHolding,        0x220A, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"-16",               vkUInt, 0, 1.0,   acHolding,        0x220C, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"-17",               vkUInt, 0, 1.0,   acHolding,        0x220E, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"-18",               vkUInt, 0, 1.0,   acHolding,        0x2210, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"-19",               vkUInt, 0, 1.0,   acHolding,        0x2212, rtU32,     0,  0, pgConfig,         1, 0,    0},
  {"-20",               vkUInt, 0, 1.0,   acHolding,        0x2214, rtU16,     0,  0, pgConfig,         1, 0,    0},
  {"Pulse duration",    vkUInt, 0, 1.0,   acHolding,        0x2215, rtU16,     0,  0, pgConfig,         1, 0,    vfSaved},
  {"Pulse weight",      vkUInt, 0, 1.0,   acHolding,        0x2216, rtU16,     0,  0, pgConfig,         1, 0,    vfSaved},
  {"Pulse measure",     vkUInt, 0, 1.0,   acHolding,        0x2217, rtU16,     0,  0, pgConfig,         1, 0,    vfSaved},
});

// Start of the 0x1000 block (43 entries).
constexpr auto kVelaVoltagesCurrentsTotals = std::to_array<TVariableSpec>({
  // holding 0x1000, voltages, currents, powers (magnitude + sign), power factors; the gap holds the energies
  {"V1",                vkReal, 1, 0.001, acHolding,        0x1000, rtU32,     43, 0, pgInstant,        1, 0,    0},
  {"V2",                vkReal, 1, 0.001, acHolding,        0x1002, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"V3",                vkReal, 1, 0.001, acHolding,        0x1004, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"I1",                vkReal, 3, 0.001, acHolding,        0x1006, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"I2",                vkReal, 3, 0.001, acHolding,        0x1008, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"I3",                vkReal, 3, 0.001, acHolding,        0x100A, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"In",                vkReal, 3, 0.001, acHolding,        0x100C, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"U12",               vkReal, 1, 0.001, acHolding,        0x100E, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"U23",               vkReal, 1, 0.001, acHolding,        0x1010, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"U31",               vkReal, 1, 0.001, acHolding,        0x1012, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"*P",                vkReal, 2, 0.01,  acHolding,        0x1014, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"*Q",                vkReal, 2, 0.01,  acHolding,        0x1016, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"S",                 vkReal, 2, 0.01,  acHolding,        0x1018, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"*P±",               vkUInt, 0, 1.0,   acHolding,        0x101A, rtU16,     0,  0, pgInstant,        1, 0,    0},
  {"*Q±",               vkUInt, 0, 1.0,   acHolding,        0x101B, rtU16,     0,  0, pgInstant,        1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x101C, rtGap(8),  0,  0, pgInstant,        1, 0,    0},
});

// End of the 0x1000 block: phase apparent powers and power factors (magnitude + sign).
constexpr auto kVelaPhaseApparentPowerFactors = std::to_array<TVariableSpec>({
  {"S1",                vkReal, 2, 0.01,  acHolding,        0x103E, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"S2",                vkReal, 2, 0.01,  acHolding,        0x1040, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"S3",                vkReal, 2, 0.01,  acHolding,        0x1042, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"PF1",               vkReal, 3, 0.01,  acHolding,        0x1044, rtS16,     0,  0, pgInstant,        1, 0,    0},
  {"PF2",               vkReal, 3, 0.01,  acHolding,        0x1045, rtS16,     0,  0, pgInstant,        1, 0,    0},
  {"PF3",               vkReal, 3, 0.01,  acHolding,        0x1046, rtS16,     0,  0, pgInstant,        1, 0,    0},
  {"PF1±",              vkUInt, 0, 1.0,   acHolding,        0x1047, rtU16,     0,  0, pgInstant,        1, 0,    0},
  {"PF2±",              vkUInt, 0, 1.0,   acHolding,        0x1048, rtU16,     0,  0, pgInstant,        1, 0,    0},
  {"PF3±",              vkUInt, 0, 1.0,   acHolding,        0x1049, rtU16,     0,  0, pgInstant,        1, 0,    0},
});

// The 43-entry block opened by "V1" covers 74 registers, 0x1000-0x1049. It holds its 16 own
// entries, the 6 of kPowerFactorFrequencyDemand, the 12 phase powers and 9 apparent powers and
// power factors. Its 8-register gap at 0x101C-0x1023 is the range the Ea+ to Er- block of
// kVelaEnergiesDistortion reads as four 32-bit registers. The four fragments must stay joined in
// this order for that count to cover them, and every Vela core table takes them as this one piece.
constexpr auto kVelaMeasurements = ConcatSpecs(kVelaVoltagesCurrentsTotals, kPowerFactorFrequencyDemand,
                                               kPhasePowers, kVelaPhaseApparentPowerFactors);

// Demands and run hours.
constexpr auto kVelaDemands = std::to_array<TVariableSpec>({
  // holding 0x1076, demands and run hours
  {"PMD P",             vkReal, 2, 0.01,  acHolding,        0x1076, rtU32,     4,  0, pgInstant,        1, 0,    0},
  {"PMD Q",             vkReal, 2, 0.01,  acHolding,        0x1078, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"PMD S",             vkReal, 2, 0.01,  acHolding,        0x107A, rtU32,     0,  0, pgInstant,        1, 0,    0},
  {"Run hours",         vkUInt, 0, 1.0,   acHolding,        0x107C, rtU32,     0,  0, pgInstant,        1, 0,    0},
  // holding 0x107E, demand; absent on some firmware
  {"PD",                vkReal, 2, 0.01,  kHoldingTolerant, 0x107E, rtU32,     1,  0, pgInstant,        1, 0,    0},
});

// Energies and distortion.
constexpr auto kVelaEnergiesDistortion = std::to_array<TVariableSpec>({
  // holding 0x101C, energies
  {"Ea+",               vkUInt, 0, 1.0,   acHolding,        0x101C, rtU32,     4,  0, pgEnergy,         1, 0,    0},
  {"Er+",               vkUInt, 0, 1.0,   acHolding,        0x101E, rtU32,     0,  0, pgEnergy,         1, 0,    0},
  {"Ea-",               vkUInt, 0, 1.0,   acHolding,        0x1020, rtU32,     0,  0, pgEnergy,         1, 0,    0},
  {"Er-",               vkUInt, 0, 1.0,   acHolding,        0x1022, rtU32,     0,  0, pgEnergy,         1, 0,    0},
  // holding 0x106A, partial energies; absent on some firmware
  {"Ea+ Part",          vkUInt, 0, 1.0,   kHoldingTolerant, 0x106A, rtU32,     2,  0, pgEnergy,         1, 0,    0},
  {"Er+ Part",          vkUInt, 0, 1.0,   kHoldingTolerant, 0x106C, rtU32,     0,  0, pgEnergy,         1, 0,    0},
  // holding 0x104A, distortion
  {"THD V1",            vkReal, 1, 0.1,   acHolding,        0x104A, rtU16,     6,  0, pgThd,            1, 0,    0},
  {"THD V2",            vkReal, 1, 0.1,   acHolding,        0x104B, rtU16,     0,  0, pgThd,            1, 0,    0},
  {"THD V3",            vkReal, 1, 0.1,   acHolding,        0x104C, rtU16,     0,  0, pgThd,            1, 0,    0},
  {"THD I1",            vkReal, 1, 0.1,   acHolding,        0x104D, rtU16,     0,  0, pgThd,            1, 0,    0},
  {"THD I2",            vkReal, 1, 0.1,   acHolding,        0x104E, rtU16,     0,  0, pgThd,            1, 0,    0},
  {"THD I3",            vkReal, 1, 0.1,   acHolding,        0x104F, rtU16,     0,  0, pgThd,            1, 0,    0},
});

// Phase angles (H9A).
constexpr auto kVelaAngles = std::to_array<TVariableSpec>({
  // holding 0x1600, angles between voltages and between currents; absent on some firmware
  {"Phi V1V2",          vkReal, 1, 0.1,   kHoldingTolerant, 0x1600, rtS16,     6,  0, pgInstant,        1, 0,    0},
  {"Phi V2V3",          vkReal, 1, 0.1,   kHoldingTolerant, 0x1601, rtS16,     0,  0, pgInstant,        1, 0,    0},
  {"Phi V3V1",          vkReal, 1, 0.1,   kHoldingTolerant, 0x1602, rtS16,     0,  0, pgInstant,        1, 0,    0},
  {"Phi I1I2",          vkReal, 1, 0.1,   kHoldingTolerant, 0x1603, rtS16,     0,  0, pgInstant,        1, 0,    0},
  {"Phi I2I3",          vkReal, 1, 0.1,   kHoldingTolerant, 0x1604, rtS16,     0,  0, pgInstant,        1, 0,    0},
  {"Phi I3I1",          vkReal, 1, 0.1,   kHoldingTolerant, 0x1605, rtS16,     0,  0, pgInstant,        1, 0,    0},
  // holding 0x1606, angles between voltage and current; absent on some firmware
  {"Phi V1I1",          vkReal, 1, 0.1,   kHoldingTolerant, 0x1606, rtS16,     3,  0, pgInstant,        1, 0,    0},
  {"Phi V2I2",          vkReal, 1, 0.1,   kHoldingTolerant, 0x1607, rtS16,     0,  0, pgInstant,        1, 0,    0},
  {"Phi V3I3",          vkReal, 1, 0.1,   kHoldingTolerant, 0x1608, rtS16,     0,  0, pgInstant,        1, 0,    0},
});

// Odd harmonics 3 to 15 of the currents and voltages (H9A, class 14).
constexpr auto kVelaHarmonics = std::to_array<TVariableSpec>({
  // holding 0x7002, odd harmonics of I1
  {"H I1 r3",           vkReal, 1, 0.1,   acHolding,        0x7002, rtU16,     13, 0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x7003, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H I1 r5",           vkReal, 1, 0.1,   acHolding,        0x7004, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x7005, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H I1 r7",           vkReal, 1, 0.1,   acHolding,        0x7006, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x7007, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H I1 r9",           vkReal, 1, 0.1,   acHolding,        0x7008, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x7009, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H I1 r11",          vkReal, 1, 0.1,   acHolding,        0x700A, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x700B, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H I1 r13",          vkReal, 1, 0.1,   acHolding,        0x700C, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x700D, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H I1 r15",          vkReal, 1, 0.1,   acHolding,        0x700E, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  // holding 0x7042, odd harmonics of I2
  {"H I2 r3",           vkReal, 1, 0.1,   acHolding,        0x7042, rtU16,     13, 0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x7043, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H I2 r5",           vkReal, 1, 0.1,   acHolding,        0x7044, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x7045, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H I2 r7",           vkReal, 1, 0.1,   acHolding,        0x7046, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x7047, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H I2 r9",           vkReal, 1, 0.1,   acHolding,        0x7048, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x7049, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H I2 r11",          vkReal, 1, 0.1,   acHolding,        0x704A, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x704B, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H I2 r13",          vkReal, 1, 0.1,   acHolding,        0x704C, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x704D, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H I2 r15",          vkReal, 1, 0.1,   acHolding,        0x704E, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  // holding 0x7082, odd harmonics of I3
  {"H I3 r3",           vkReal, 1, 0.1,   acHolding,        0x7082, rtU16,     13, 0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x7083, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H I3 r5",           vkReal, 1, 0.1,   acHolding,        0x7084, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x7085, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H I3 r7",           vkReal, 1, 0.1,   acHolding,        0x7086, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x7087, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H I3 r9",           vkReal, 1, 0.1,   acHolding,        0x7088, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x7089, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H I3 r11",          vkReal, 1, 0.1,   acHolding,        0x708A, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x708B, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H I3 r13",          vkReal, 1, 0.1,   acHolding,        0x708C, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x708D, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H I3 r15",          vkReal, 1, 0.1,   acHolding,        0x708E, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  // holding 0x70C2, odd harmonics of V1
  {"H V1 r3",           vkReal, 1, 0.1,   acHolding,        0x70C2, rtU16,     13, 0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x70C3, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H V1 r5",           vkReal, 1, 0.1,   acHolding,        0x70C4, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x70C5, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H V1 r7",           vkReal, 1, 0.1,   acHolding,        0x70C6, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x70C7, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H V1 r9",           vkReal, 1, 0.1,   acHolding,        0x70C8, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x70C9, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H V1 r11",          vkReal, 1, 0.1,   acHolding,        0x70CA, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x70CB, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H V1 r13",          vkReal, 1, 0.1,   acHolding,        0x70CC, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x70CD, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H V1 r15",          vkReal, 1, 0.1,   acHolding,        0x70CE, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  // holding 0x7102, odd harmonics of V2
  {"H V2 r3",           vkReal, 1, 0.1,   acHolding,        0x7102, rtU16,     13, 0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x7103, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H V2 r5",           vkReal, 1, 0.1,   acHolding,        0x7104, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x7105, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H V2 r7",           vkReal, 1, 0.1,   acHolding,        0x7106, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x7107, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H V2 r9",           vkReal, 1, 0.1,   acHolding,        0x7108, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x7109, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H V2 r11",          vkReal, 1, 0.1,   acHolding,        0x710A, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x710B, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H V2 r13",          vkReal, 1, 0.1,   acHolding,        0x710C, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x710D, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H V2 r15",          vkReal, 1, 0.1,   acHolding,        0x710E, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  // holding 0x7142, odd harmonics of V3
  {"H V3 r3",           vkReal, 1, 0.1,   acHolding,        0x7142, rtU16,     13, 0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x7143, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H V3 r5",           vkReal, 1, 0.1,   acHolding,        0x7144, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x7145, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H V3 r7",           vkReal, 1, 0.1,   acHolding,        0x7146, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x7147, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H V3 r9",           vkReal, 1, 0.1,   acHolding,        0x7148, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x7149, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H V3 r11",          vkReal, 1, 0.1,   acHolding,        0x714A, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x714B, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H V3 r13",          vkReal, 1, 0.1,   acHolding,        0x714C, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
  {"-",                 vkNone, 0, 1.0,   acHolding,        0x714D, rtGap(1),  0,  0, pgHarmonics,      1, 0,    0},
  {"H V3 r15",          vkReal, 1, 0.1,   acHolding,        0x714E, rtU16,     0,  0, pgHarmonics,      1, 0,    0},
});

// TLegacyDeviceVelaK4E and class 11.
constexpr auto kVelaK4ETable = ConcatSpecs(kWriteProtection, kVelaRatios, kVelaSetupGroup1, kVelaSetupGroup2,
                                           kVelaMeasurements, kVelaDemands, kSignedPowers, kVelaEnergiesDistortion);
// TLegacyDeviceVelaH9A and class 12: the core map plus phase angles and harmonics.
constexpr auto kVelaH9ATable = ConcatSpecs(kWriteProtection, kVelaRatios, kVelaSetupGroup1, kVelaSetupGroup2,
                                           kVelaMeasurements, kVelaDemands, kSignedPowers, kVelaAngles,
                                           kVelaEnergiesDistortion, kVelaHarmonics);
// TLegacyDeviceVelaH9E: the core map with its own setup group 2.
constexpr auto kVelaH9ETable = ConcatSpecs(kWriteProtection, kVelaRatios, kVelaSetupGroup1, kVelaH9ESetupGroup2,
                                           kVelaMeasurements, kVelaDemands, kSignedPowers, kVelaEnergiesDistortion);
// Class 14: the TLegacyDeviceVelaH9E map followed by the harmonics.
constexpr auto kVelaH9EHarmonicsTable = ConcatSpecs(kVelaH9ETable, kVelaHarmonics);
// clang-format on

}  // namespace

// Each TLegacyDeviceOf class calls this with its template class, so this switch alone decides the
// entries of every such device. Plain TLegacyDevice and TLegacyDeviceVela objects take their table
// from whoever builds them.
TVariableTable LegacyVariableTable(TDeviceClass deviceClass) {
  // Eleven class values map to nine arrays; the K4E and H9A maps each serve two values.
  switch (deviceClass) {
    // 12 entries and no write protection: bus settings as one block over 0x002A-0x002B, the
    // virtual connection, seven 16-bit values over 0x0000-0x0006 and two 32-bit energies. P and Q
    // are read directly with no sign registers, so UpdateDerived derives nothing. Of the maps in
    // this file, only this one has "Unit id" and "Baud rate" entries.
    case dcLegacyTarnR1: return TableOf(kTarnR1Table);
    // The wiring is fixed: "Connection" is virtual and GetConnection is overridden. Its ApplyRules
    // turns "*Active tariff" into "Active tariff 1/2". "Ea+" and "Er+" carry scale 100.0, while
    // the tariff energies carry 1.0.
    case dcLegacyTarnR6X: return TableOf(kTarnR6XTable);
    // Every entry of the pulse counter has a register address; none is virtual.
    case dcLegacyTarnImp: return TableOf(kTarnImpTable);
    // Small meter, 9 entries without write protection. Its first block spans 16 registers over
    // 0x1000-0x100F and skips 0x1006-0x1009 as a gap, which the two-entry energy block then reads
    // itself. With no "Connection" or "KTA" entries, GetConnection gives 0 and GetKta 0 or 1, as
    // for the pulse counter.
    case dcLegacy9: return TableOf(kSmallMeterTable);
    // The K4Lx THD entries carry scale 1.0 where the Vela core carries 0.1, and here they are the
    // optional kind, unlike the core map's.
    case dcLegacyVelaK4Lx: return TableOf(kVelaK4LxTable);
    // Same array as dcLegacyVelaK4E, so the table alone does not tell the two classes apart.
    case dcLegacyVelaK4ETable:  // plain Vela with the K4E map
    // 107 entries: 2 of write protection and 3 ratios, with a virtual "KTV" scaled from "*KTV".
    // Next come setup group 1 with 14 entries over 0x2000-0x200F and setup group 2 with 20 entries
    // over 0x2200-0x2217. Then follow the 43 measurements, 5 demands, 8 signed powers and 12
    // energy and THD entries. "Connection" at 0x200B in group 1 feeds GetConnection, and through
    // it the Vela wiring rules.
    case dcLegacyVelaK4E: return TableOf(kVelaK4ETable);
    // Same array as dcLegacyVelaH9A.
    case dcLegacyVelaH9ATable:  // plain Vela with the H9A map
    // 194 entries: the 107 of the K4E map, 9 phase angles after the signed powers and 78 harmonic
    // entries at the end. Each harmonic block is 13 registers at 0x40 steps from 0x7000 (I1, I2,
    // I3, V1, V2, V3), with order n at offset n - 1. For example, "H V2 r11" sits at 0x7100 + 10 =
    // 0x710A, and the registers of even orders are gaps. Its model rule forces "-1", at 0x2002 in
    // group 1, to 0.
    case dcLegacyVelaH9A: return TableOf(kVelaH9ATable);
    // The 102 entries of the H9E map followed by the same 78 harmonic entries; there are no phase
    // angles.
    case dcLegacy180: return TableOf(kVelaH9EHarmonicsTable);
    // 102 entries, as the K4E map but with a 15-entry setup group 2 over the same 24 registers
    // 0x2200-0x2217. That group holds ten 32-bit placeholders, then "-20" and the three pulse
    // settings. TLegacyDeviceVelaH9E marks "Ea+ Part" and "Er+ Part" not valid although this map
    // reads them.
    case dcLegacyVelaH9E: return TableOf(kVelaH9ETable);
    // Any other class gets a null table with no entries.
    default: return {nullptr, 0};
  }
}
