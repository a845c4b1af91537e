// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/SimDevice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/base/DeviceConstants.h"

namespace sim {
namespace {

// Modbus exception codes sent in answers.
constexpr uint8_t kIllegalFunction = 1, kIllegalAddress = 2, kIllegalValue = 3, kServerFailure = 4, kDeviceBusy = 6,
                  kAlreadyInSession = 16;
// The legacy key register, the first of four legacy identification registers, and the register
// whose write switches a device back from Modbus to M-Bus.
constexpr uint16_t kKeyRegister = 0x0300, kIdRegisters = 0x0F00, kSwitchRegister = 0xFFFF;
// Per-request limits: 125 registers or 2000 bits per read, 123 registers per write of function 16.
constexpr int kMaxReadRegisters = 125, kMaxReadBits = 2000, kMaxWriteRegisters = 123;

// Reads a big-endian word, the Modbus byte order.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}
// High word first, as the wide registers are laid out.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x >> 16);
  Put16(v, x & 0xFFFF);
}

// The 32-bit types occupy two consecutive registers.
bool Wide(TRegType t) { return t == TRegType::U32 || t == TRegType::S32 || t == TRegType::Sm32; }

// Engineering value to the register's raw bits, clamped to what the type can hold.
uint32_t Encode(TRegType type, double raw) {
  // Values are rounded to the nearest integer before clamping. Signed types stop at -32767 and
  // -2147483647, so an encoded value never equals the 0x8000 or 0x80000000 pattern Raw returns for
  // "not available". Sign-magnitude keeps the sign in the top bit, e.g. -5 as Sm16 is 0x8005.
  const double r = std::nearbyint(raw);
  switch (type) {
    case TRegType::Bit: return r != 0;
    case TRegType::U16: return static_cast<uint32_t>(std::clamp(r, 0.0, 65535.0));
    case TRegType::S16: return static_cast<uint16_t>(static_cast<int16_t>(std::clamp(r, -32767.0, 32767.0)));
    case TRegType::Sm16: return (r < 0 ? 0x8000u : 0u) | static_cast<uint32_t>(std::min(std::fabs(r), 32767.0));
    case TRegType::U32: return static_cast<uint32_t>(std::clamp(r, 0.0, 4294967295.0));
    case TRegType::S32: return static_cast<uint32_t>(static_cast<int32_t>(std::clamp(r, -2147483647.0, 2147483647.0)));
    case TRegType::Sm32:
      return (r < 0 ? 0x80000000u : 0u) | static_cast<uint32_t>(std::min(std::fabs(r), 2147483647.0));
    case TRegType::Gap: return 0;
  }
  return 0;
}

// Packs three letters five bits each, first letter highest, A = 1 to Z = 26, e.g. "ZOK" gives 26
// << 10 | 15 << 5 | 11 = 0x69EB. Missing letters count as 'A'.
uint16_t PackLetters(const std::string& letters) {
  uint16_t code = 0;
  for (size_t i = 0; i < 3; ++i) {
    const char c = i < letters.size() ? letters[i] : 'A';
    code = static_cast<uint16_t>((code << 5) | ((c - 64) & 0x1F));
  }
  return code;
}

}  // namespace

// Fills what the scenario left open from the profile, then indexes the registers. A part answers
// at address + part - 1, e.g. part 2 of a device at 10 answers at 11. Blocks whose Without list
// names this object code are left out. If such a block's missing exception is kIllegalFunction,
// its start address is remembered so that reads there get exception 1 instead of 2.
TSimDevice::TSimDevice(const TDeviceConfig& config, int part, TSimDevice* leader, TSimClock::time_point start,
                       double speed)
    : Cfg(config), PartNo(part), LeaderPart(leader), Start(start), Speed(speed) {
  const TProfile& p = *Cfg.Profile;
  if (Cfg.ImageId < 0) Cfg.ImageId = p.ImageId;
  if (Cfg.ProductName.empty()) Cfg.ProductName = p.ProductName;
  if (Cfg.ProductSuffix.empty()) Cfg.ProductSuffix = p.ProductSuffix;
  if (Cfg.Wiring == 0) Cfg.Wiring = p.Wiring;
  Unit = static_cast<uint8_t>(Cfg.Address + part - 1);
  for (const TBlock& block : p.Blocks) {
    if (std::find(block.Without.begin(), block.Without.end(), Cfg.ObjectCode) == block.Without.end())
      Index(block);
    else if (block.MissingException == kIllegalFunction)
      MissingFunctions[Key(block.Space, block.Start)] = kIllegalFunction;
  }
  if (const TLegacyIdentity* id = p.IdentityOf(Cfg.ObjectCode)) {
    // The search tells legacy models apart by these registers alone.
    if (id->Key) {
      // An empty cell makes the register exist. Its value lives in Written, which Word consults
      // before any entry.
      Cells[Key(kHoldingRegisters, kKeyRegister)] = TCell{};
      Written[Key(kHoldingRegisters, kKeyRegister)] = *id->Key;
    }
    if (id->F00) {
      // The low nibble of each version part, e.g. 1.2.3 gives 0x123, is ORed under the profile's
      // high bits for register 0x0F01.
      const uint16_t version = static_cast<uint16_t>(((Cfg.FwVersion >> 16) & 0xF) << 8 |
                                                     ((Cfg.FwVersion >> 8) & 0xF) << 4 | (Cfg.FwVersion & 0xF));
      const uint16_t values[4] = {*id->F00, static_cast<uint16_t>(id->F01High | version), 0x0000,
                                  static_cast<uint16_t>(Cfg.IdCode & 0xFFFF)};
      for (int i = 0; i < 4; ++i) {
        Cells[Key(kHoldingRegisters, kIdRegisters + i)] = TCell{};
        Written[Key(kHoldingRegisters, kIdRegisters + i)] = values[i];
      }
    }
  }
  // The device counts as many tariffs as the highest tariff number of its energy, run-hour and
  // demand registers. An active-tariff register with bits 34 raises this to at least 4, any other
  // one to at least 2.
  for (const TBlock& block : p.Blocks)
    for (const TRegEntry& e : block.Entries) {
      const TQuantity& q = e.Quantity;
      if (q.Kind == TQuantityKind::Energy || q.Kind == TQuantityKind::RunHours || q.Kind == TQuantityKind::Demand)
        Tariffs = std::max(Tariffs, q.Tariff);
      if (q.Kind == TQuantityKind::ActiveTariff) Tariffs = std::max(Tariffs, q.Other == 34 ? 4 : 2);
    }
  // Registers that say what the scenario set up: wiring, unit id, baud rate.
  SetWiring(Cfg.Wiring);
  uint16_t address = 0;
  if (RoleCell(TRole::UnitId, &address)) Written[Key(kHoldingRegisters, address)] = Unit;
  // A profile with an unlock register makes the device write-protected: every write needs an
  // unlock first, and only committed values survive PowerCycle.
  WriteProtected = RoleCell(TRole::Unlock, &address) != nullptr;
  // The values set up here count as already saved.
  Committed = Written;
  // Legacy devices all take image 0x11 through their boot loader; modern ones the image id they report.
  Boot.Setup(!p.IsModern(), p.IsModern() ? static_cast<uint8_t>(Cfg.ImageId) : 0x11, Cfg.ObjectCode, Cfg.BootVersion);
}

// Gives every word of every entry a cell. A later named entry overwrites an earlier cell at the
// same address, while a gap never overwrites an existing one. Named maps each entry's name to the
// key of its first word, which Stored reads from.
void TSimDevice::Index(const TBlock& block) {
  for (const TRegEntry& e : block.Entries) {
    for (int w = 0; w < e.Size; ++w) {
      const uint32_t key = Key(block.Space, static_cast<uint16_t>(block.Start + e.Offset + w));
      auto it = Cells.find(key);
      // A gap of one block may be the registers of another: the named entry wins.
      if (e.Type == TRegType::Gap && it != Cells.end()) continue;
      TCell cell;
      cell.Entry = e.Type == TRegType::Gap ? nullptr : &e;
      cell.Word = w;
      cell.Writable = block.Writable || e.Role != TRole::None;
      Cells[key] = cell;
      if (cell.Entry && w == 0) Named.emplace(e.Name, key);
    }
  }
}

// A device's own rate in the scenario wins over the line's. Code k means 1200 << (k - 1), so 1 is
// 1200 and 6 is 38400. The loop takes the smallest code that reaches the rate, at most 6: 19200
// gives 5, and 115200 ends at 6.
void TSimDevice::SetLineBaud(int baud) {
  BaudRate = Cfg.Baud ? Cfg.Baud : baud;
  uint16_t address = 0;
  if (RoleCell(TRole::BaudCode, &address)) {
    int code = 1;
    while ((1200 << (code - 1)) < BaudRate && code < 6) ++code;
    Written[Key(kHoldingRegisters, address)] = static_cast<uint16_t>(code);
    // Stored as committed as well, so a power cycle does not undo it.
    Committed[Key(kHoldingRegisters, address)] = static_cast<uint16_t>(code);
  }
}

// Returns the first word-0 cell found whose entry has the role, and puts its address (the key's
// low 16 bits) into *address. The result is null when the profile has no such register.
const TSimDevice::TCell* TSimDevice::RoleCell(TRole role, uint16_t* address) const {
  for (const auto& [key, cell] : Cells) {
    if (cell.Entry && cell.Entry->Role == role && cell.Word == 0) {
      *address = static_cast<uint16_t>(key & 0xFFFF);
      return &cell;
    }
  }
  return nullptr;
}

bool TSimDevice::Exists(int space, uint16_t address) const { return Cells.count(Key(space, address)) != 0; }

// The profile stores the wiring either as an index or as the code in the high byte, e.g. 0x43 as
// 0x4300. An index that IndexFromWiring cannot give (negative) is stored as 0. Profiles without a
// wiring register only keep the code in Cfg.
void TSimDevice::SetWiring(int code) {
  const TProfile& p = *Cfg.Profile;
  Cfg.Wiring = code;
  if (p.WiringSpace == 0 || !Exists(p.WiringSpace, p.WiringRegister)) return;
  const uint16_t value =
      p.WiringIsIndex ? static_cast<uint16_t>(std::max(0, IndexFromWiring(code))) : static_cast<uint16_t>(code << 8);
  Written[Key(p.WiringSpace, p.WiringRegister)] = value;
  Committed[Key(p.WiringSpace, p.WiringRegister)] = value;
}

// Reads the wiring back from the register, so a master's write changes what Live measures. A value
// that decodes to no known wiring falls back to the configured one.
int TSimDevice::CurrentWiring() const {
  const TProfile& p = *Cfg.Profile;
  if (p.WiringSpace == 0) return Cfg.Wiring;
  auto it = Written.find(Key(p.WiringSpace, p.WiringRegister));
  if (it == Written.end()) return Cfg.Wiring;
  const int code = p.WiringIsIndex ? WiringFromIndex(it->second) : it->second >> 8;
  return IndexFromWiring(code) >= 0 ? code : Cfg.Wiring;
}

// Only Static entries are stored. Each word comes from Written if present, otherwise from the
// encoded initial value, high word first, and the result is scaled back. Example: a two-word entry
// with initial 70000 and scale 1 encodes to 0x00011170, giving words 0x0001 and 0x1170 and the
// value 70000 again.
std::optional<double> TSimDevice::Stored(const std::string& name) const {
  auto named = Named.find(name);
  if (named == Named.end()) return std::nullopt;
  const TRegEntry& e = *Cells.at(named->second).Entry;
  if (e.Quantity.Kind != TQuantityKind::Static) return std::nullopt;
  const uint32_t initial = Encode(e.Type, InitialValue(e) / e.Scale);
  uint32_t raw = 0;
  for (int w = 0; w < e.Size; ++w) {
    auto written = Written.find(named->second + w);
    const uint16_t word = written != Written.end() ? written->second
                          : e.Size == 2 && w == 0  ? static_cast<uint16_t>(initial >> 16)
                                                   : static_cast<uint16_t>(initial & 0xFFFF);
    raw = raw << 16 | word;
  }
  return raw * e.Scale;
}

TLiveState TSimDevice::Live() const {
  TLiveState s;
  s.Seconds = std::chrono::duration<double>(TSimClock::now() - Start).count() * Speed + Offset;
  s.Wiring = CurrentWiring();
  s.Load = Cfg.Load * (PartNo == 2 ? 0.7 : 1.0);
  // The ratios as the device holds them: a real meter multiplies what its terminals see by them.
  if (const TRatioRule* r = Cfg.Profile->RatiosOf(Cfg.ObjectCode)) {
    // A missing or non-Static ratio register counts as ratio 1.
    if (!r->Kta.empty()) s.Kta = Stored(r->Kta).value_or(1);
    if (!r->Ktv.empty()) s.Ktv = Stored(r->Ktv).value_or(1) * r->KtvScale;
  }
  // Demands integrate over the device's own period (minutes in the high word, or a register of its own).
  if (auto md = Stored("MD calc settings"); md && (static_cast<uint32_t>(*md) >> 16) > 0)
    s.DemandSeconds = 60.0 * (static_cast<uint32_t>(*md) >> 16);
  else if (auto minutes = Stored("Power int. time"); minutes && *minutes > 0)
    s.DemandSeconds = 60.0 * *minutes;
  s.Tariffs = Tariffs;
  s.TariffHistory = &TariffHistory;
  s.ReversedCt = Cfg.Faults.ReversedCt;
  s.SwappedPhases = Cfg.Faults.SwappedPhases;
  s.Voltage = Cfg.Faults.Voltage;
  return s;
}

// Accepts tariffs from 1 to the counted number (at least 1). It records the change at the current
// simulated time, which Evaluate reads through TLiveState.TariffHistory.
bool TSimDevice::SetTariff(int tariff) {
  if (tariff < 1 || tariff > std::max(1, Tariffs)) return false;
  TariffHistory.push_back({Live().Seconds, tariff});
  return true;
}

// The scenario's preset wins over the profile's value; with neither, the value is 0.
double TSimDevice::InitialValue(const TRegEntry& e) const {
  const auto set = Cfg.Values.find(e.Name);
  return set != Cfg.Values.end() ? set->second : e.Value.value_or(0);
}

// Turns an entry's SI value into raw bits: divides by the size of one register unit at the current
// transformer ratios, then by the entry's scale. Quantities unavailable with this wiring give the
// not-available pattern.
uint32_t TSimDevice::Raw(const TRegEntry& e, const TLiveState& live) const {
  std::optional<double> value;
  if (e.Quantity.Kind == TQuantityKind::Static)
    value = InitialValue(e);
  else
    value = Evaluate(e.Quantity, live);
  if (!value) return Wide(e.Type) ? 0x80000000u : 0x8000u;  // the devices' "not available"
  const TQuantityKind k = e.Quantity.Kind;
  const bool angle = k == TQuantityKind::AngleVV || k == TQuantityKind::AngleUU || k == TQuantityKind::AngleII ||
                     k == TQuantityKind::AngleVI;
  // Unsigned angle registers cannot hold negatives, so -30 degrees becomes 330.
  if (angle && *value < 0 && (e.Type == TRegType::U16 || e.Type == TRegType::U32)) *value += 360;  // 0-360 degrees
  double size = e.Unit.SizeAt(live.Kta * live.Ktv, Cfg.Profile->KiloPowerFrom);
  if (k == TQuantityKind::PulseChannel) {
    // A channel counts pulses of its weight: 0.001, 0.01, 0.1, 1, 10, 100 or 1000 units each.
    static const double weights[] = {0.001, 0.01, 0.1, 1, 10, 100, 1000};
    // A channel's weight is a stored index 0-6 that defaults to 3 (one unit per pulse).
    // Out-of-range indexes clamp to the ends of the table.
    const int index = static_cast<int>(Stored("Weight " + std::to_string(e.Quantity.Other)).value_or(3));
    size = weights[std::clamp(index, 0, 6)];
    return Encode(e.Type, std::floor(*value / size / e.Scale));
  }
  // Counters count whole steps: a register shows what has been reached, never what is about to be.
  if (k == TQuantityKind::Energy || k == TQuantityKind::RunHours || k == TQuantityKind::RunSeconds ||
      k == TQuantityKind::PulseCounter)
    return Encode(e.Type, std::floor(*value / size / e.Scale));
  return Encode(e.Type, *value / size / e.Scale);
}

// Written values shadow everything, including live measurements. Gaps and unknown addresses read
// 0. A discrete input is 1 for any non-zero raw value. For wide types, word 0 carries the high
// half.
uint16_t TSimDevice::Word(int space, uint16_t address, const TLiveState& live) const {
  const uint32_t key = Key(space, address);
  if (auto w = Written.find(key); w != Written.end()) return w->second;
  auto it = Cells.find(key);
  if (it == Cells.end() || !it->second.Entry) return 0;
  const TRegEntry& e = *it->second.Entry;
  const uint32_t raw = Raw(e, live);
  if (space == kDiscreteInputs) return raw ? 1 : 0;
  return static_cast<uint16_t>(Wide(e.Type) && it->second.Word == 0 ? raw >> 16 : raw & 0xFFFF);
}

// Always returns true: an exception is an answer to send.
bool TSimDevice::Exception(uint8_t fc, uint8_t code, std::vector<uint8_t>& answer) {
  ++Stats.Exceptions;
  answer = {static_cast<uint8_t>(fc | 0x80), code};
  return true;
}

// Returns whether an answer should go out. Broadcasts still take effect but are never answered.
// The request is counted before any fault decides to drop it.
bool TSimDevice::HandlePdu(const uint8_t* pdu, size_t length, std::vector<uint8_t>& answer, bool broadcast) {
  if (length == 0) return false;
  const uint8_t fc = pdu[0];
  ++Stats.Requests;
  ++Stats.Functions[fc];
  if (Dropped < static_cast<uint64_t>(Cfg.Faults.DropFirst)) {
    ++Dropped;
    return false;
  }
  // A device cut off in the middle of a save: tests need the exact request, not a race with a signal.
  if (Cfg.Faults.SilentAfterWrites >= 0) {
    const bool write = fc == 5 || fc == 6 || fc == 15 || fc == 16;
    if (CutOff || (write && WritesAnswered == Cfg.Faults.SilentAfterWrites)) {
      CutOff = true;
      return false;
    }
    if (write) ++WritesAnswered;
  }
  LastModbus = TSimClock::now();
  // The leader's last-traffic time also covers requests to its other parts.
  if (LeaderPart) LeaderPart->LastModbus = LastModbus;
  answer.clear();
  // The boot function reaches the boot loader whatever state it is in; all other functions wait
  // while it is active.
  if (fc == kBootFunction) return Boot.Handle(pdu, length, answer) && !broadcast;
  // Busy in the boot loader: a modern device says so, a legacy one has no application to answer.
  if (Boot.Active()) return Exception(fc, Boot.HoldsLine() ? kIllegalFunction : kDeviceBusy, answer) && !broadcast;
  bool answered = false;
  switch (fc) {
    case 2:
    case 3:
    case 4: answered = Read(pdu, length, answer); break;
    case 6:
      if (length != 5) return Exception(fc, kIllegalValue, answer) && !broadcast;
      answered = Write(fc, Be16(pdu + 1), {Be16(pdu + 3)}, answer);
      break;
    case 16: {
      if (length < 6) return Exception(fc, kIllegalValue, answer) && !broadcast;
      const uint16_t quantity = Be16(pdu + 3);
      // The byte count must be exactly twice the quantity, and the PDU must end right after the
      // data.
      if (quantity < 1 || quantity > kMaxWriteRegisters || pdu[5] != 2 * quantity || length != 6u + pdu[5])
        return Exception(fc, kIllegalValue, answer) && !broadcast;
      std::vector<uint16_t> values;
      for (int i = 0; i < quantity; ++i) values.push_back(Be16(pdu + 6 + 2 * i));
      answered = Write(fc, Be16(pdu + 1), values, answer);
      break;
    }
    case 0x64:
    case 0x68:
      // Vendor functions exist only on modern profiles; legacy ones refuse them as unknown.
      answered = Cfg.Profile->IsModern() ? Vendor(pdu, length, answer) : Exception(fc, kIllegalFunction, answer);
      break;
    default: answered = Exception(fc, kIllegalFunction, answer);
  }
  return answered && !broadcast;
}

// Checks come in order: PDU length, quantity limit, address overflow, a refused block at the
// start, then every address. The first failing check decides the exception.
bool TSimDevice::Read(const uint8_t* pdu, size_t length, std::vector<uint8_t>& answer) {
  const uint8_t fc = pdu[0];
  if (length != 5) return Exception(fc, kIllegalValue, answer);
  const uint16_t start = Be16(pdu + 1), quantity = Be16(pdu + 3);
  const int space = fc == 2 ? kDiscreteInputs : fc == 3 ? kHoldingRegisters : kInputRegisters;
  if (quantity < 1 || quantity > (fc == 2 ? kMaxReadBits : kMaxReadRegisters))
    return Exception(fc, kIllegalValue, answer);
  if (start + quantity > 0x10000) return Exception(fc, kIllegalAddress, answer);
  if (MissingFunctions.count(Key(space, start))) return Exception(fc, kIllegalFunction, answer);
  for (int i = 0; i < quantity; ++i)
    if (!Exists(space, static_cast<uint16_t>(start + i))) return Exception(fc, kIllegalAddress, answer);
  char key[32];
  // Stats count reads by function, start and quantity, e.g. "3:0x0100:2".
  std::snprintf(key, sizeof key, "%d:0x%04X:%d", fc, start, quantity);
  ++Stats.Reads[key];
  answer.push_back(fc);
  // Live is taken once so that both words of a 32-bit value, and all values read together, come
  // from one moment.
  const TLiveState live = Live();  // one moment for the whole answer
  if (fc == 2) {
    // Bits are packed least significant first, so 10 inputs take 2 bytes.
    answer.push_back(static_cast<uint8_t>((quantity + 7) / 8));
    answer.resize(2 + (quantity + 7) / 8, 0);
    for (int i = 0; i < quantity; ++i)
      if (Word(space, static_cast<uint16_t>(start + i), live)) answer[2 + i / 8] |= static_cast<uint8_t>(1 << (i % 8));
    return true;
  }
  answer.push_back(static_cast<uint8_t>(2 * quantity));
  for (int i = 0; i < quantity; ++i) Put16(answer, Word(space, static_cast<uint16_t>(start + i), live));
  return true;
}

// Function 6 echoes the value, function 16 echoes the count. The switch register is handled before
// any other check, and only for a single value while in the Modbus phase.
bool TSimDevice::Write(uint8_t fc, uint16_t start, const std::vector<uint16_t>& values, std::vector<uint8_t>& answer) {
  const auto echo = [&] {
    answer = {fc};
    Put16(answer, start);
    Put16(answer, fc == 6 ? values[0] : values.size());
    return true;
  };
  // Back from Modbus to M-Bus: the key written to the last register, answered before the switch.
  if (start == kSwitchRegister && values.size() == 1 && InModbusPhase()) {
    if (values[0] != kProtocolSwitchKey) return Exception(fc, kIllegalValue, answer);
    SwitchToMBus();
    return echo();
  }
  if (start + values.size() > 0x10000) return Exception(fc, kIllegalAddress, answer);
  for (size_t i = 0; i < values.size(); ++i) {
    auto it = Cells.find(Key(kHoldingRegisters, static_cast<uint16_t>(start + i)));
    if (it == Cells.end() || !it->second.Writable) return Exception(fc, kIllegalAddress, answer);
  }
  // Roles apply only to single-register writes; a multi-register write starting at a role register
  // is a plain write.
  const TRegEntry* first = Cells[Key(kHoldingRegisters, start)].Entry;
  const TRole role = first && values.size() == 1 ? first->Role : TRole::None;
  if (role == TRole::Unlock) {
    // A wrong code also clears an earlier unlock.
    Unlocked = values[0] == kWriteUnlockCode;
    return Unlocked ? echo() : Exception(fc, kIllegalValue, answer);
  }
  const bool wasUnlocked = Unlocked;
  // Every write that reaches this point uses the unlock up, even if it is later rejected by the
  // checks below.
  Unlocked = false;  // an unlock opens exactly one write
  if (WriteProtected && !wasUnlocked) return Exception(fc, kIllegalValue, answer);
  if (role == TRole::Commit) {
    if (values[0] != kSaveEepromCode) return Exception(fc, kIllegalValue, answer);
    if (Cfg.Faults.RefuseCommit) return Exception(fc, kServerFailure, answer);
    // The commit saves everything written so far. Non-protected devices keep Written across
    // PowerCycle anyway.
    Committed = Written;
    return false;  // busy writing its memory: the commit gets no answer
  }
  // All values are checked before any is stored, so a rejected write changes nothing.
  for (size_t i = 0; i < values.size(); ++i) {
    const TRegEntry* e = Cells[Key(kHoldingRegisters, static_cast<uint16_t>(start + i))].Entry;
    if (e && e->Role == TRole::UnitId && (values[i] < 1 || values[i] > 247))
      return Exception(fc, kIllegalValue, answer);
    if (e && e->Role == TRole::BaudCode && (values[i] < 1 || values[i] > 6))
      return Exception(fc, kIllegalValue, answer);
  }
  for (size_t i = 0; i < values.size(); ++i)
    Written[Key(kHoldingRegisters, static_cast<uint16_t>(start + i))] = values[i];
  ApplyStoredRoles();
  return echo();
}

void TSimDevice::ApplyStoredRoles() {
  uint16_t address = 0;
  // A new unit id takes effect at once: the write is answered from it.
  if (RoleCell(TRole::UnitId, &address)) Unit = static_cast<uint8_t>(Written[Key(kHoldingRegisters, address)]);
  // A new baud rate only after the answer has left at the old one.
  if (RoleCell(TRole::BaudCode, &address)) {
    // Codes follow SetLineBaud, e.g. 3 gives 4800. A device with the keeps-baud fault accepts the
    // code but goes on at its old rate.
    const int baud = 1200 << (Written[Key(kHoldingRegisters, address)] - 1);
    if (baud != BaudRate && !Cfg.Faults.KeepsBaud) PendingBaud = baud;
  }
}

// The pending rate is applied only here, once the answer has left. The boot loader may then report
// a freshly started image.
void TSimDevice::AfterAnswer() {
  if (PendingBaud) BaudRate = PendingBaud;
  PendingBaud = 0;
  uint32_t version = 0;
  if (Boot.AfterAnswer(version)) StartedImage(version);
}

void TSimDevice::StartedImage(uint32_t version) {
  // Version 0 keeps the previous firmware version.
  if (version != 0) Cfg.FwVersion = version;
  // The legacy identification register carries the version as three nibbles under the model's marker.
  const uint32_t key = Key(kHoldingRegisters, kIdRegisters + 1);
  if (auto it = Written.find(key); it != Written.end()) {
    const uint16_t nibbles = static_cast<uint16_t>(((Cfg.FwVersion >> 16) & 0xF) << 8 |
                                                   ((Cfg.FwVersion >> 8) & 0xF) << 4 | (Cfg.FwVersion & 0xF));
    // Keeps the top nibble (the model's marker) and replaces the version nibbles, e.g. 0x3102 with
    // version 1.4.0 becomes 0x3140. The result is committed, since the new firmware persists.
    it->second = static_cast<uint16_t>((it->second & 0xF000) | nibbles);
    Committed[key] = it->second;
  }
  // A modern device restarts in the protocol it had before it was switched to Modbus.
  if (Cfg.Profile->IsModern()) SwitchToMBus();
}

// Function 0x64 opens (sub 0) or closes (sub 1) a service session; closing also ends a diagnostic
// session. Function 0x68 opens or closes a diagnostic session and reports the id code, object
// code, versions and product name. Opening a session twice gives exception 16.
bool TSimDevice::Vendor(const uint8_t* pdu, size_t length, std::vector<uint8_t>& answer) {
  const uint8_t fc = pdu[0];
  if (length < 2) return Exception(fc, kIllegalValue, answer);
  const uint8_t sub = pdu[1];
  const auto echo = [&] {
    answer = {fc, sub};
    return true;
  };
  if (fc == 0x64) {  // service session; a password, when one is sent, is not checked
    if (sub == 0) {
      if (ServiceSession) return Exception(fc, kAlreadyInSession, answer);
      ServiceSession = true;
      return echo();
    }
    if (sub == 1) {
      ServiceSession = DiagnosticSession = false;
      return echo();
    }
    return Exception(fc, kIllegalFunction, answer);
  }
  // Every report starts with function and sub-function; the byte after them is the length in
  // words.
  answer = {fc, sub};
  switch (sub) {
    case 0:
      if (DiagnosticSession) return Exception(fc, kAlreadyInSession, answer);
      DiagnosticSession = true;
      return echo();
    case 1: DiagnosticSession = false; return echo();
    case 2:
      answer.push_back(2);
      Put32(answer, Cfg.IdCode);
      return true;
    case 3:
      answer.push_back(1);
      Put16(answer, Cfg.ObjectCode);
      return true;
    case 5:
      answer.push_back(6);  // words: three versions of two words
      Put32(answer, static_cast<uint32_t>(Cfg.ImageId) << 24 | (Cfg.ImageInfo & 0xFFFFFF));
      // A part reports the leader's firmware, which StartedImage updates on the leader.
      Put32(answer, (LeaderPart ? LeaderPart->Cfg.FwVersion : Cfg.FwVersion) & 0xFFFFFF);
      Put32(answer, Cfg.BootVersion & 0xFFFFFF);
      return true;
    case 6: {
      // The name right-aligned in whole words (leading zero bytes), then a two-letter suffix.
      std::string name = Cfg.ProductName.substr(0, 200);
      // Example: name "ABC" with an empty suffix becomes "\0ABC" plus two spaces, reported as (4 +
      // 2) / 2 = 3 words.
      if (name.size() % 2) name.insert(name.begin(), '\0');
      std::string suffix = (Cfg.ProductSuffix + "  ").substr(0, 2);
      answer.push_back(static_cast<uint8_t>((name.size() + 2) / 2));
      answer.insert(answer.end(), name.begin(), name.end());
      answer.insert(answer.end(), suffix.begin(), suffix.end());
      return true;
    }
    default: return Exception(fc, kIllegalFunction, answer);
  }
}

// Counts registers whose written value would be lost at PowerCycle. It is 0 for devices without
// write protection, which keep their writes.
size_t TSimDevice::Uncommitted() const {
  if (!WriteProtected) return 0;
  size_t n = 0;
  for (const auto& [key, value] : Written) {
    const auto kept = Committed.find(key);
    if (kept == Committed.end() || kept->second != value) ++n;
  }
  return n;
}

void TSimDevice::PowerCycle() {
  Boot.PowerCycle();
  // A protected device loses what was never committed; an unprotected one keeps all its writes.
  if (WriteProtected) Written = Committed;
  Unlocked = ServiceSession = DiagnosticSession = CutOff = false;
  WritesAnswered = 0;
  ModbusPhase = MBusSelected = false;
  PendingBaud = 0;
  uint16_t address = 0;
  // Unit and rate are read again from the registers, so a saved change takes effect after the
  // restart.
  if (RoleCell(TRole::UnitId, &address)) Unit = static_cast<uint8_t>(Written[Key(kHoldingRegisters, address)]);
  if (RoleCell(TRole::BaudCode, &address)) BaudRate = 1200 << (Written[Key(kHoldingRegisters, address)] - 1);
}

// While the boot loader holds the line, the device answers at the legacy boot address. Otherwise
// the leader's Modbus-phase unit, plus the part offset, applies to every part.
uint8_t TSimDevice::ModbusPhaseUnitId() const {
  if (Boot.HoldsLine()) return kLegacyBootAddress;
  const TSimDevice* lead = LeaderPart ? LeaderPart : this;
  return static_cast<uint8_t>(lead->ModbusPhaseUnit + PartNo - 1);
}

uint16_t TSimDevice::ManufacturerCode() const { return PackLetters(Cfg.Manufacturer); }

// A mask nibble of F matches any digit, e.g. 0x1003FFFF selects 10030005. 0xFFFF and 0xFF match
// any manufacturer, version or medium.
bool TSimDevice::MatchesSelection(uint32_t idMask, uint16_t manufacturer, uint8_t version, uint8_t medium) const {
  for (int digit = 0; digit < 8; ++digit) {
    const uint32_t want = (idMask >> (4 * digit)) & 0xF;
    if (want != 0xF && want != ((Cfg.IdentificationNo >> (4 * digit)) & 0xF)) return false;
  }
  return (manufacturer == 0xFFFF || manufacturer == ManufacturerCode()) &&
         (version == 0xFF || version == Cfg.MBusVersion) && (medium == 0xFF || medium == Cfg.Medium);
}

std::vector<uint8_t> TSimDevice::MBusUserData(uint8_t address) const {
  // RSP_UD, variable data structure: fixed header, then the imported active energy in Wh (32-bit integer).
  std::vector<uint8_t> d = {0x08, address, 0x72};
  // The BCD identification number goes low byte first, as do the manufacturer code and the energy
  // below. The access number is the low byte of the frame count, followed by a zero status byte
  // and a zero signature.
  for (int i = 0; i < 4; ++i) d.push_back(static_cast<uint8_t>(Cfg.IdentificationNo >> (8 * i)));
  const uint16_t man = ManufacturerCode();
  d.insert(d.end(), {static_cast<uint8_t>(man), static_cast<uint8_t>(man >> 8), static_cast<uint8_t>(Cfg.MBusVersion),
                     static_cast<uint8_t>(Cfg.Medium), static_cast<uint8_t>(Stats.MBusFrames), 0x00, 0x00, 0x00});
  TQuantity energy;
  energy.Kind = TQuantityKind::Energy;
  energy.Which = 'a';
  // The default TQuantity fields ask for the total over all phases, imported, over all tariffs.
  // Negative or missing energy is sent as 0.
  const double value = Evaluate(energy, Live()).value_or(0);
  const uint32_t wh = static_cast<uint32_t>(std::clamp(std::floor(value), 0.0, 4294967295.0));
  // A 32-bit integer field (DIF 0x04) holding energy in Wh (VIF 0x03).
  d.insert(d.end(), {0x04, 0x03});
  for (int i = 0; i < 4; ++i) d.push_back(static_cast<uint8_t>(wh >> (8 * i)));
  return d;
}

}  // namespace sim
