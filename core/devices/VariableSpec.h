// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Register maps as data: one constant descriptor per device variable, in table order.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

enum TValueKind : int32_t { vkNone = 0, vkUInt = 1, vkInt = 2, vkReal = 3, vkBool = 4 };

// Layout of the registers behind one entry.
enum TRegType : int32_t {
  rtBit = 0,      // coil or discrete input
  rtU16 = 1,
  rtS16 = 2,
  rtSM16 = 3,     // bit 15 sign, bits 0-14 magnitude
  rtU32 = 4,      // high word first
  rtS32 = 5,
  rtSM32 = 6,     // bit 31 sign, bits 0-30 magnitude
  rtVirtual = 7,  // no register: derived values and group headers
  // 8..19: a gap of 1..12 registers, read and ignored
};
constexpr TRegType rtGap(int registers) { return static_cast<TRegType>(7 + registers); }

// Bytes an entry occupies in a block read (bits take none).
constexpr int RegTypeSize(int32_t regType) {
  switch (regType) {
    case rtU16: case rtS16: case rtSM16: return 2;
    case rtU32: case rtS32: case rtSM32: return 4;
    default: return regType >= 8 && regType <= 19 ? 2 * (regType - 7) : 0;
  }
}

// Access: bits 0-4 the read function code, then the tolerances.
inline constexpr uint8_t acFunctionMask = 0x1F;
inline constexpr uint8_t acCoils = 1, acDiscreteInputs = 2, acHolding = 3, acInput = 4;
inline constexpr uint8_t acWriteTolerantWrongUnit = 0x20;  // write: 0x0205 counts as success
inline constexpr uint8_t acWriteTolerantNoAnswer = 0x40;   // write: 0x0201, 0x030B, 0x0402 count as success
inline constexpr uint8_t acReadTolerant = 0x80;            // read: exceptions 1 and 2 mean "registers absent"

// Poll groups (bits of PollMask).
inline constexpr int32_t pgInstant = 0x0002, pgEnergy = 0x0004, pgThd = 0x0008, pgHarmonics = 0x0010,
                         pgConfig = 0x0100, pgAll = 0xFFFF;

inline constexpr int32_t vfSaved = 1;  // Flags bit 0: written into the project file

struct TVariableSpec {
  const char* Name;        // "#..." group header, "*..." raw register of a derived value, "-", "-1".. placeholders
  int32_t Kind;            // TValueKind
  int32_t Decimals;
  double Scale;
  uint8_t Access;
  uint16_t Register;       // block start on a block's first entry, else the entry's own address
  int32_t RegType;         // TRegType
  int32_t BlockCount;      // first entry of a block: entries (bits) read with one request; else 0
  int32_t Period;          // s, when PollMode shares no bit with PollMask; 0 = not polled then
  int32_t PollMask;
  int32_t FastPeriod;      // s, when PollMode shares a bit with PollMask
  int32_t PostWriteDelay;  // ms
  int32_t Flags;
};

struct TVariableTable {
  const TVariableSpec* Specs;
  int Count;
};

// A table joined from register-map fragments (the blocks several device classes share), at compile time, so that the
// result stays constant data.
template <std::size_t... N>
constexpr std::array<TVariableSpec, (N + ...)> ConcatSpecs(const std::array<TVariableSpec, N>&... fragments) {
  std::array<TVariableSpec, (N + ...)> table{};
  auto out = table.begin();
  ((out = std::copy(fragments.begin(), fragments.end(), out)), ...);
  return table;
}

template <std::size_t N>
constexpr TVariableTable TableOf(const std::array<TVariableSpec, N>& specs) {
  return {specs.data(), static_cast<int>(N)};
}
