// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The configuration page's device rules, without its widgets: which parameters a model lets the installer set (the
// rows its family's panel shows) and how a set of changes goes into a device (the unlock before every write, group
// writes, the commit at the end, the unit id written on its own). The page and the command line both use them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class TDevice;
class TVariable;

// One settable parameter: the device variable a panel row writes, and the bits of it the row sets.
struct TConfigurationParameter {
  std::string Name;
  uint32_t Mask = 0xFFFFFFFF;
  bool OnlyIfChanged = false;  // written only when it differs (a device that refuses a write changing nothing)
  bool Communication = false;  // the unit id and baud rate row: changing it moves the device on its line
};

// The raw value a row sees for a variable (the value about to be written when there is one); nullopt: the device's.
using TRawLookup = std::function<std::optional<int64_t>(const std::string& name)>;

// The parameters the device's panel shows, in the panel's order. Some rows depend on another row's value (a pulse
// counter's input unit decides whether it has a weight): lookup gives the value the row will have, when not the
// device's present one. Empty for a model without a configuration panel.
std::vector<TConfigurationParameter> ConfigurationParameters(const TDevice& device, const TRawLookup& lookup = {});
const TConfigurationParameter* FindParameter(const std::vector<TConfigurationParameter>& parameters,
                                             const std::string& name);

// The register value of a parameter as read (the masked integer; a scaled real as its register number), and the
// same value made pending for a write. False when the device has no such writable variable.
std::optional<int64_t> ParameterRaw(const TDevice& device, const TConfigurationParameter& parameter);
bool SetParameterPending(TDevice& device, const TConfigurationParameter& parameter, int64_t raw);

// A variable registered for writing: the entry written (a group's header for a grouped variable) and the name a
// message gives it.
struct TVariableToSave {
  TVariable* Variable;
  std::string Label;
  enum TState { vsPending, vsWritten, vsFailed } State = vsPending;
};
// Adds the entry that writes variable (its group's header when it has one) unless it is in changes already.
void AddVariableToSave(std::vector<TVariableToSave>& changes, TVariable* variable, const std::string& label);

enum TCommitResult { crNotNeeded, crDone, crFailed, crNotReached };

// Runs one bus write and returns its success; the page runs it off its window's thread, the command line directly.
using TBusStep = std::function<bool(const std::function<bool()>& write)>;
inline constexpr int kConfigurationWriteAttempts = 3;

// Writes the changes in order, each after a fresh unlock (a legacy device opens exactly one write per unlock) and up
// to kConfigurationWriteAttempts times; stops at the first that fails. Then commits ("Save in EEPROM") when the
// device has the commit and every change was written; beforeCommit runs first (the commit takes seconds). Nothing to
// write means nothing to commit, unless writtenBefore says something was written already (the unit id).
// Each change's State tells what became of it.
TCommitResult WriteConfiguration(TDevice& device, std::vector<TVariableToSave>& changes, const TBusStep& step,
                                 const std::function<void()>& beforeCommit = {}, bool writtenBefore = false);

// A legacy device's new unit id: written at once, without the unlock (the device answers from the new address,
// which counts as success), and the device is addressed there from now on. False when it could not be written.
bool WriteUnitId(TDevice& device, int unitId, const TBusStep& step);
