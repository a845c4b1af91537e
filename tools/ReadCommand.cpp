// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/ReadCommand.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <shared_mutex>
#include <thread>

#include "core/base/Config.h"
#include "core/base/FmtException.h"
#include "core/comm/LineKinds.h"
#include "core/devices/Devices.h"
#include "core/devices/Fwz.h"
#include "core/devices/Models.h"
#include "core/search/CombinationScan.h"
#include "core/search/Search.h"

namespace {

constexpr int32_t kPollEverything = 0xFFFF;  // every poll group, as the view page asks for the device it shows

// error may be null, and the reason is then dropped.
std::optional<TReadOptions> Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return std::nullopt;
}

// The timestamp of a pass: UTC in ISO 8601 form to the second. gmtime_r is the POSIX re-entrant
// form, and the 20-character result fits in the buffer.
std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// One pass's values of every device of the address (two for a double meter on M-Bus).
struct TPass {
  std::string Time;
  std::vector<TMeasuredValue> Values;
};

// A value without a unit keeps its bare name; one with a unit gets it in brackets, so "Power" in
// "kW" becomes "Power [kW]".
std::string ColumnName(const TMeasuredValue& m) { return m.Unit.empty() ? m.Name : m.Name + " [" + m.Unit + "]"; }

// The identified device as the search shows it.
nlohmann::json DeviceJson(const TFieldDevice& e, const TDevice& d) {
  // The identifier prefers the IdCode, then a nonzero identification number as eight hex digits,
  // and is null otherwise; model is null when no model is known.
  return {{"address", e.Address},
          {"model", d.Model ? nlohmann::json(d.Model->Name) : nlohmann::json()},
          {"name", d.Model ? d.Model->Description : e.Text},
          {"identifier", e.IdCode ? nlohmann::json(TDevice::IdCodeText(e.IdCode))
                         : e.IdentificationNo ? nlohmann::json(Format("%08X", e.IdentificationNo))
                                              : nlohmann::json()},
          {"firmware", (e.Flags & ffVersionMask) == 2 ? nlohmann::json(PackedVersionText(e.FwVersion)) : nlohmann::json()}};
}

// Prints the passes as they come: one-pass reads a row a value, --every a row a pass (the header once).
class TPassPrinter {
public:
  // Options is kept by reference, so the options must outlive the printer.
  explicit TPassPrinter(const TReadOptions& options) : Options(options) {}

  // Every pass is stored for Finish. Table and CSV rows are printed here only with --every;
  // one-pass reads and JSON print nothing until Finish.
  void Add(const TPass& pass) {
    Passes.push_back(pass);
    if (Options.Every == 0 || Options.Format == TOutputFormat::Json) return;
    std::vector<std::string> cells = {pass.Time};
    for (const auto& m : pass.Values) cells.push_back(MeasureText(m));
    if (Options.Format == TOutputFormat::Csv) {
      // The CSV header is written with the first pass, from that pass's value names.
      if (Passes.size() == 1) {
        std::vector<std::string> titles = {"Time"};
        for (const auto& m : pass.Values) titles.push_back(ColumnName(m));
        PrintOut(CsvRecord(titles));
      }
      PrintOut(CsvRecord(cells));
      return;
    }
    // The table's columns are as wide as their titles, or the first row's values: rows print as they come.
    if (Passes.size() == 1) {
      std::vector<std::string> titles = {"Time"};
      for (const auto& m : pass.Values) titles.push_back(ColumnName(m));
      // Column widths are fixed by the first pass. A later, wider value pushes the rest of its row
      // to the right rather than widening its column.
      for (size_t c = 0; c < titles.size(); ++c) Widths.push_back(std::max(DisplayWidth(titles[c]), DisplayWidth(cells[c])));
      PrintOut(Line(titles));
    }
    PrintOut(Line(cells));
  }

  // What only the end can print: the one-pass table or CSV, and the JSON document.
  void Finish(const nlohmann::json& device) {
    // JSON holds every stored pass, with numbers from MeasureNumber, so values that are not valid
    // become null.
    if (Options.Format == TOutputFormat::Json) {
      nlohmann::json passes = nlohmann::json::array();
      for (const TPass& p : Passes) {
        nlohmann::json values = nlohmann::json::array();
        for (const auto& m : p.Values)
          values.push_back({{"name", m.Name}, {"value", MeasureNumber(m)}, {"unit", m.Unit}, {"valid", m.Valid}});
        passes.push_back({{"time", p.Time}, {"values", values}});
      }
      PrintOut(FormatJson({{"device", device}, {"passes", passes}}));
      return;
    }
    // With --every the rows were printed as they came; with no pass there is nothing to show.
    if (Options.Every != 0 || Passes.empty()) return;
    TResultTable table;
    table.Columns = {{"name", "Name"}, {"value", "Value"}, {"unit", "Unit"}, {"valid", "Valid"}};
    // A one-pass read shows the last pass, one row a value.
    for (const auto& m : Passes.back().Values) table.Rows.push_back({m.Name, MeasureText(m), m.Unit, m.Valid ? "yes" : "no"});
    PrintOut(Options.Format == TOutputFormat::Csv ? FormatCsv(table) : FormatTable(table));
  }

private:
  // Cells are padded to their column's width, two spaces apart. The last cell is not padded, and a
  // cell beyond Widths gets no padding.
  std::string Line(const std::vector<std::string>& cells) const {
    std::string line;
    for (size_t c = 0; c < cells.size(); ++c)
      line += c + 1 < cells.size() ? PadRight(cells[c], c < Widths.size() ? Widths[c] : 0) + "  " : cells[c];
    return line + "\n";
  }

  const TReadOptions& Options;
  std::vector<TPass> Passes;
  std::vector<size_t> Widths;
};

}  // namespace

// Reasons reach *error through Fail or the called parsers. With Help, the options return as they
// stand, before any channel or unit check.
std::optional<TReadOptions> ParseReadArguments(const std::vector<std::string>& arguments, std::string* error) {
  TReadOptions options;
  std::vector<std::string> args = arguments;
  if (!TakeCommonOptions(args, options, error)) return std::nullopt;
  if (options.Help) return options;
  TChannelArguments channel;
  bool count = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const TChannelArguments::TTake taken = channel.Take(args, i, error);
    if (taken == TChannelArguments::Bad) return std::nullopt;
    if (taken == TChannelArguments::Taken) continue;
    // Each option takes the next argument as its value, checked against its own range: unit 1 to
    // 255, period 1 to 86400 seconds, count 1 to 1000000. A repeated option keeps its last value.
    if (a != "--unit" && a != "--every" && a != "--count") return Fail(error, "unknown argument " + a);
    if (i + 1 >= args.size()) return Fail(error, a + " needs a value");
    const std::string& value = args[++i];
    const std::optional<int> n = a == "--unit"    ? NumberArgument(value, "unit", 1, 255, error)
                                 : a == "--every" ? NumberArgument(value, "period", 1, 86400, error)
                                                  : NumberArgument(value, "count", 1, 1000000, error);
    if (!n) return std::nullopt;
    (a == "--unit" ? options.Unit : a == "--every" ? options.Every : options.Count) = *n;
    count = count || a == "--count";
  }
  const std::optional<TModbusClientParams> finished = channel.Finish(false, error);
  if (!finished) return std::nullopt;
  options.Channel = *finished;
  if (options.Channel.SecondaryAddressing) return Fail(error, "read a device by its address, without --secondary");
  if (options.Unit == 0) return Fail(error, "--unit is needed");
  // The unit is checked again against the line kind's largest address: unit 250 on a line whose
  // MaxAddress is 247 fails with "bad unit: 250 (1 to 247)".
  const int maxAddress = LineKindRules(options.Channel.Kind).MaxAddress;
  if (options.Unit > maxAddress) return Fail(error, Format("bad unit: %d (1 to %d)", options.Unit, maxAddress));
  // --count is refused without --every.
  if (count && options.Every == 0) return Fail(error, "--count is for --every");
  return options;
}

// "%.*f" takes the precision from Decimals: 3.14159 with 2 decimals gives "3.14".
std::string MeasureText(const TMeasuredValue& m) { return m.Valid ? Format("%.*f", m.Decimals, m.Number) : ""; }

nlohmann::json MeasureNumber(const TMeasuredValue& m) {
  if (!m.Valid || !std::isfinite(m.Number)) return nullptr;
  // Counters and codes stay whole numbers; the rest keeps the decimals the view shows.
  if (m.Decimals <= 0 && std::fabs(m.Number) < 9.0e15) return static_cast<int64_t>(std::llround(m.Number));
  // Otherwise the value is rounded to Decimals places: 3.14159 with 2 gives round(314.159) / 100 =
  // 3.14.
  const double scale = std::pow(10.0, m.Decimals);
  return std::round(m.Number * scale) / scale;
}

int RunReadCommand(const std::vector<std::string>& args) {
  std::string error;
  const std::optional<TReadOptions> parsed = ParseReadArguments(args, &error);
  if (!parsed) {
    PrintError(error);
    return kUsage;
  }
  const TReadOptions& options = *parsed;
  TModels models;
  TConfig config;
  if (!LoadProgramProductData(config, models)) return kFailure;
  CatchInterrupts();
  TProgress progress(options.Quiet);

  // The search's identification of the one address.
  TFieldStructure results;
  // IdentifyDevices sets identifyCode, which is read only when no device set comes back.
  int identifyCode = kFound;
  const std::unique_ptr<TDevices> identified =
      IdentifyDevices(options.Channel, {static_cast<uint8_t>(options.Unit)}, models, progress, results, identifyCode);
  // JSON readers get their one document even when no device could be read.
  auto nothingRead = [&](int code) {
    if (options.Format == TOutputFormat::Json)
      PrintOut(FormatJson({{"device", nullptr}, {"passes", nlohmann::json::array()}}));
    return code;
  };
  if (!identified) {
    if (identifyCode == kInterrupted) PrintError("read stopped");
    return nothingRead(identifyCode);
  }
  TDevices& devices = *identified;
  // results.Count separates an address that answered but could not be identified from one that did
  // not answer.
  if (devices.Count() == 0) {
    PrintError(results.Count ? Format("the device at %d cannot be identified", options.Unit)
                             : Format("no device answers at %d", options.Unit));
    return nothingRead(kNothing);
  }
  // The first entry and the first device stand for the address in the JSON device object.
  const TFieldDevice& found = results.Entries[0];
  TDevice& first = *devices.Item(0);
  progress.Line(Format("%s at %d", first.DisplayModel().c_str(), options.Unit));

  // Polling passes of the view page's loop; a row is printed once a whole pass ended after its time came.
  TPassPrinter printer(options);
  // Polling must be set up and the variables loop started before the loop below, which waits for
  // devices.Passes to change.
  devices.SetPollMode(nullptr, kPollEverything);
  StartThreadsWithoutInterrupts([&] { devices.StartVariablesLoop(false, false); });
  bool answered = false;
  int done = 0;
  // due starts when the first pass is awaited, and each round adds Every seconds. With --every 10,
  // passes are therefore awaited from 10, 20 and 30 seconds on, however long a pass took.
  auto due = std::chrono::steady_clock::now();
  while (true) {
    // A pass is taken only once Passes has moved past the value read here, so each row comes from
    // a pass that ended after this point.
    const uint32_t before = devices.Passes;
    progress.Status(Format("pass %d", done + 1));
    while (devices.Passes == before) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    TPass pass{UtcNow(), {}};
    // answered is reset for each pass, so only the last pass decides whether the unit answered.
    answered = false;
    const int count = devices.Count();
    // Values are copied under the shared lock, which is released before printing.
    std::shared_lock lock(devices.Lock);
    for (int i = 0; i < count; ++i) {
      const TDevice& d = *devices.Item(i);
      answered = answered || d.CommStatus == 1;
      for (TMeasuredValue m : MeasuredValues(d)) {
        // With several devices at the address, each name gets its part number, as in "Energy (part
        // 2)".
        if (count > 1) m.Name = Format("%s (part %u)", m.Name.c_str(), d.Part);
        pass.Values.push_back(std::move(m));
      }
    }
    lock.unlock();
    progress.Clear();
    printer.Add(pass);
    ++done;
    // A read without --every stops after one pass; with --count it stops after Count passes.
    if (options.Every == 0 || (options.Count && done >= options.Count) || Interrupted()) break;
    // Until the next pass is due the loop keeps polling, as the view page's does; Ctrl-C ends the wait.
    due += std::chrono::seconds(options.Every);
    while (std::chrono::steady_clock::now() < due && !Interrupted()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (Interrupted()) break;
  }
  devices.StopVariablesLoop();  // the channel is closed here: the port is free again
  // Finish runs after polling has stopped, with the first entry and the first device.
  printer.Finish(DeviceJson(found, first));
  // An interrupt is reported before a missing answer.
  if (Interrupted()) {
    PrintError(Format("read stopped after %d passes", done));
    return kInterrupted;
  }
  if (!answered) {
    PrintError(Format("channel error on %s: unit %d does not answer", DescribeChannel(options.Channel).c_str(), options.Unit));
    return kChannelError;
  }
  return kFound;
}
