// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/devices/ConfigurationRules.h"

#include <algorithm>
#include <cmath>

#include "core/base/DeviceConstants.h"
#include "core/comm/LineKinds.h"
#include "core/devices/Device.h"
#include "core/devices/LegacyDevice.h"
#include "core/devices/Models.h"
#include "core/devices/ModernDevice.h"
#include "core/devices/ParameterChoices.h"

namespace {

constexpr uint8_t kKtaEnabledOption = 0x01, kKtvOptions = 0x06, kPulseOutputOption = 0x08, kRunHoursOptions = 0x30;
constexpr uint16_t kKtaOnlyIfChangedModel = 0x71A3;  // this model rejects a KTA write that changes nothing
constexpr int kCounters = 12;

// Only an existing, non-virtual variable accessed as holding register or coil counts; null gives
// false, so callers can pass names a model lacks.
bool Writable(const TVariable* v) {
  return v && v->Spec->RegType < rtVirtual && (v->FunctionCode == acHolding || v->FunctionCode == acCoils);
}

struct TRows {
  const TDevice& Device;
  const TRawLookup& Lookup;
  std::vector<TConfigurationParameter> List;

  bool Has(const std::string& name) const { return Device.FindVariable(name) != nullptr; }
  // The lookup's value wins; names it does not know fall back to the device's present raw value,
  // and an absent variable gives -1, which fails every unit and measure test below.
  int64_t Raw(const std::string& name) const {
    if (Lookup)
      if (std::optional<int64_t> v = Lookup(name)) return *v;
    const TVariable* v = Device.FindVariable(name);
    return v ? v->GetRaw(-1) : -1;
  }
  // Absent or read-only variables are skipped silently, so the list holds only settable rows, in
  // the order of the calls.
  void Add(const std::string& name, uint32_t mask = 0xFFFFFFFF, bool onlyIfChanged = false, bool line = false) {
    if (Writable(Device.FindVariable(name))) List.push_back({name, mask, onlyIfChanged, line});
  }
};

void LegacyRows(TRows& rows, const TModelSpec& spec) {
  const TDevice& device = rows.Device;
  if (rows.Has("Unit id")) {
    // Both rows carry the Communication flag, and the baud rate is offered only on models that
    // have a unit id.
    rows.Add("Unit id", 0xFFFFFFFF, false, true);
    rows.Add("Baud rate", 0xFFFFFFFF, false, true);
  }
  rows.Add("Connection");
  if (spec.Options & kPulseOutputOption)
    for (const char* name : {"Pulse measure", "Pulse weight", "Pulse duration"}) rows.Add(name);
  if (dynamic_cast<const TLegacyDeviceTarnImp*>(&device)) {
    // A counter's input unit decides which of its other rows apply; the inputs take only real changes.
    for (int n = 1; n <= kCounters; ++n) {
      const std::string k = std::to_string(n);
      rows.Add("Unit " + k, 0xFFFFFFFF, true);
      // Example: unit 0 gives no weight and no KTA/KTV, unit 2 gives all of them, unit 5 gives the
      // weight only; through the lookup a pending change of unit changes the rows at once.
      const int64_t unit = rows.Raw("Unit " + k);
      if (unit > 0) rows.Add("Weight " + k, 0xFFFFFFFF, true);
      if (unit >= 1 && unit <= 3) {
        rows.Add("KTA " + k, 0xFFFFFFFF, true);
        rows.Add("KTV " + k, 0xFFFFFFFF, true);
      }
      rows.Add("Off time " + k, 0xFFFFFFFF, true);
    }
  }
  rows.Add("Power int. time");
  // The threshold is offered when the model has a run-hours option and either has no measure row
  // or its measure reads 1.
  if ((spec.Options & kRunHoursOptions) && rows.Has("Run hours Thrsh") &&
      (!rows.Has("Run hours Measure") || rows.Raw("Run hours Measure") == 1))
    rows.Add("Run hours Thrsh");
  // The ratio rows are shown on every model that has them, but only these models let them be set.
  if (spec.Options & kKtaEnabledOption) rows.Add("KTA", 0xFFFFFFFF, device.Model->ObjectCode == kKtaOnlyIfChangedModel);
  if ((spec.Options & kKtvOptions) && rows.Has("KTV")) rows.Add("*KTV");
}

void ModernRows(TRows& rows, const TModelSpec& spec) {
  // The mask limits which bits of the value SetParameterPending passes on; here 0xFF00.
  rows.Add("Connection", 0xFF00);
  // A choice of one external input is no choice: the row shows only with both.
  if ((spec.ExternalInputs & 3) == 3) {
    rows.Add("Ext input Cfg");
    // All bits of kExternalInputPulse must be set in the configuration value, as the lookup gives
    // it, for the pulse rows to show.
    if ((rows.Raw("Ext input Cfg") & kExternalInputPulse) == kExternalInputPulse) {
      rows.Add("Pulse unit");
      rows.Add("Pulse weight");
    }
  }
  if (spec.Options & kPulseOutputOption)
    for (const char* name : {"PulseOut measure", "PulseOut weight", "PulseOut duration"}) rows.Add(name);
  // Transformers 4: the maximum current, kept in the same register as the CT ratio.
  if (spec.Transformers == 4 || spec.Transformers == 1 || spec.Transformers == 2) rows.Add("*KTA");
  rows.Add("MD calc settings", 0xFFFF0000);
  rows.Add("Run hours Thrsh");
  if (spec.Transformers == 2) rows.Add("*KTV");
}

}  // namespace

std::vector<TConfigurationParameter> ConfigurationParameters(const TDevice& device, const TRawLookup& lookup) {
  TRows rows{device, lookup, {}};
  const TModelSpec* spec = device.Model ? device.Model->Spec : nullptr;
  // No model or no descriptor gives an empty list.
  if (!spec) return {};
  // A device of neither family also gets an empty list.
  if (dynamic_cast<const TLegacyDevice*>(&device)) LegacyRows(rows, *spec);
  else if (dynamic_cast<const TModernDevice*>(&device)) ModernRows(rows, *spec);
  return std::move(rows.List);
}

const TConfigurationParameter* FindParameter(const std::vector<TConfigurationParameter>& parameters,
                                             const std::string& name) {
  auto it = std::find_if(parameters.begin(), parameters.end(), [&](const auto& p) { return p.Name == name; });
  return it == parameters.end() ? nullptr : &*it;
}

std::optional<int64_t> ParameterRaw(const TDevice& device, const TConfigurationParameter& parameter) {
  const TVariable* v = device.FindVariable(parameter.Name);
  if (!Writable(v) || !v->Valid) return std::nullopt;
  // A real is turned back into its register number: 230.0 with scale 0.1 gives 2300, and a tie
  // such as 12.5 rounds to the even 12.
  if (v->Spec->Kind == vkReal) return RoundHalfEven(v->GetValue() / v->Spec->Scale);
  return v->GetRaw(parameter.Mask);
}

bool SetParameterPending(TDevice& device, const TConfigurationParameter& parameter, int64_t raw) {
  TVariable* v = device.FindVariable(parameter.Name);
  if (!Writable(v)) return false;
  // The inverse: register number 2300 with scale 0.1 becomes 230.0.
  if (v->Spec->Kind == vkReal) v->SetPending(static_cast<double>(raw) * v->Spec->Scale);
  else v->SetPending(static_cast<int32_t>(raw), static_cast<int32_t>(parameter.Mask));
  // The legacy threshold is written with its group, whose measure must say "threshold" for it to count.
  if (parameter.Name == "Run hours Thrsh" && dynamic_cast<TLegacyDevice*>(&device))
    if (TVariable* measure = device.FindVariable("Run hours Measure")) measure->SetPending(1);
  return true;
}

void AddVariableToSave(std::vector<TVariableToSave>& changes, TVariable* variable, const std::string& label) {
  // A grouped variable is written through its header, and duplicates are compared on the header,
  // so two rows of one group make one entry.
  TVariable* toWrite = variable->Group ? variable->Group : variable;
  for (const TVariableToSave& c : changes)
    if (c.Variable == toWrite) return;
  // A group is named by its header, not by the row that happened to register it first.
  const std::string& own = toWrite->Spec->Name;
  changes.push_back({toWrite, own[0] == '#' ? own : label});
}

TCommitResult WriteConfiguration(TDevice& device, std::vector<TVariableToSave>& changes, const TBusStep& step,
                                 const std::function<void()>& beforeCommit, bool writtenBefore) {
  TVariable* unlock = device.FindVariable("Write unlock");
  // The unlock runs inside every attempt, before each write; a device without a "Write unlock"
  // variable writes without it.
  auto unlocked = [&] { return !unlock || unlock->WriteMasked(kWriteUnlockCode, -1, 1, nullptr); };
  for (TVariableToSave& change : changes) {
    TVariable* variable = change.Variable;
    // A header writes its whole group at once; other variables write alone.
    const bool header = variable->Spec->Name[0] == '#';
    bool written = false;
    for (int attempt = 0; attempt < kConfigurationWriteAttempts && !written; ++attempt)
      written = step(
          [&] { return unlocked() && (header ? variable->WriteGroup(0, 1, nullptr) : variable->Write(1, nullptr)); });
    change.State = written ? TVariableToSave::vsWritten : TVariableToSave::vsFailed;
    // Later entries keep vsPending and no commit is attempted.
    if (!written) return crNotReached;
  }
  TVariable* commit = device.FindVariable("Save in EEPROM");
  // A device without the commit variable returns crNotNeeded even when changes were written.
  if (!commit || (changes.empty() && !writtenBefore)) return crNotNeeded;
  if (beforeCommit) beforeCommit();
  bool saved = false;
  for (int attempt = 0; attempt < kConfigurationWriteAttempts && !saved; ++attempt)
    saved = step([&] { return unlocked() && commit->WriteMasked(kSaveEepromCode, -1, 1, nullptr); });
  return saved ? crDone : crFailed;
}

bool WriteUnitId(TDevice& device, int unitId, const TBusStep& step) {
  TVariable* variable = device.FindVariable("Unit id");
  // The id must lie in kMinUnitId..kMaxUnitId.
  if (!Writable(variable) || unitId < kMinUnitId || unitId > kMaxUnitId) return false;
  if (!step([&] { return variable->WriteMasked(unitId, -1, 3, nullptr); })) return false;
  // The address changes only after the step reports success, so a failed write leaves the device
  // addressed at its old id.
  device.UnitId = static_cast<uint8_t>(unitId);
  return true;
}
