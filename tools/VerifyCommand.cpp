// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/VerifyCommand.h"

#include <chrono>
#include <thread>

#include "core/base/Config.h"
#include "core/base/FmtException.h"
#include "core/base/UiTextHandler.h"
#include "core/devices/Models.h"
#include "core/devices/ProductData.h"

namespace {

// Sets the reason only when the caller gave an error pointer, and returns nullopt so that the
// parser can fail in one statement.
std::optional<TVerifyOptions> Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return std::nullopt;
}

}  // namespace

// Every option here takes a value. The nominal voltage and the frequency are only collected in the
// loop and are combined after it, so their order does not matter. The project file is required,
// while all the other options have defaults or may stay empty.
std::optional<TVerifyOptions> ParseVerifyArguments(const std::vector<std::string>& arguments, std::string* error) {
  TVerifyOptions options;
  std::vector<std::string> args = arguments;
  if (!TakeCommonOptions(args, options, error)) return std::nullopt;
  if (options.Help) return options;
  std::string nominal = "230/400";
  double frequency = 50;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a != "--project" && a != "--backups" && a != "--firmware" && a != "--nominal" && a != "--frequency" &&
        a != "--out" && a != "--plant" && a != "--editor-company" && a != "--editor-name")
      return Fail(error, "unknown argument " + a);
    if (i + 1 >= args.size()) return Fail(error, a + " needs a value");
    const std::string& value = args[++i];
    if (a == "--project")
      options.Project = value;
    else if (a == "--backups")
      options.Backups = value;
    else if (a == "--firmware")
      options.Firmware = value;
    else if (a == "--nominal")
      nominal = value;
    else if (a == "--out")
      options.Out = value;
    else if (a == "--plant")
      options.Plant = value;
    else if (a == "--editor-company")
      options.EditorCompany = value;
    else if (a == "--editor-name")
      options.EditorName = value;
    else {
      // Reached only for --frequency, the last option in the list. The end pointer must reach the
      // end of the string, so "50Hz" is rejected. Writing the test as !(>= && <=) also rejects
      // NaN.
      char* end = nullptr;
      frequency = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !(frequency >= 1 && frequency <= 1000))
        return Fail(error, "bad frequency: " + value + " (1 to 1000 Hz)");
    }
  }
  if (options.Project.empty()) return Fail(error, "--project FILE is missing");
  // Both values are checked together. The default "230/400" at 50 Hz is used when neither option
  // is given.
  const std::optional<TAcceptanceNominal> n = ParseNominalVoltage(nominal, frequency);
  if (!n) return Fail(error, "bad nominal voltage: " + nominal + " (PHASE/LINE volts, as 230/400)");
  options.Nominal = *n;
  return options;
}

// Loads product data and packages, reads the project, runs the acceptance run on a worker thread
// while this thread watches for Ctrl-C, then prints the rows and may write the sheet. The exit
// code depends on a channel error, a stop, or any failed check, in that order.
int RunVerifyCommand(const std::vector<std::string>& args) {
  std::string error;
  const std::optional<TVerifyOptions> parsed = ParseVerifyArguments(args, &error);
  if (!parsed) {
    PrintError(error);
    return kUsage;
  }
  const TVerifyOptions& options = *parsed;
  TModels models;
  TConfig config;
  if (!LoadProgramProductData(config, models)) return kFailure;
  LoadFirmwarePackages(models, config, options.Firmware);
  TSiteProject project;
  try {
    project = ReadSiteProject(options.Project, models);
  } catch (const FmtException& e) {
    PrintError(std::string("the project cannot be read: ") + e.what());
    return kFailure;
  }
  // An empty project counts as nothing found, and no line is opened.
  if (project.Devices.empty()) {
    PrintError("the project has no devices");
    return kNothing;
  }
  const TUiTextHandler texts;  // English: the defaults
  CatchInterrupts();
  TProgress progress(options.Quiet);
  // The run goes on a thread of its own that Ctrl-C never reaches (nor the bus threads it starts); this thread
  // turns Ctrl-C into the run's stop flag, which the run polls between devices and steps.
  std::atomic<bool> stop{false};
  TAcceptanceSettings settings;
  settings.BackupFolder = options.Backups;
  settings.Nominal = options.Nominal;
  settings.Stop = &stop;
  // Steps with an empty description leave the status line as it was.
  settings.Progress = [&](int done, int total, const std::string& what) {
    if (!what.empty()) progress.Status(Format("%d of %d: %s", done, total, what.c_str()));
  };
  TAcceptanceRun run;
  std::atomic<bool> done{false};
  std::thread worker;
  // The worker sets `done` only after `run` has been assigned, so the loop below reads `run` only
  // once it is complete.
  StartThreadsWithoutInterrupts([&] {
    worker = std::thread([&] {
      run = RunSiteAcceptance(project, models, settings, texts);
      done = true;
    });
  });
  // Polls every 20 ms and turns Ctrl-C into the stop flag. The run itself decides where it stops.
  while (!done) {
    if (Interrupted()) stop = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  worker.join();
  progress.Clear();
  // A channel error prints no rows and no sheet, only the message.
  if (run.ChannelError) {
    PrintError("channel error on " + DescribeChannel(project.Channel) + ": " + ChannelFailure(project.Channel));
    return kChannelError;
  }
  TResultTable table;
  table.Columns = {
      {"device", "Device"}, {"unit", "Unit"}, {"check", "Check"}, {"result", "Result"}, {"reason", "Reason"}};
  nlohmann::json devices = nlohmann::json::array();
  // A new device group starts only when the unit or name differs from the last group. The rows of
  // one device must therefore come one after another; if the same device comes back later, it gets
  // a second group.
  for (const TAcceptanceRow& r : run.Rows) {
    table.Rows.push_back({r.Device, r.Unit, r.Check, AcceptanceResultText(r.Result, texts), r.Reason});
    if (devices.empty() || devices.back()["unit"] != r.Unit || devices.back()["name"] != r.Device)
      devices.push_back({{"name", r.Device}, {"unit", r.Unit}, {"checks", nlohmann::json::array()}});
    devices.back()["checks"].push_back(
        {{"check", r.Check}, {"result", AcceptanceResultText(r.Result, texts)}, {"reason", r.Reason}});
  }
  // Only the JSON format carries the counts and the stopped flag. The table and CSV formats print
  // the rows alone.
  switch (options.Format) {
    case TOutputFormat::Table: PrintOut(FormatTable(table)); break;
    case TOutputFormat::Csv: PrintOut(FormatCsv(table)); break;
    case TOutputFormat::Json:
      PrintOut(FormatJson({{"devices", devices},
                           {"passed", run.Passed},
                           {"warnings", run.Warnings},
                           {"failed", run.Failures},
                           {"stopped", run.Stopped}}));
      break;
  }
  progress.Line(AcceptanceSummary(run, texts));
  // A stopped run writes no sheet. The error string from parsing is reused to receive the writer's
  // reason.
  if (!options.Out.empty() && !run.Stopped) {
    const TAcceptanceSheetInputs inputs{options.Plant, options.EditorCompany, options.EditorName, AcceptanceDateTime()};
    if (!SaveAcceptanceWorkbook(options.Out, run, inputs, texts, &error)) {
      PrintError("the acceptance sheet cannot be written: " + error);
      return kFailure;
    }
    progress.Line("acceptance sheet written to " + options.Out);
  }
  if (run.Stopped) {
    PrintError("stopped: the devices not checked are not listed");
    return kInterrupted;
  }
  // Warnings do not fail the run; only failed checks give kFailure.
  return run.Failures == 0 ? kFound : kFailure;
}
