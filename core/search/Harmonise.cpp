// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/search/Harmonise.h"

#include <algorithm>
#include <bitset>
#include <chrono>
#include <tuple>

#include "core/base/FmtException.h"
#include "core/comm/BusResult.h"
#include "core/comm/CommThread.h"
#include "core/devices/ConfigurationRules.h"
#include "core/devices/CreateDevice.h"
#include "core/devices/Device.h"
#include "core/devices/Devices.h"
#include "core/devices/LegacyDevice.h"
#include "core/devices/Models.h"
#include "core/search/CombinationScan.h"

namespace {

constexpr int kSearchedRates[] = {4800, 9600, 19200, 38400};  // those of the all-combinations search
constexpr int kParities = 3;
constexpr int kLastUnitId = 247;
// A device that changed its rate is given a moment before it is looked for: real meters restart their port.
constexpr auto kSettleTime = std::chrono::milliseconds(300);

// The legacy "Baud rate" register: the codes its register map defines.
struct TBaudCode {
  int Code, Baud;
};
constexpr TBaudCode kLegacyBaudCodes[] = {{3, 4800}, {4, 9600}};

bool SameDevice(const TFieldDevice& a, const TFieldDevice& b) {
  return a.Kind == b.Kind && a.ObjectCode == b.ObjectCode && a.IdCode == b.IdCode &&
         a.IdentificationNo == b.IdentificationNo && a.Part == b.Part;
}

const char* ParityName(int parity) { return parity == 1 ? "odd" : parity == 2 ? "even" : "none"; }

std::string SettingsText(const TLineSettings& s) {
  return Format("unit %d at %d baud, parity %s", s.UnitId, s.Baud, ParityName(s.Parity));
}

// Why a device cannot be brought to the wanted rate and parity, or nothing when it can (the unit id is asked
// separately: only a device that must change it needs the register).
std::string RateReason(const TLineDevice& d, TDevice* device, int baud, int parity, bool* canSetUnit) {
  *canSetUnit = false;
  if (!d.Entry.Model || d.Entry.Status >= ssNoResponse) return "not identified: its model is unknown";
  if (!device) return "its model is not supported";
  const std::vector<TConfigurationParameter> rows = ConfigurationParameters(*device);
  *canSetUnit = FindParameter(rows, "Unit id") != nullptr;
  if (d.At.Baud != baud) {
    if (!FindParameter(rows, "Baud rate") || !dynamic_cast<TLegacyDevice*>(device))
      return "its model cannot change its baud rate";
    if (!LegacyBaudCode(baud)) return Format("its model cannot be set to %d baud (only 4800 or 9600)", baud);
  }
  // No model of either family has a parity register: a device keeps the parity it was built with.
  if (d.At.Parity != parity) return Format("its model cannot change its parity (%s)", ParityName(d.At.Parity));
  return {};
}

std::unique_ptr<TDevice> MakeDevice(const TFieldDevice& e, int unitId) {
  if (!e.Model) return nullptr;
  return CreateDevice("", e.Model, static_cast<uint8_t>(unitId), 0, 0, static_cast<uint8_t>(std::max(0, e.Part)));
}

TModbusClientParams ChannelAt(const THarmoniseContext& context, int baud, int parity) {
  TModbusClientParams c = context.Channel;
  c.Kind = ckModbusRtu;
  c.BaudRate = baud;
  c.Parity = parity;
  return c;
}

void Report(const THarmoniseContext& context, THarmonisePhase phase, const TLineSettings& settings,
            const THarmoniseStep* step = nullptr, const std::string& detail = {}) {
  if (context.Progress) context.Progress({phase, settings, step, detail});
}

void StartThreads(const THarmoniseContext& context, const std::function<void()>& start) {
  if (context.StartThreads)
    context.StartThreads(start);
  else
    start();
}

// Whether the answers at a unit id come garbled: on Modbus RTU several devices answering one request at once break
// each other's check sums, so the search sees an answer it cannot identify. One answer that holds is a device.
bool AnswersCollide(const THarmoniseContext& context, int baud, int parity, uint8_t unit) {
  constexpr int kProbes = 3;
  constexpr uint16_t kProbedRegister = 0x0000;
  int garbled = 0, whole = 0;
  TCommThread thread(ChannelAt(context, baud, parity), false, true, nullptr, nullptr, [&](TCommThread& t, void*) {
    if (!t.Client() || !t.Client()->IsOpen()) return true;
    for (int i = 0; i < kProbes; ++i) {
      uint16_t word = 0;
      const int32_t rc = t.Client()->ReadRegisters(unit, 3, kProbedRegister, 1, &word);
      if (rc == mrCrcError)
        ++garbled;
      else if (rc == mrOk || IsModbusException(rc))
        ++whole;
    }
    return true;
  });
  thread.SetClock(*context.Clock);
  StartThreads(context, [&] { thread.Start(); });
  thread.WaitFor();
  return garbled > 0 && whole == 0;
}

// One search at one baud rate and parity; the state it ended in.
int32_t SearchAt(const THarmoniseContext& context, int baud, int parity, const std::vector<uint8_t>& addresses,
                 TFieldStructure& results, bool stoppable) {
  TSearchParams params;
  params.Channel = ChannelAt(context, baud, parity);
  params.Addresses = addresses;
  TGetFieldStructureData job;
  job.Models = context.Models;
  job.Notify = [&](TGetFieldStructureData& j) {
    if (stoppable && context.StopRequested && context.StopRequested()) j.Abort = true;
  };
  TCombinationScan scan(params, results, job);
  scan.SetClock(*context.Clock);
  scan.Start = [&](const TModbusClientParams& c, TGetFieldStructureData& j) {
    StartThreads(context, [&] { StartSearch(c, j); });
  };
  scan.RunToEnd();
  return job.State;
}

// The first of the settings at which the device answers, looked for with one search per rate and parity.
std::optional<TLineSettings> FindDevice(const THarmoniseContext& context, const TFieldDevice& device,
                                        const std::vector<TLineSettings>& candidates) {
  for (size_t i = 0; i < candidates.size(); ++i) {
    const TLineSettings& c = candidates[i];
    bool searched = false;
    for (size_t k = 0; k < i; ++k)
      searched = searched || (candidates[k].Baud == c.Baud && candidates[k].Parity == c.Parity);
    if (searched) continue;
    std::vector<uint8_t> addresses;
    for (const TLineSettings& o : candidates)
      if (o.Baud == c.Baud && o.Parity == c.Parity &&
          std::find(addresses.begin(), addresses.end(), o.UnitId) == addresses.end())
        addresses.push_back(static_cast<uint8_t>(o.UnitId));
    auto results = std::make_unique<TFieldStructure>();
    if (SearchAt(context, c.Baud, c.Parity, addresses, *results, false) != stEnded) continue;
    for (const uint8_t a : addresses)
      for (int n = 0; n < results->Count; ++n)
        if (results->Entries[n].Address == a && SameDevice(results->Entries[n], device))
          return TLineSettings{a, c.Baud, c.Parity};
  }
  return std::nullopt;
}

// Whether any device answers at the settings. Asked twice: a lost answer is how a search misses a device.
bool SomethingAnswersAt(const THarmoniseContext& context, const TLineSettings& at) {
  const std::vector<uint8_t> unit = {static_cast<uint8_t>(at.UnitId)};
  for (int ask = 0; ask < 2; ++ask) {
    auto found = std::make_unique<TFieldStructure>();
    if (SearchAt(context, at.Baud, at.Parity, unit, *found, false) == stEnded && found->Count > 0) return true;
  }
  return false;
}

// Writes new settings into a device found at `from`: the unit id on its own, then the baud rate after its unlock
// and the commit, as the configuration page writes them. The polling thread serves the writes.
bool WriteSettings(const THarmoniseContext& context, const TFieldDevice& entry, const TLineSettings& from,
                   const TLineSettings& to, bool writeBaud, std::string* detail) {
  TDevices devices(*context.Models);
  devices.Channel = ChannelAt(context, from.Baud, from.Parity);
  std::unique_ptr<TDevice> made = MakeDevice(entry, from.UnitId);
  if (!made) {
    *detail = "its model is not supported";
    return false;
  }
  TDevice* device = made.get();
  devices.AddDevice(std::move(made), true);
  devices.SetPollMode(nullptr, 0);
  StartThreads(context, [&] { devices.StartVariablesLoop(false, false); });
  const TBusStep step = [](const std::function<bool()>& write) { return write(); };
  bool ok = true;
  const bool unitChanges = to.UnitId != from.UnitId;
  if (unitChanges && !WriteUnitId(*device, to.UnitId, step)) {
    *detail = Format("unit id %d was not accepted", to.UnitId);
    ok = false;
  }
  std::vector<TVariableToSave> changes;
  if (ok && (writeBaud || to.Baud != from.Baud)) {
    const std::vector<TConfigurationParameter> rows = ConfigurationParameters(*device);
    const TConfigurationParameter* row = FindParameter(rows, "Baud rate");
    const std::optional<int> code = LegacyBaudCode(to.Baud);
    if (!row || !code || !SetParameterPending(*device, *row, *code)) {
      *detail = Format("its model cannot be set to %d baud", to.Baud);
      ok = false;
    } else {
      AddVariableToSave(changes, device->FindVariable(row->Name), row->Name);
    }
  }
  if (ok) {
    const TCommitResult committed = WriteConfiguration(*device, changes, step, {}, unitChanges);
    if (committed == crNotReached) {
      *detail = "the baud rate was not accepted";
      ok = false;
    } else if (committed == crFailed) {
      *detail = "the new settings were not committed";
      ok = false;
    }
  }
  devices.StopVariablesLoop();
  return ok;
}

}  // namespace

std::optional<int> LegacyBaudCode(int baud) {
  for (const TBaudCode& c : kLegacyBaudCodes)
    if (c.Baud == baud) return c.Code;
  return std::nullopt;
}

int THarmonisePlan::Moves() const {
  return static_cast<int>(std::count_if(Steps.begin(), Steps.end(), [](const auto& s) { return s.Action == haMove; }));
}

bool THarmoniseOutcome::Failed() const {
  return std::any_of(Moves.begin(), Moves.end(), [](const TMove& m) { return m.Result != orMoved; });
}

void AddSearchResults(TLineInventory& inventory, const TFieldStructure& results, int baud, int parity) {
  for (int i = 0; i < results.Count && i < kMaxFieldDevices; ++i) {
    const TFieldDevice& e = results.Entries[i];
    if (e.Kind == fkConflict) {
      // One collision per address and rate: without parity on the wire it shows at each parity alike.
      const bool known = std::any_of(inventory.Collisions.begin(), inventory.Collisions.end(),
                                     [&](const auto& c) { return c.UnitId == e.Address && c.Baud == baud; });
      if (!known) inventory.Collisions.push_back({e.Address, baud, parity});
      continue;
    }
    auto same = std::find_if(inventory.Devices.begin(), inventory.Devices.end(), [&](const TLineDevice& d) {
      return d.At.UnitId == e.Address && d.At.Baud == baud && SameDevice(d.Entry, e);
    });
    if (same != inventory.Devices.end()) {
      same->Parities |= 1u << parity;
      continue;
    }
    inventory.Devices.push_back({e, {e.Address, baud, parity}, 1u << parity});
  }
}

THarmonisePlan PlanHarmonisation(const TLineInventory& inventory, int baud, int parity, int from) {
  THarmonisePlan plan;
  plan.Baud = baud;
  plan.Parity = parity;
  plan.From = std::clamp(from, 1, kLastUnitId);
  std::vector<TLineDevice> devices = inventory.Devices;
  for (TLineDevice& d : devices)
    // A device that answered at the wanted parity speaks it, whatever else it answered at.
    if (d.Parities & (1u << parity)) d.At.Parity = parity;
  std::stable_sort(devices.begin(), devices.end(), [](const TLineDevice& a, const TLineDevice& b) {
    return std::tie(a.At.UnitId, a.At.Baud, a.At.Parity) < std::tie(b.At.UnitId, b.At.Baud, b.At.Parity);
  });

  // Unit ids that stay taken at the wanted settings, and every id that answers anywhere now: a new unit id is
  // none of them, so that no write ever makes two devices share an address, even for a moment.
  std::bitset<256> taken, present;
  std::vector<THarmoniseStep> keep, moves, cannot, collisions;
  for (const TLineSettings& c : inventory.Collisions) {
    taken.set(c.UnitId);
    present.set(c.UnitId);
    THarmoniseStep s{haCollision, {}, c, {}};
    s.Device.At = c;
    s.Reason = Format("several devices answer at %s: they cannot be told apart on the bus", SettingsText(c).c_str());
    collisions.push_back(std::move(s));
  }
  struct TCandidate {
    const TLineDevice* Device;
    bool CanSetUnit;
  };
  std::vector<TCandidate> movable;
  for (const TLineDevice& d : devices) {
    present.set(d.At.UnitId);
    if (d.At.Baud == baud && d.At.Parity == parity) {
      taken.set(d.At.UnitId);
      keep.push_back({haKeep, d, d.At, {}});
      continue;
    }
    const std::unique_ptr<TDevice> device = MakeDevice(d.Entry, d.At.UnitId);
    bool canSetUnit = false;
    const std::string reason = RateReason(d, device.get(), baud, parity, &canSetUnit);
    if (!reason.empty()) {
      taken.set(d.At.UnitId);
      cannot.push_back({haCannotMove, d, d.At, reason});
      continue;
    }
    movable.push_back({&d, canSetUnit});
  }
  for (const TCandidate& c : movable) {
    const TLineDevice& d = *c.Device;
    TLineSettings to{d.At.UnitId, baud, parity};
    if (d.At.UnitId < plan.From || taken.test(d.At.UnitId)) {
      if (!c.CanSetUnit) {
        taken.set(d.At.UnitId);
        cannot.push_back(
            {haCannotMove, d, d.At,
             Format("unit id %d is taken at the wanted settings and its model cannot change it", d.At.UnitId)});
        continue;
      }
      int unit = plan.From;
      while (unit <= kLastUnitId && (taken.test(unit) || present.test(unit))) ++unit;
      if (unit > kLastUnitId) {
        taken.set(d.At.UnitId);
        cannot.push_back({haCannotMove, d, d.At, Format("no unit id from %d on is free", plan.From)});
        continue;
      }
      to.UnitId = unit;
    }
    taken.set(to.UnitId);
    moves.push_back({haMove, d, to, {}});
  }
  for (auto* part : {&keep, &moves, &cannot, &collisions})
    plan.Steps.insert(plan.Steps.end(), part->begin(), part->end());
  return plan;
}

bool SearchLine(const THarmoniseContext& context, const std::vector<uint8_t>& addresses, TLineInventory& inventory,
                std::string* error) {
  auto results = std::make_unique<TFieldStructure>();
  for (const int baud : kSearchedRates)
    for (int parity = 0; parity < kParities; ++parity) {
      if (context.StopRequested && context.StopRequested()) {
        if (error) *error = "stopped";
        return false;
      }
      Report(context, hpSearching, {0, baud, parity});
      const int32_t state = SearchAt(context, baud, parity, addresses, *results, true);
      if (state == stChannelError) {
        if (error) *error = "the line cannot be opened at " + Format("%d baud", baud);
        return false;
      }
      if (state != stEnded) {
        if (error) *error = "stopped";
        return false;
      }
      for (int i = 0; i < results->Count && i < kMaxFieldDevices; ++i) {
        TFieldDevice& e = results->Entries[i];
        if (e.Kind == fkNotIdentified && AnswersCollide(context, baud, parity, e.Address)) e.Kind = fkConflict;
      }
      AddSearchResults(inventory, *results, baud, parity);
    }
  return true;
}

void ConfirmParity(const THarmoniseContext& context, TLineInventory& inventory, int parity) {
  for (TLineDevice& d : inventory.Devices) {
    if (d.Parities & (1u << parity)) continue;
    if (context.StopRequested && context.StopRequested()) return;
    if (FindDevice(context, d.Entry, {{d.At.UnitId, d.At.Baud, parity}})) d.Parities |= 1u << parity;
  }
}

THarmoniseOutcome ApplyHarmonisation(const THarmoniseContext& context, const THarmonisePlan& plan) {
  THarmoniseOutcome outcome;
  for (const THarmoniseStep& step : plan.Steps) {
    if (step.Action != haMove) continue;
    // The only place a stop request is honoured: the previous device is at its settings, or back at its old ones.
    if (context.StopRequested && context.StopRequested()) {
      outcome.Stopped = true;
      break;
    }
    const TLineSettings& from = step.Device.At;
    const TLineSettings& to = step.To;
    THarmoniseOutcome::TMove move;
    move.Step = &step;
    Report(context, hpMoving, to, &step);
    // The plan rests on one search per rate and parity: a device whose answer was lost there may sit where this
    // one is to go, and two devices at one unit id cannot be told apart on the bus any more.
    if (SomethingAnswersAt(context, to)) {
      move.Result = THarmoniseOutcome::orOccupied;
      move.Detail = Format("a device the search missed answers at %s", SettingsText(to).c_str());
      Report(context, hpOccupied, to, &step, move.Detail);
      outcome.Moves.push_back(std::move(move));
      break;
    }
    std::string detail;
    const bool written = WriteSettings(context, step.Device.Entry, from, to, false, &detail);
    if (to.Baud != from.Baud || to.Parity != from.Parity) context.Clock->SleepFor(kSettleTime);
    Report(context, hpFinding, to, &step);
    if (FindDevice(context, step.Device.Entry, {to})) {
      move.Result = THarmoniseOutcome::orMoved;
      Report(context, hpMoved, to, &step);
      outcome.Moves.push_back(std::move(move));
      continue;
    }
    // Not at its new settings: wherever the half-done move left it, it goes back to its old ones.
    move.Detail = written ? "it did not answer at its new settings" : detail;
    Report(context, hpMovingBack, from, &step, move.Detail);
    const TLineSettings oldRate{0, from.Baud, from.Parity}, newRate{0, to.Baud, to.Parity};
    std::vector<TLineSettings> candidates;
    for (const TLineSettings& rate : {oldRate, newRate})
      for (const int unit : {to.UnitId, from.UnitId})
        if (!(rate.Baud == to.Baud && rate.Parity == to.Parity && unit == to.UnitId))
          candidates.push_back({unit, rate.Baud, rate.Parity});
    std::string backDetail;
    const std::optional<TLineSettings> at = FindDevice(context, step.Device.Entry, candidates);
    if (at && WriteSettings(context, step.Device.Entry, *at, from, true, &backDetail)) {
      if (at->Baud != from.Baud || at->Parity != from.Parity) context.Clock->SleepFor(kSettleTime);
      if (FindDevice(context, step.Device.Entry, {from})) {
        move.Result = THarmoniseOutcome::orMovedBack;
        Report(context, hpMovedBack, from, &step, move.Detail);
        outcome.Moves.push_back(std::move(move));
        break;
      }
    }
    move.Result = THarmoniseOutcome::orLost;
    move.Detail += at ? Format("; found at %s but not moved back", SettingsText(*at).c_str())
                      : "; not found at its old settings either";
    Report(context, hpLost, from, &step, move.Detail);
    outcome.Moves.push_back(std::move(move));
    break;
  }
  return outcome;
}
