// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Device profiles: one JSON file per device class, read from the register maps. A model is data; the
// simulator's code only knows register types, roles and the quantities behind register names.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/Quantity.h"
#include "sim/SimJson.h"

namespace sim {

enum class TRegType { Bit, U16, S16, Sm16, U32, S32, Sm32, Gap };

// What a register does besides holding a value.
enum class TRole { None, UnitId, BaudCode, Unlock, Commit };

// Register spaces by the Modbus function that reads them.
inline constexpr int kDiscreteInputs = 2;
inline constexpr int kHoldingRegisters = 3;
inline constexpr int kInputRegisters = 4;

struct TRegEntry {
  std::string Name;
  TRegType Type = TRegType::U16;
  int Size = 1;                 // registers (bits in a discrete-input block)
  int Offset = 0;               // from the block's start
  double Scale = 1;             // engineering value = raw x Scale, as in the register maps
  TUnit Unit;                   // what one engineering unit is, as the register maps and the view's rules define it
  std::optional<double> Value;  // engineering value of a register that measures nothing
  TQuantity Quantity;
  TRole Role = TRole::None;
};

struct TBlock {
  int Space = kHoldingRegisters;
  uint16_t Start = 0;
  int Length = 0;  // registers or bits
  bool Writable = false;
  std::vector<uint16_t> Without;  // models of the class that lack this (optional) block
  uint8_t MissingException = 2;   // what those models answer when it is read: 2, or 1 for a missing function
  std::vector<TRegEntry> Entries;
};

// How a legacy model shows itself in the identification registers.
struct TLegacyIdentity {
  uint16_t ObjectCode = 0;
  std::optional<uint16_t> Key;  // holding 0x0300; none: the register does not exist
  std::optional<uint16_t> F00;  // holding 0x0F00; none: no identification registers at 0x0F00-0x0F03
  uint16_t F01High = 0;         // top nibble of 0x0F01, above the three version digits
};

// Which registers hold a meter's transformer ratios; primary quantities are the terminal values times KTA x KTV.
struct TRatioRule {
  std::vector<uint16_t> Codes;  // the models it applies to; empty: every model not named by an earlier rule
  std::string Kta, Ktv;         // register names; empty: the model has no such ratio (taken as 1)
  double KtvScale = 1;          // the KTV register's engineering value times this is the ratio
};

struct TProfile {
  int Class = 0;
  std::string Family;  // "modern" or "legacy"
  std::string Title;
  std::vector<uint16_t> ObjectCodes;
  std::vector<uint16_t> DoubleCodes;  // models with two measuring parts
  std::vector<TBlock> Blocks;
  int ImageId = 1;
  std::string ProductName, ProductSuffix;
  std::vector<TLegacyIdentity> Identities;
  // Where the device keeps its wiring: a register (high byte of a code, or an index) or a fixed code.
  int WiringSpace = 0;
  uint16_t WiringRegister = 0;
  bool WiringIsIndex = false;
  int Wiring = 0x43;  // the fixed code, or the initial one
  std::vector<TRatioRule> Ratios;
  double KiloPowerFrom = 5000;  // the ratio product from which powers are held in kW ("W|kW" registers)

  bool IsModern() const { return Family == "modern"; }
  bool Has(uint16_t code) const;
  bool IsDouble(uint16_t code) const;
  const TLegacyIdentity* IdentityOf(uint16_t code) const;
  const TRatioRule* RatiosOf(uint16_t code) const;  // null: no transformer ratios
};

// Wiring names and codes: "1n-1E" 0x11, "3-1E" 0x31, "3n-1E" 0x41, "3-2E" 0x32, "3-3E" 0x33, "3n-3E" 0x43.
int WiringCode(const std::string& name);  // 0 for an unknown name
// Legacy connection index 0-5 and the wiring code it stands for.
int WiringFromIndex(int index);  // 0 outside 0..5
int IndexFromWiring(int code);   // -1 for an unknown code

// Reads a profile; includes are read relative to the folder.
TProfile LoadProfile(const Json& json, const std::string& folder);

// Every profile of a folder (*.json directly in it), by class and by object code.
class TProfileLibrary {
public:
  explicit TProfileLibrary(const std::string& folder);
  const TProfile* ByClass(int deviceClass) const;
  const TProfile* ByObjectCode(uint16_t code) const;
  const std::vector<std::unique_ptr<TProfile>>& All() const { return Profiles; }

private:
  std::vector<std::unique_ptr<TProfile>> Profiles;
};

}  // namespace sim
