// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/devices/Device.h"

#include <chrono>
#include <map>
#include <mutex>

#include "core/base/FmtException.h"
#include "core/devices/Models.h"

std::string DefaultDeviceNameFormat = "Device #%s";

namespace {
// Atomic so SetDeviceClock and DeviceTicks may run on different threads.
std::atomic<TClock*> TickClock{nullptr};  // null: the system clock

// The name index of a table, built once; the first of equal names wins (placeholders repeat).
const std::unordered_map<std::string_view, int>* NameIndex(const TVariableTable& table) {
  static std::mutex guard;
  // Indexes are keyed by the spec array's address, so tables sharing one array share one index;
  // map nodes never move, so the returned pointer stays valid for the program's life.
  static std::map<const TVariableSpec*, std::unordered_map<std::string_view, int>> indexes;
  std::lock_guard lock(guard);
  auto [it, added] = indexes.try_emplace(table.Specs);
  if (added)
    for (int i = 0; i < table.Count; ++i) it->second.emplace(table.Specs[i].Name, i);
  return &it->second;
}
}  // namespace

uint32_t DeviceTicks() {
  using namespace std::chrono;
  TClock* clock = TickClock.load();
  const auto now = (clock ? *clock : SystemClock()).Now();
  // Milliseconds are cut to 32 bits and wrap about every 49.7 days; IsDue subtracts tick values
  // unsigned, so an interval across the wrap still comes out right.
  return static_cast<uint32_t>(duration_cast<milliseconds>(now.time_since_epoch()).count());
}
void SetDeviceClock(TClock* clock) { TickClock = clock; }

TDevice::TDevice(const std::string& name, TModel* model, uint8_t unitId, uint8_t mbusAddress,
                 uint32_t mbusSecAddress, uint8_t part, TVariableTable table)
    : Model(model), UnitId(unitId), Name(name), MBusAddress(mbusAddress), MBusSecondaryAddress(mbusSecAddress),
      Part(part), VariablesByName(NameIndex(table)) {
  if (Name.empty()) {
    // The format comes from the language files: substitute "%s" ourselves rather than trusting it as a format.
    Name = DefaultDeviceNameFormat;
    size_t at = Name.find("%s");
    // Example: "Device #%s" for unit id 5 becomes "Device #5".
    if (at != std::string::npos) Name.replace(at, 2, AddressText());
  }
  const uint32_t now = DeviceTicks();
  TVariable* header = nullptr;
  int membersLeft = 0;
  Variables.reserve(table.Count);
  for (int i = 0; i < table.Count; ++i) {
    auto v = std::make_unique<TVariable>(&table.Specs[i], this, i, now);
    // A header with BlockCount 3 makes the next two variables its members; the header's own Group
    // is left as it is.
    if (membersLeft > 0) {
      v->Group = header;
      --membersLeft;
    }
    if (table.Specs[i].Name[0] == '#') {
      header = v.get();
      membersLeft = table.Specs[i].BlockCount - 1;
    }
    Variables.push_back(std::move(v));
  }
}

TVariable* TDevice::FindVariable(const std::string& name) const {
  auto it = VariablesByName->find(name);
  return it == VariablesByName->end() ? nullptr : Variables[it->second].get();
}

std::string TDevice::AddressText(bool padded) const {
  // Any M-Bus address wins over the unit id, and a secondary address over a primary: 0x1234 with
  // part 2 gives "00001234-2".
  if (MBusAddress != 0 || MBusSecondaryAddress != 0) {
    std::string text = MBusSecondaryAddress != 0 ? Format("%08X", MBusSecondaryAddress)
                                                 : Format(padded ? "%03hu" : "%hu", static_cast<unsigned short>(MBusAddress));
    if (Part != 0) text += Format("-%hd", static_cast<short>(Part));
    return text;
  }
  // Padded, unit id 7 gives "007"; unpadded, "7".
  return Format(padded ? "%03hu" : "%hu", static_cast<unsigned short>(UnitId));
}

std::string TDevice::IdCodeText(uint32_t idCode) {
  // Example: 0x12345678 gives "1234-5678".
  return Format("%04hX-%04hX", static_cast<unsigned short>(idCode >> 16), static_cast<unsigned short>(idCode));
}

// The product name comes first, then the model's name, and empty when there is no model.
std::string TDevice::DisplayModel() const { return !ProductName.empty() ? ProductName : Model ? Model->Name : ""; }

int TDevice::IsDue(const TVariable& v, bool onceMode, uint32_t now) const {
  const TVariableSpec& s = *v.Spec;
  if (s.BlockCount <= 0) return 0;
  if (onceMode && v.ReadOnce) return 0;
  // The fast period applies when the spec's PollMask shares a bit with the device's PollMode; a
  // period of 0 means never polled.
  const int32_t period = (s.PollMask & PollMode) != 0 ? s.FastPeriod : s.Period;
  if (period == 0) return 0;
  // In once mode a variable not read yet is due at once; otherwise its period must have passed.
  if (!onceMode && now - v.LastReadTick < static_cast<uint32_t>(period) * 1000u) return 0;
  // The nonzero block count marks the variable as due.
  return s.BlockCount;
}
