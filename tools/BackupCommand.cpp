// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/BackupCommand.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include "core/base/Config.h"
#include "core/base/FileUtil.h"
#include "core/base/FmtException.h"
#include "core/comm/LineKinds.h"
#include "core/devices/ConfigurationRules.h"
#include "core/devices/DeviceBackup.h"
#include "core/devices/Devices.h"
#include "core/devices/Fwz.h"
#include "core/devices/Models.h"
#include "core/devices/ProjectFile.h"
#include "core/search/CombinationScan.h"

namespace {

using Json = nlohmann::json;
// The configuration page's poll mode: the configuration blocks are read first and kept fresh.
constexpr int32_t kConfigurationPollMode = 0x100;

// Stores the reason when the caller passed an error string and returns an empty result, so each
// parse failure is a single return.
std::optional<TBackupOptions> Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return std::nullopt;
}

// A model named X with code 0x7000 gives "X (7000)".
std::string ModelText(uint16_t code, const std::string& name) { return Format("%s (%04X)", name.c_str(), code); }

// The devices at the asked unit ids, identified as the search does and read as the configuration page reads them.
struct TSession {
  TModels Models;
  TConfig Config;
  // What the search found at each address; Entry reads it back for the firmware version and
  // identifier.
  TFieldStructure Results;
  std::unique_ptr<TDevices> Devices;
  std::optional<int> NewUnit;  // the unit id a restore moves its device to

  // The search over the unit ids; false after saying why (the exit code in code).
  bool Find(const TBackupOptions& options, TProgress& progress, int& code) {
    // Builds the inclusive list From..To, so --units 3-5 gives 3, 4, 5. The narrowing to uint8_t
    // relies on the bounds ParseBackupArguments checked.
    std::vector<uint8_t> addresses;
    for (int a = options.From; a <= options.To; ++a) addresses.push_back(static_cast<uint8_t>(a));
    // A new unit id must be free on the line: a device answering there is found too, and refused later.
    if (NewUnit && (*NewUnit < options.From || *NewUnit > options.To))
      addresses.push_back(static_cast<uint8_t>(*NewUnit));
    // IdentifyDevices returns null when the search ends early, having set code; only the
    // interrupted case gets a message here.
    Devices = IdentifyDevices(options.Channel, addresses, Models, progress, Results, code);
    if (!Devices) {
      if (code == kInterrupted) PrintError("stopped before anything was written");
      return false;
    }
    // A search that finds no device ends with kNothing, and the message names the single unit or
    // the range.
    if (Devices->Count() == 0) {
      PrintError(options.From == options.To ? Format("no device identified at unit %d", options.From)
                                            : Format("no device identified at units %d-%d", options.From, options.To));
      code = kNothing;
      return false;
    }
    return true;
  }

  // One full polling pass of the configuration blocks; the loop keeps running for the writes, which it serves.
  bool ReadConfiguration(TProgress& progress) {
    Devices->SetPollMode(nullptr, kConfigurationPollMode);
    // The polling thread must not take Ctrl-C: a signal there could break a write between its unlock and commit.
    StartThreadsWithoutInterrupts([&] { Devices->StartVariablesLoop(false, true); });
    progress.Status("reading the configuration");
    while (Devices->FirstPass && !Interrupted()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    progress.Clear();
    // False only when interrupted before the first pass finished; this method does not stop the
    // loop in either case.
    return !Devices->FirstPass;
  }

  // Finds the search result with the same unit id and part by linear scan; null when none matches.
  const TFieldDevice* Entry(const TDevice& device) const {
    for (int i = 0; i < Results.Count; ++i)
      if (Results.Entries[i].Address == device.UnitId && static_cast<uint32_t>(Results.Entries[i].Part) == device.Part)
        return &Results.Entries[i];
    return nullptr;
  }
};

// A modern device with a non-zero IdCode uses its own text form. Otherwise a non-zero
// IdentificationNo is printed as 8 hex digits (0x1A2B gives "00001A2B"), and zero gives an empty
// string.
std::string IdentifierText(const TFieldDevice& e) {
  if (e.Kind == fkModern && e.IdCode) return TDevice::IdCodeText(e.IdCode);
  return e.IdentificationNo ? Format("%08X", e.IdentificationNo) : "";
}

// Table and CSV render the rows, while JSON renders the separate document, so callers build both.
void Print(const TCommonOptions& options, const TResultTable& table, const Json& document) {
  switch (options.Format) {
    case TOutputFormat::Table: PrintOut(FormatTable(table)); break;
    case TOutputFormat::Csv: PrintOut(FormatCsv(table)); break;
    case TOutputFormat::Json: PrintOut(FormatJson(document)); break;
  }
}

// Returns the file's bytes, or nothing after setting the error when the file cannot be opened.
std::optional<std::string> ReadBackupFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "the backup " + path + " cannot be read";
    return std::nullopt;
  }
  // One byte more than allowed is enough for the reader to refuse it.
  std::string text(kMaxBackupBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // gcount is the number of bytes actually read. A shorter file is trimmed to its size; a longer
  // one keeps kMaxBackupBytes+1 bytes, which the parser refuses.
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// Any value other than the three named ones, crNotNeeded included, reads "not needed".
const char* CommitText(TCommitResult r) {
  switch (r) {
    case crDone: return "done";
    case crFailed: return "failed";
    case crNotReached: return "not reached";
    default: return "not needed";
  }
}

// What became of one parameter on one device.
struct TParameterOutcome {
  std::string Name;
  // Empty when the device's current raw value is unknown; it is printed as null.
  std::optional<int64_t> Before;
  int64_t Backup = 0;
  std::string Result;  // "unchanged", "differs" (dry run), "written", "failed", "not written"
};

struct TDeviceOutcome {
  // Stays equal to Unit unless the move to another unit id succeeded.
  int Unit = 0;
  int NewUnit = 0;
  std::string Model;
  std::string Result;  // "restored", "unchanged", "failed", "differs", "stopped"
  TCommitResult Commit = crNotNeeded;
  std::vector<TParameterOutcome> Parameters;
};

// Restores the backup onto one device with the page's rules; the write sequence runs to its end (commit included)
// whatever arrives meanwhile, so that no device is left unlocked or half written.
TDeviceOutcome RestoreDevice(TDevices& devices, TDevice& device, const TDeviceBackup& backup,
                             const TBackupOptions& options) {
  TDeviceOutcome outcome;
  outcome.Unit = outcome.NewUnit = device.UnitId;
  outcome.Model = ModelText(device.Model->ObjectCode, device.Model->Name);
  // Lets ConfigurationParameters see the backup's raw values, so the parameter list can depend on
  // them. A name missing from the backup gives no value.
  const TRawLookup fromBackup = [&](const std::string& name) -> std::optional<int64_t> {
    if (const TBackupParameter* p = backup.Find(name)) return p->Raw;
    return std::nullopt;
  };
  std::vector<TVariableToSave> changes;
  std::map<std::string, TVariable*> writtenBy;  // parameter -> the entry that writes it
  std::optional<int> newUnit;
  for (const TConfigurationParameter& p : ConfigurationParameters(device, fromBackup)) {
    const TBackupParameter* wanted = backup.Find(p.Name);
    // Parameters the backup does not hold are skipped, and so are communication ones unless
    // --with-unit-id was given.
    if (!wanted) continue;
    if (p.Communication && !options.WithUnitId) continue;
    // Each parameter starts as "unchanged", with the device's current value beside the backup's.
    TParameterOutcome o{p.Name, ParameterRaw(device, p), wanted->Raw, "unchanged"};
    // An unknown current value counts as different, so it is written rather than assumed equal.
    if (!o.Before || *o.Before != wanted->Raw) {
      // "not written" is a placeholder until the write reports back. A parameter that
      // SetParameterPending refuses keeps it, and so counts as a failure below.
      o.Result = options.DryRun ? "differs" : "not written";
      if (!options.DryRun) {
        // The unit id is not queued with the others; it is moved after the loop, before the
        // commit.
        if (p.Name == "Unit id") {
          newUnit = static_cast<int>(wanted->Raw);
        } else if (SetParameterPending(device, p, wanted->Raw)) {
          TVariable* v = device.FindVariable(p.Name);
          AddVariableToSave(changes, v, p.Name);
          // A grouped variable is tracked by its group, the entry its change is looked up by in
          // changes.
          writtenBy[p.Name] = v->Group ? v->Group : v;
        }
      }
    }
    outcome.Parameters.push_back(o);
  }
  // Runs each write at once in the calling thread.
  const auto direct = [](const std::function<bool()>& write) { return write(); };
  bool unitWritten = false;
  // The move comes first. If it fails, no commit is attempted: Commit becomes crNotReached and
  // Unit id is shown as failed.
  if (newUnit) {
    unitWritten = devices.MoveDevice(device, *newUnit);
    for (TParameterOutcome& o : outcome.Parameters)
      if (o.Name == "Unit id") o.Result = unitWritten ? "written" : "failed";
    if (unitWritten) outcome.NewUnit = *newUnit;
  }
  if (!newUnit || unitWritten) outcome.Commit = WriteConfiguration(device, changes, direct, {}, unitWritten);
  else outcome.Commit = crNotReached;
  // Copies each save entry's final state back to every parameter written through it, so parameters
  // sharing a group share its state.
  for (TParameterOutcome& o : outcome.Parameters) {
    const auto by = writtenBy.find(o.Name);
    if (by == writtenBy.end()) continue;
    for (const TVariableToSave& c : changes)
      if (c.Variable == by->second)
        o.Result = c.State == TVariableToSave::vsWritten ? "written" : c.State == TVariableToSave::vsFailed ? "failed" : "not written";
  }
  // The device failed if the commit failed or was never reached, or if any parameter ended failed
  // or not written. It changed if any parameter is other than unchanged.
  bool failed = outcome.Commit == crFailed || outcome.Commit == crNotReached, changed = false;
  for (const TParameterOutcome& o : outcome.Parameters) {
    failed = failed || o.Result == "failed" || o.Result == "not written";
    changed = changed || o.Result != "unchanged";
  }
  // A dry run reports only differs or unchanged. Otherwise failed outranks restored: one parameter
  // written but a failed commit gives "failed".
  outcome.Result = options.DryRun ? (changed ? "differs" : "unchanged") : failed ? "failed" : changed ? "restored" : "unchanged";
  return outcome;
}

// An unknown value becomes JSON null.
Json NumberOrNull(const std::optional<int64_t>& v) { return v ? Json(*v) : Json(); }

// One table row per parameter and, except in a dry run, a "Save in EEPROM" row per device with its
// commit result. The JSON document carries the same data grouped by device.
void PrintRestore(const TBackupOptions& options, const std::vector<TDeviceOutcome>& outcomes) {
  TResultTable table;
  table.Columns = {{"unit", "Unit"}, {"parameter", "Parameter"}, {"device", "Device"}, {"backup", "Backup"},
                   {"result", "Result"}};
  Json devices = Json::array();
  for (const TDeviceOutcome& d : outcomes) {
    Json parameters = Json::array();
    for (const TParameterOutcome& p : d.Parameters) {
      table.Rows.push_back({d.Unit, p.Name, NumberOrNull(p.Before), p.Backup, p.Result});
      parameters.push_back({{"name", p.Name}, {"device", NumberOrNull(p.Before)}, {"backup", p.Backup},
                            {"result", p.Result}});
    }
    if (!options.DryRun) table.Rows.push_back({d.Unit, "Save in EEPROM", nullptr, nullptr, CommitText(d.Commit)});
    devices.push_back({{"unit", d.Unit},
                       {"new_unit", d.NewUnit},
                       {"model", d.Model},
                       {"result", d.Result},
                       {"commit", options.DryRun ? Json() : Json(CommitText(d.Commit))},
                       {"parameters", parameters}});
  }
  Print(options, table, Json{{"dry_run", options.DryRun}, {"devices", devices}});
}

// The name row: the name is the project's, so it goes into the project file the installer names, with the device's
// new unit id when it moved. Checked before anything is written; saved once the device is restored.
struct TProjectName {
  // The whole project file as loaded; Device points into it.
  std::unique_ptr<TDevices> Project;
  TDevice* Device = nullptr;

  // Loads the project and picks the first device at the unit being restored. Another device
  // already at the target unit id, the name used by another device, or an empty name refuses the
  // restore before anything is written.
  bool Check(const TBackupOptions& options, const TModels& models, const std::string& name, int newUnit) {
    Project = std::make_unique<TDevices>(models);
    try {
      LoadProjectFile(options.Project, *Project);
      for (int i = 0; i < Project->Count(); ++i) {
        TDevice* d = Project->Item(i);
        // When newUnit equals From, a second project device at From is reported as taking that
        // unit.
        if (d->UnitId == options.From && !Device) Device = d;
        else if (d->UnitId == newUnit) throw FmtException(Format("unit %d is taken in the project", newUnit));
      }
      if (!Device) throw FmtException(Format("the project has no device at unit %d", options.From));
      // FindByName may return the chosen device itself, which is allowed because its name is the
      // one being replaced.
      const TDevice* other = Project->FindByName(name, false);
      if (other && other != Device) throw FmtException("a device named \"" + name + "\" is already in the project");
      if (name.empty()) throw FmtException("the backup's name is empty");
      return true;
    } catch (const FmtException& e) {
      PrintError(std::string("the name cannot be restored: ") + e.what() + ": nothing written");
      return false;
    }
  }

  // Needs a successful Check, since it uses the Device that Check found. It renames that device,
  // moves its unit id and writes the file.
  bool Save(const TBackupOptions& options, const std::string& name, int newUnit) {
    Device->Name = name;
    // UsedUnitIds is indexed from 0 for unit 1, so unit 5 is bit 4. The old bit is cleared before
    // the new one is set, so an unchanged unit id stays set.
    Project->UsedUnitIds.reset(Device->UnitId - 1);
    Device->UnitId = static_cast<uint8_t>(newUnit);
    Project->UsedUnitIds.set(newUnit - 1);
    try {
      SaveProjectFile(options.Project, *Project);
      return true;
    } catch (const FmtException& e) {
      PrintError(std::string("the project cannot be written: ") + e.what());
      return false;
    }
  }
};

}  // namespace

std::optional<TBackupOptions> ParseBackupArguments(const std::vector<std::string>& arguments, bool restore,
                                                   std::string* error) {
  TBackupOptions options;
  options.Restore = restore;
  std::vector<std::string> args = arguments;
  // Common options are taken out of args first; --help returns before any other check.
  if (!TakeCommonOptions(args, options, error)) return std::nullopt;
  if (options.Help) return options;
  TChannelArguments channel;
  bool unitGiven = false, unitsGiven = false;
  const char* const fileOption = restore ? "--in" : "--out";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Each argument is offered to the channel options first: Bad ends parsing, Taken moves to the
    // next argument.
    const TChannelArguments::TTake taken = channel.Take(args, i, error);
    if (taken == TChannelArguments::Bad) return std::nullopt;
    if (taken == TChannelArguments::Taken) continue;
    if (restore && (a == "--dry-run" || a == "--with-unit-id" || a == "--with-name")) {
      (a == "--dry-run" ? options.DryRun : a == "--with-unit-id" ? options.WithUnitId : options.WithName) = true;
      continue;
    }
    // --units and --project are known only to restore, and the file option is --in for restore and
    // --out for backup.
    const bool known = a == "--unit" || a == fileOption || (restore && (a == "--units" || a == "--project"));
    if (!known) return Fail(error, "unknown argument " + a);
    // Every known option here takes the next argument as its value.
    if (i + 1 >= args.size()) return Fail(error, a + " needs a value");
    const std::string& value = args[++i];
    if (a == fileOption) {
      options.File = value;
    } else if (a == "--project") {
      options.Project = value;
    } else if (a == "--unit") {
      const std::optional<int> n = NumberArgument(value, "unit", kMinUnitId, kMaxUnitId, error);
      if (!n) return std::nullopt;
      options.From = options.To = *n;
      unitGiven = true;
    } else {
      // "--units 3-7" gives 3 to 7, and a value with no dash, like "5", gives 5 to 5.
      const size_t dash = value.find('-');
      const std::optional<int> from = NumberArgument(value.substr(0, dash), "unit", kMinUnitId, kMaxUnitId, error);
      if (!from) return std::nullopt;
      const std::optional<int> to = dash == std::string::npos
                                        ? from
                                        : NumberArgument(value.substr(dash + 1), "unit", kMinUnitId, kMaxUnitId, error);
      if (!to) return std::nullopt;
      if (*to < *from) return Fail(error, "bad unit range " + value);
      options.From = *from;
      options.To = *to;
      unitsGiven = true;
    }
  }
  // Exactly one of --unit and --units must be given; both or neither is refused. Backup never
  // knows --units, so it requires --unit.
  if (unitGiven == unitsGiven) return Fail(error, restore ? "give --unit N or --units A-B" : "give --unit N");
  if (options.File.empty()) return Fail(error, std::string(fileOption) + " FILE is missing");
  // Every device of a range at one unit id, or with one name, would collide.
  if (unitsGiven && options.WithUnitId) return Fail(error, "--with-unit-id makes no sense with --units: give --unit N");
  if (unitsGiven && options.WithName) return Fail(error, "--with-name makes no sense with --units: give --unit N");
  if (options.WithName && options.Project.empty())
    return Fail(error, "--with-name needs --project FILE: the name is kept in the project, not in the device");
  if (!options.Project.empty() && !options.WithName) return Fail(error, "--project is only for --with-name");
  // Finish builds the Modbus channel from the channel options seen.
  const std::optional<TModbusClientParams> finished = channel.Finish(false, error);
  if (!finished) return std::nullopt;
  options.Channel = *finished;
  return options;
}

// Backs up the first device identified at --unit. It parses, loads product data, searches, reads
// the configuration and stops the polling, then writes the file atomically and prints what was
// saved.
int RunBackupCommand(const std::vector<std::string>& args) {
  std::string error;
  const std::optional<TBackupOptions> parsed = ParseBackupArguments(args, false, &error);
  if (!parsed) {
    PrintError(error);
    return kUsage;
  }
  const TBackupOptions& options = *parsed;
  TSession session;
  if (!LoadProgramProductData(session.Config, session.Models)) return kFailure;
  // Interrupts are caught from here on; the search and the configuration read check for them.
  CatchInterrupts();
  TProgress progress(options.Quiet);
  int code = kFound;
  if (!session.Find(options, progress, code)) return code;
  if (!session.ReadConfiguration(progress)) {
    PrintError("stopped: no backup written");
    return kInterrupted;
  }
  // Stopped once the first pass has filled the values MakeBackup reads.
  session.Devices->StopVariablesLoop();
  TDevice& device = *session.Devices->Item(0);
  TDeviceBackup backup = MakeBackup(device);
  if (const TFieldDevice* e = session.Entry(device)) {
    // The firmware version is recorded only when the search entry's version flags equal 2.
    if ((e->Flags & ffVersionMask) == 2) backup.Firmware = PackedVersionText(e->FwVersion);
    backup.Identifier = IdentifierText(*e);
  }
  // A model with no parameters to back up is a failure, and no file is written.
  if (backup.Parameters.empty()) {
    PrintError("unit " + std::to_string(options.From) + " (" + ModelText(backup.ObjectCode, backup.Model) +
               ") offers no parameters to back up");
    return kFailure;
  }
  if (!AtomicWriteFile(options.File, BackupToJson(backup), &error)) {
    PrintError("the backup cannot be written: " + error);
    return kFailure;
  }
  TResultTable table;
  table.Columns = {{"parameter", "Parameter"}, {"raw", "Raw"}};
  Json parameters = Json::array();
  for (const TBackupParameter& p : backup.Parameters) {
    table.Rows.push_back({p.Name, p.Raw});
    parameters.push_back({{"name", p.Name}, {"raw", p.Raw}});
  }
  Print(options, table,
        Json{{"file", options.File}, {"unit", backup.Unit}, {"model", backup.Model}, {"parameters", parameters}});
  progress.Line(Format("%zu parameters of %s at unit %d written to %s", backup.Parameters.size(),
                       ModelText(backup.ObjectCode, backup.Model).c_str(), backup.Unit, options.File.c_str()));
  return kFound;
}

// Restores a backup onto every device found in the range. Each check that can refuse runs before
// the first write, and devices are restored one at a time.
int RunRestoreCommand(const std::vector<std::string>& args) {
  std::string error;
  const std::optional<TBackupOptions> parsed = ParseBackupArguments(args, true, &error);
  if (!parsed) {
    PrintError(error);
    return kUsage;
  }
  const TBackupOptions& options = *parsed;
  // The file is read and parsed before the line is touched, so a bad backup fails with kFailure
  // without any search.
  const std::optional<std::string> text = ReadBackupFile(options.File, &error);
  std::optional<TDeviceBackup> backup;
  if (text) backup = ParseBackup(text->data(), text->size(), &error);
  if (!backup) {
    PrintError(options.File + ": " + error);
    return kFailure;
  }
  TSession session;
  if (!LoadProgramProductData(session.Config, session.Models)) return kFailure;
  const TBackupParameter* unitId = options.WithUnitId ? backup->Find("Unit id") : nullptr;
  // A new unit id is set only when the backup's Unit id differs from --unit. For --unit 5 with a
  // backup holding 7, the search covers 5 and 7 and the device moves to 7.
  if (unitId && unitId->Raw != options.From) session.NewUnit = static_cast<int>(unitId->Raw);
  TProjectName name;
  // The name is checked against the project before the search, with the unit id the device will
  // end at.
  if (options.WithName && !name.Check(options, session.Models, backup->Name, session.NewUnit.value_or(options.From)))
    return kFailure;
  CatchInterrupts();
  TProgress progress(options.Quiet);
  int code = kFound;
  if (!session.Find(options, progress, code)) return code;
  // Every device must be of the backup's model, and a new unit id free, before anything is written to any of them.
  bool refused = false;
  // Every device is checked, so each reason for refusal is printed rather than only the first.
  for (int i = 0; i < session.Devices->Count(); ++i) {
    const TDevice& d = *session.Devices->Item(i);
    // Any device answering at the new unit id refuses the restore, since the moved device would
    // share its address.
    if (session.NewUnit && d.UnitId == *session.NewUnit) {
      PrintError(Format("unit %d is in use on the line: restore refused, nothing written", *session.NewUnit));
      refused = true;
      continue;
    }
    if (d.Model->ObjectCode == backup->ObjectCode) continue;
    PrintError(Format("unit %d is a %s, the backup is of a %s: restore refused, nothing written", d.UnitId.load(),
                      ModelText(d.Model->ObjectCode, d.Model->Name).c_str(),
                      ModelText(backup->ObjectCode, backup->Model).c_str()));
    refused = true;
  }
  if (refused) return kFailure;
  // The configuration is read only after the refusal checks pass.
  if (!session.ReadConfiguration(progress)) {
    PrintError("stopped before anything was written");
    return kInterrupted;
  }
  std::vector<TDeviceOutcome> outcomes;
  bool stopped = false;
  for (int i = 0; i < session.Devices->Count(); ++i) {
    // The safe point: between two devices, never inside one's unlock-write-commit sequence.
    if (Interrupted()) {
      stopped = true;
      break;
    }
    TDevice& device = *session.Devices->Item(i);
    progress.Line(Format("%s unit %d", options.DryRun ? "comparing" : "restoring", device.UnitId.load()));
    outcomes.push_back(RestoreDevice(*session.Devices, device, *backup, options));
  }
  session.Devices->StopVariablesLoop();  // releases the port
  PrintRestore(options, outcomes);
  bool failed = false;
  for (const TDeviceOutcome& o : outcomes) failed = failed || o.Result == "failed";
  // The project is written only when no device failed, none was skipped and it is not a dry run.
  // outcomes has an entry here because stopped is false and the search found a device.
  if (!failed && !stopped && !options.DryRun && options.WithName && !name.Save(options, backup->Name, outcomes.front().NewUnit))
    failed = true;
  // An interrupt gives kInterrupted even when a device also failed.
  if (stopped) {
    PrintError(Format("stopped after %zu of %d devices; none was left between its unlock and its commit", outcomes.size(),
                      session.Devices->Count()));
    return kInterrupted;
  }
  return failed ? kFailure : kFound;
}
