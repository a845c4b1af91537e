// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/SearchCommand.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "core/base/Config.h"
#include "core/base/FmtException.h"
#include "core/base/MiscRout.h"
#include "core/comm/CommLog.h"
#include "core/comm/LineKinds.h"
#include "core/comm/ModbusClient.h"
#include "core/devices/Device.h"
#include "core/devices/Devices.h"
#include "core/devices/Fwz.h"
#include "core/devices/Models.h"
#include "core/devices/ProductData.h"
#include "core/devices/ProjectFile.h"
#include "core/search/CombinationScan.h"

namespace {

// Sets the reason only when the caller passed somewhere to put it, and returns nullopt so that the
// parser can fail in a single `return Fail(...)`.
std::optional<TSearchOptions> Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return std::nullopt;
}

// Maps a search status from 0 to 7 onto its text by position in the table; any other value gives
// "?". For example, status 3 gives "No response".
std::string SearchResult(int status) {
  static const char* const kTexts[] = {"Identified",        "Incomplete identification", "Firmware outdated",
                                       "No response",       "Bus conflict",              "Unidentifiable device",
                                       "Invalid model",     "Invalid firmware"};
  return status >= 0 && status <= 7 ? kTexts[status] : "?";
}

// Shows the packed version only when the version bits of Flags equal 2, else "-.-.-". The compare
// bits then add a note. A newer package names the model's package version, or "?" when the entry
// has no model.
std::string FirmwareState(const TFieldDevice& e) {
  std::string version = (e.Flags & ffVersionMask) == 2 ? PackedVersionText(e.FwVersion) : "-.-.-";
  switch (e.Flags & ffCompareMask) {
    case ffNewerAvailable:
      return version + " (newer: " + (e.Model ? e.Model->FirmwareVersionText() : "?") + ")";
    case ffUpToDate: return version + " (up to date)";
    case ffNotUpgradable: return version + " (not upgradable)";
    case ffNoPackage: return version + " (no package)";
    default: return version;
  }
}

// An entry at address 0 that has an identification number is shown by that number as eight hex
// digits; any other entry is shown by its decimal address. A part number adds a dash, so address 5
// with part 2 gives "5-2". Address 0 with no number gives "0".
std::string AddressText(const TFieldDevice& e) {
  std::string address = e.Address == 0 && e.IdentificationNo ? Format("%08X", e.IdentificationNo) : std::to_string(e.Address);
  if (e.Part) address += Format("-%d", e.Part);
  return address;
}

// On M-Bus the identifier is the number printed on the meter.
std::string IdentifierText(const TFieldStructure& results, const TFieldDevice& e) {
  // The first match wins. On M-Bus the identification number goes first, so a modern device on
  // M-Bus still shows its number and not its IdCode. Elsewhere a modern device's IdCode comes
  // before the number, and "-" means neither is set.
  const bool mbus = results.Channel.Kind == ckMBus;
  return mbus && e.IdentificationNo                ? Format("%08X", e.IdentificationNo)
         : e.Kind == fkModern && e.IdCode          ? TDevice::IdCodeText(e.IdCode)
         : e.IdentificationNo                      ? Format("%08X", e.IdentificationNo)
                                                   : "-";
}

// What the firmware packages say of the device's firmware, for scripts: null when nothing was compared.
nlohmann::json PackageState(const TFieldDevice& e) {
  // Has the same cases as FirmwareState, but gives a stable key for each case. The default case
  // returns a JSON null, which covers entries that were never compared against a package.
  switch (e.Flags & ffCompareMask) {
    case ffNewerAvailable: return "newer";
    case ffUpToDate: return "up_to_date";
    case ffNotUpgradable: return "not_upgradable";
    case ffNoPackage: return "no_package";
    default: return nullptr;
  }
}

// Builds a device list from the search results and saves it. The path that is printed is the one
// SaveProjectFile returns. Only FmtException is caught and turned into false; any other exception
// leaves this function.
bool WriteProject(const TModels& models, const TFieldStructure& results, const std::string& project) {
  TDevices devices(models);
  // A search from the command line only reads the devices: no table selection is written to them.
  devices.SetFromSearch(results, true, false);
  try {
    // "DIR/" stays a folder, which the save refuses.
    const std::string written = SaveProjectFile(project, devices);
    std::fprintf(stderr, "project with %d devices written to %s\n", devices.Count(), written.c_str());
    return true;
  } catch (const FmtException& e) {
    PrintError(std::string("the project cannot be written: ") + e.what());
    return false;
  }
}

// Only the format choice happens here. The table format goes through ResultTable, and the table
// and CSV formats both rest on ResultRows, so the two formats always show the same columns.
void PrintResults(const TSearchOptions& options, const TFieldStructure& results) {
  switch (options.Format) {
    case TOutputFormat::Table: PrintOut(ResultTable(results)); break;
    case TOutputFormat::Csv: PrintOut(FormatCsv(ResultRows(results))); break;
    case TOutputFormat::Json: PrintOut(FormatJson(ResultJson(results))); break;
  }
}

}  // namespace

// Works on a copy of the arguments, because TakeCommonOptions takes a non-const vector; the
// caller's vector stays untouched. Help returns before any channel or address checks, so "search
// --help" needs no channel.
std::optional<TSearchOptions> ParseSearchArguments(const std::vector<std::string>& arguments, std::string* error) {
  TSearchOptions options;
  std::vector<std::string> args = arguments;
  if (!TakeCommonOptions(args, options, error)) return std::nullopt;
  if (options.Help) return options;
  TChannelArguments channel;
  // A value of -1 means not given. These are filled in from the line kind's defaults after the
  // loop, once the channel kind is known.
  int from = -1, to = -1;
  bool all = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Each argument is offered to the channel parser first. Bad ends the parse with the reason it
    // set, and Taken moves on to the next argument.
    const TChannelArguments::TTake taken = channel.Take(args, i, error);
    if (taken == TChannelArguments::Bad) return std::nullopt;
    if (taken == TChannelArguments::Taken) continue;
    if (a == "--all-addresses") {
      all = true;
      continue;
    }
    // Apart from --all-addresses, only these four options are left, and each of them takes a
    // value.
    if (a != "--from" && a != "--to" && a != "--project" && a != "--firmware") return Fail(error, "unknown argument " + a);
    // An option that needs a value but ends the list is an error, not an empty value.
    if (i + 1 >= args.size()) return Fail(error, a + " needs a value");
    const std::string& value = args[++i];
    if (a == "--project") options.Project = value;
    else if (a == "--firmware") options.Firmware = value;
    else if (const std::optional<int> n = NumberArgument(value, "address", 1, 255, error)) (a == "--from" ? from : to) = *n;
    else return std::nullopt;
  }
  // The channel is finished only after the loop, so channel options and search options may come in
  // any order.
  const std::optional<TModbusClientParams> finished = channel.Finish(true, error);
  if (!finished) return std::nullopt;
  // `ch` is a reference into options.Params.Channel, so the range checks below read the channel
  // that will be returned.
  TModbusClientParams& ch = options.Params.Channel = *finished;
  if (!options.Project.empty() && ch.Kind == ckBacnet)
    return Fail(error, "a project cannot hold a BACnet line; search without --project");
  std::error_code ec;
  // Passing an error_code keeps is_directory from throwing. A path that cannot be examined is
  // reported the same way as a missing folder.
  if (!options.Firmware.empty() && !std::filesystem::is_directory(options.Firmware, ec))
    return Fail(error, "no firmware folder " + options.Firmware);

  // The address ranges of the line kinds, and their defaults. Beyond the search page, which probes a BACnet line
  // at 127 alone, a BACnet range may be given.
  const TLineKindRules& rules = LineKindRules(ch.Kind);
  const int maxAddress = rules.MaxAddress;
  // --all-addresses overrides any --from or --to, whatever order they came in.
  if (all) {
    from = 1;
    to = maxAddress;
  }
  if (from < 0) from = rules.FromAddress;
  // Taking the larger of the two keeps a lone --from past the default end from making an empty
  // range. For example, if the default end is 15, "--from 20" gives 20 to 20.
  if (to < 0) to = std::max(from, rules.ToAddress);
  // from > to can only come from an explicit --to below --from. to > maxAddress catches a value
  // that passed the 1 to 255 check but is too large for this line kind.
  if (from > to || to > maxAddress) return Fail(error, Format("bad address range %d to %d (1 to %d)", from, to, maxAddress));
  // The address list depends on the line kind, --all-addresses and secondary addressing, and not
  // on from and to alone.
  options.Params.Addresses = SearchAddresses(ch.Kind, all, from, to, ch.SecondaryAddressing);
  return options;
}

// Each column has a key and a title, and each entry up to Count gives one row. Without a model,
// the name falls back to the entry's own text. The firmware cell stays empty for any kind other
// than modern or legacy.
TResultTable ResultRows(const TFieldStructure& results) {
  TResultTable table;
  table.Columns = {{"address", "Address"},       {"model", "Model"},   {"name", "Name"},
                   {"identifier", "Identifier"}, {"result", "Result"}, {"firmware", "Firmware"}};
  for (int i = 0; i < results.Count; ++i) {
    const TFieldDevice& e = results.Entries[i];
    table.Rows.push_back({AddressText(e), e.Model ? e.Model->Name : "-", e.Model ? e.Model->Description : e.Text,
                          IdentifierText(results, e), SearchResult(e.Status),
                          e.Kind == fkModern || e.Kind == fkLegacy ? FirmwareState(e) : ""});
  }
  return table;
}

std::string ResultTable(const TFieldStructure& results) { return FormatTable(ResultRows(results)); }

// The channel is added only when the baud rate or the parity was asked as -1, that is, when every
// combination was tried. results.Channel then names the combination that answered. The
// communication notes collected since ClearCommNotes follow, each after "; ".
std::string ResultSummary(const TFieldStructure& results, const TModbusClientParams& asked) {
  std::string summary = Format("%d found, %d identified, %d with a firmware upgrade", results.Count,
                               results.IdentifiedCount, results.UpgradableCount);
  if (asked.BaudRate == -1 || asked.Parity == -1) summary += " at " + DescribeChannel(results.Channel);
  for (const std::string& note : CommNotes()) summary += "; " + note;
  return summary;
}

// Uses JSON nulls where the table shows "-" or nothing. "identified" is true for statuses below
// ssNoResponse. Only "firmware" is limited to modern and legacy entries; "firmware_package" and
// "newer_firmware" follow the flags alone.
nlohmann::json ResultJson(const TFieldStructure& results) {
  nlohmann::json devices = nlohmann::json::array();
  for (int i = 0; i < results.Count; ++i) {
    const TFieldDevice& e = results.Entries[i];
    const bool known = e.Kind == fkModern || e.Kind == fkLegacy;
    devices.push_back({
        {"address", e.Address},
        {"part", e.Part},
        {"model", e.Model ? nlohmann::json(e.Model->Name) : nlohmann::json()},
        {"name", e.Model ? e.Model->Description : e.Text},
        {"object_code", e.ObjectCode ? nlohmann::json(e.ObjectCode) : nlohmann::json()},
        {"identifier", IdentifierText(results, e) == "-" ? nlohmann::json() : nlohmann::json(IdentifierText(results, e))},
        {"identified", e.Status < ssNoResponse},
        {"result", SearchResult(e.Status)},
        {"firmware", known && (e.Flags & ffVersionMask) == 2 ? nlohmann::json(PackedVersionText(e.FwVersion)) : nlohmann::json()},
        {"firmware_package", PackageState(e)},
        {"newer_firmware", (e.Flags & ffCompareMask) == ffNewerAvailable && e.Model
                               ? nlohmann::json(e.Model->FirmwareVersionText())
                               : nlohmann::json()},
    });
  }
  // Counts come from the result structure, not from the length of the device list.
  return {{"channel", DescribeChannel(results.Channel)},
          {"found", results.Count},
          {"identified", results.IdentifiedCount},
          {"upgradable", results.UpgradableCount},
          {"devices", devices}};
}

// Parses the arguments, loads product data and, when asked, firmware packages, and then scans
// every channel combination. It prints whatever was found and only then decides the exit code, in
// this order: channel error, Ctrl-C, then writing the project.
int RunSearchCommand(const std::vector<std::string>& args) {
  std::string error;
  const std::optional<TSearchOptions> parsed = ParseSearchArguments(args, &error);
  if (!parsed) {
    PrintError(error);
    return kUsage;
  }
  const TSearchOptions& options = *parsed;
  const TSearchParams& params = options.Params;
  const TModbusClientParams& ch = params.Channel;
  TModels models;
  TConfig config;
  // Product data is loaded before the bus is opened, so a failure here touches no device.
  if (!LoadProgramProductData(config, models)) return kFailure;
  if (!options.Firmware.empty()) {
    config.LoadMachineSettings();  // the package password may be set machine-wide
    LoadFirmwarePackages(models, config, options.Firmware);
  }

  // Interrupts are caught before the scan, so Ctrl-C sets the flag that Notify turns into Abort
  // instead of killing the program.
  CatchInterrupts();
  ClearCommNotes();
  TFieldStructure results;
  TGetFieldStructureData job;
  job.Models = &models;
  TProgress progress(options.Quiet);
  // `searched` and `probed` are shared by the Start and Notify callbacks. After the scan they tell
  // the channel error message which combination failed and whether an address goes with it.
  TModbusClientParams searched = ch;  // the combination being searched
  bool probed = false;                // an address of it was probed (else its channel did not open)
  // Called by the search as its state changes. Setting Abort on Ctrl-C lets the search stop at its
  // next step, so the results gathered so far survive.
  job.Notify = [&](TGetFieldStructureData& j) {
    if (Interrupted()) j.Abort = true;
    switch (j.State) {
      case stWildcard: progress.Status(Format("selecting %08X", j.IdentificationNo)); break;
      case stProbing:
        probed = true;
        // Address 0 has no place in the address list, so it gets no progress line. The percentage
        // counts the addresses already finished. For example, the 4th of 15 addresses shows "4 of
        // 15, 20% done", because (4-1)*100/15 = 20.
        if (j.Address != 0) {
          const auto at = std::find(params.Addresses.begin(), params.Addresses.end(), j.Address);
          const size_t n = static_cast<size_t>(at - params.Addresses.begin()) + 1, total = params.Addresses.size();
          progress.Status(Format("address %u (%zu of %zu, %zu%% done)", j.Address, n, total, (n - 1) * 100 / total));
        }
        break;
      case stIdentified:
      case stNotIdentified:
        progress.Line(j.Address == 0 ? Format("found %08X", j.IdentificationNo) : Format("found at %u", j.Address));
        break;
      default: break;
    }
  };
  TCombinationScan scan(params, results, job);
  // Called at the start of each combination. It records the combination and clears `probed`, so an
  // error reports only the combination that was running.
  scan.Start = [&](const TModbusClientParams& c, TGetFieldStructureData& j) {
    searched = c;
    probed = false;
    progress.Line("searching " + DescribeChannel(c));
    StartSearch(c, j);
  };
  scan.RunToEnd();
  // The progress status is cleared before anything is printed, so it does not mix with the
  // results.
  progress.Clear();

  // The results are printed before the error checks, so a channel error or Ctrl-C still shows what
  // was found before it.
  PrintResults(options, results);
  std::fprintf(stderr, "%s\n", ResultSummary(results, ch).c_str());

  // The job's state after the scan shows a channel error. The address is added only if this
  // combination probed one, because otherwise its channel never opened.
  if (job.State == stChannelError) {
    std::string where = DescribeChannel(searched);
    if (probed) where += Format(" at address %u", job.Address);
    PrintError("channel error on " + where + ": " + ChannelFailure(searched));
    if (!options.Project.empty()) PrintError("the search did not end: no project written");
    return kChannelError;
  }
  if (Interrupted()) {
    PrintError(std::string("search stopped") + (options.Project.empty() ? "" : ": no project written"));
    return kInterrupted;
  }
  if (!options.Project.empty()) {
    // A project with no identified device is not written, but the exit code still follows the
    // count of found devices.
    if (results.IdentifiedCount == 0) PrintError("no device identified: no project written");
    else if (!WriteProject(models, results, options.Project)) return kFailure;
  }
  return results.Count > 0 ? kFound : kNothing;
}
