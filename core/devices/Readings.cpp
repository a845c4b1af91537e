// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/devices/Readings.h"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/devices/Device.h"

namespace {

struct TReading {
  std::vector<bool> Read;  // by the block's first variable: read since the last complete reading
  uint32_t Complete = 0;
};

// Only devices polled fast have an entry: the one a page shows, in practice. The pages read the count while the
// polling thread advances it.
std::mutex Lock;
std::unordered_map<const TDevice*, TReading> Readings;

}  // namespace

uint32_t CompleteReadings(const TDevice& device) {
  std::lock_guard lock(Lock);
  const auto it = Readings.find(&device);
  return it == Readings.end() ? 0 : it->second.Complete;
}

void RestartReading(const TDevice& device) {
  std::lock_guard lock(Lock);
  const auto it = Readings.find(&device);
  if (it != Readings.end()) it->second.Read.assign(it->second.Read.size(), false);
}

void NoteBlockRead(const TDevice& device, int first) {
  if (device.PollMode == 0) return;
  std::lock_guard lock(Lock);
  TReading& r = Readings[&device];
  if (r.Read.size() != device.Variables.size()) r.Read.assign(device.Variables.size(), false);
  r.Read[static_cast<size_t>(first)] = true;
}

void NoteEndOfPass(const TDevice& device) {
  const int32_t mode = device.PollMode;
  std::lock_guard lock(Lock);
  const auto it = Readings.find(&device);
  if (it == Readings.end()) return;
  if (mode == 0) {
    Readings.erase(it);  // no longer shown: its count restarts with the next fast polling
    return;
  }
  TReading& r = it->second;
  if (r.Read.size() != device.Variables.size()) return;
  for (size_t i = 0; i < device.Variables.size(); ++i) {
    const TVariableSpec& s = *device.Variables[i]->Spec;
    if (s.BlockCount > 0 && (s.PollMask & mode) && s.FastPeriod > 0 && !r.Read[i]) return;
  }
  r.Read.assign(r.Read.size(), false);
  ++r.Complete;
}
