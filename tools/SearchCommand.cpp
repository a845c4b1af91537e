#include "tools/SearchCommand.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/base/FmtException.h"
#include "core/base/MiscRout.h"
#include "core/comm/ModbusClient.h"
#include "core/devices/Device.h"
#include "core/devices/Fwz.h"
#include "core/devices/Models.h"

namespace {

std::optional<int> Number(const std::string& text, const char* what, long long lo, long long hi, std::string* error) {
  long long v;
  if (ParseInt(text, v) && v >= lo && v <= hi) return static_cast<int>(v);
  if (error) *error = Format("bad %s: %s (%lld to %lld)", what, text.c_str(), lo, hi);
  return std::nullopt;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::optional<TSearchOptions> Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return std::nullopt;
}

std::string SearchResult(int status) {
  static const char* const kTexts[] = {"Identified",        "Incomplete identification", "Firmware outdated",
                                       "No response",       "Bus conflict",              "Unidentifiable device",
                                       "Invalid model",     "Invalid firmware"};
  return status >= 0 && status <= 7 ? kTexts[status] : "?";
}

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

std::string AddressText(const TFieldDevice& e) {
  std::string address = e.Address == 0 && e.IdentificationNo ? Format("%08X", e.IdentificationNo) : std::to_string(e.Address);
  if (e.Part) address += Format("-%d", e.Part);
  return address;
}

}  // namespace

std::optional<TSearchOptions> ParseSearchArguments(const std::vector<std::string>& args, std::string* error) {
  TSearchOptions options;
  TModbusClientParams& ch = options.Params.Channel;
  ch.kind = -1;
  std::string baud, parity;
  int from = -1, to = -1, timeout = -1, readTimeout = 1500;
  bool all = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      options.Help = true;
      return options;
    }
    if (a == "--secondary") ch.secondaryAddressing = true;
    else if (a == "--all-addresses") all = true;
    else if (a == "--quiet") options.Quiet = true;
    if (a == "--secondary" || a == "--all-addresses" || a == "--quiet") continue;

    static const char* const kWithValue[] = {"--rtu",  "--mbus",         "--bacnet", "--tcp", "--baud",    "--parity",
                                             "--timeout", "--read-timeout", "--from",   "--to",  "--project", "--firmware"};
    if (std::find(std::begin(kWithValue), std::end(kWithValue), a) == std::end(kWithValue))
      return Fail(error, "unknown argument " + a);
    const bool channel = a == "--rtu" || a == "--mbus" || a == "--bacnet" || a == "--tcp";
    if (channel && ch.kind != -1) return Fail(error, "give one channel");
    if (i + 1 >= args.size()) return Fail(error, a + " needs a value");
    const std::string& value = args[++i];
    if (channel) {
      ch.kind = a == "--rtu" ? ckModbusRtu : a == "--tcp" ? ckModbusTcp : a == "--mbus" ? ckMBus : ckBacnet;
      if (ch.kind == ckModbusTcp) {
        THostPort hp = ParseHostPort(value, 502);
        if (!hp.Valid) return Fail(error, "bad gateway address: " + value);
        ch.host = hp.Host;
        ch.port = hp.Port;
      } else {
        ch.comPort = value;
      }
    } else if (a == "--baud") baud = Lower(value);
    else if (a == "--parity") parity = Lower(value);
    else if (a == "--project") options.Project = value;
    else if (a == "--firmware") options.Firmware = value;
    else {
      const bool isTimeout = a == "--timeout", isRead = a == "--read-timeout";
      const std::optional<int> n = isTimeout ? Number(value, "time-out", 10, 60000, error)
                                   : isRead  ? Number(value, "read time-out", 10, 60000, error)
                                             : Number(value, "address", 1, 255, error);
      if (!n) return std::nullopt;
      (isTimeout ? timeout : isRead ? readTimeout : a == "--from" ? from : to) = *n;
    }
  }
  if (ch.kind == -1) return Fail(error, "no channel given");
  if (ch.secondaryAddressing && ch.kind != ckMBus) return Fail(error, "--secondary is for M-Bus lines (--mbus)");
  if (!options.Project.empty() && ch.kind == ckBacnet)
    return Fail(error, "a project cannot hold a BACnet line; search without --project");
  std::error_code ec;
  if (!options.Firmware.empty() && !std::filesystem::is_directory(options.Firmware, ec))
    return Fail(error, "no firmware folder " + options.Firmware);

  // The defaults and ranges of the search page.
  const int defaultBaud = ch.kind == ckMBus ? 2400 : ch.kind == ckBacnet ? 9600 : 19200;
  if (baud.empty()) ch.baudRate = defaultBaud;
  else if (baud == "all" && ch.kind == ckModbusRtu) ch.baudRate = -1;
  else if (auto rate = Number(baud, "baud rate", 300, 115200, error)) ch.baudRate = *rate;
  else return std::nullopt;
  if (parity.empty()) parity = ch.kind == ckBacnet ? "none" : "even";
  static const char* const kParities[] = {"none", "odd", "even"};
  ch.parity = -2;
  for (int p = 0; p < 3; ++p)
    if (parity == kParities[p]) ch.parity = p;
  if (parity == "all" && ch.kind == ckModbusRtu) ch.parity = -1;
  if (ch.parity == -2) return Fail(error, "bad parity: " + parity);
  if (ch.kind == ckMBus) ch.parity = 2;  // M-Bus frames always carry even parity
  ch.timeout = timeout > 0 ? timeout : 500;
  ch.readTimeout = readTimeout;
  const int maxAddress = ch.kind == ckMBus ? 250 : ch.kind == ckBacnet ? 127 : 255;
  const int defaultFrom = ch.kind == ckBacnet ? 127 : 1, defaultTo = ch.kind == ckBacnet ? 127 : 15;
  if (all) {
    from = 1;
    to = maxAddress;
  }
  if (from < 0) from = defaultFrom;
  if (to < 0) to = std::max(from, defaultTo);
  if (from > to || to > maxAddress) return Fail(error, Format("bad address range %d to %d (1 to %d)", from, to, maxAddress));
  if (ch.kind == ckMBus && ch.secondaryAddressing) options.Params.Addresses = {0};
  else
    for (int a = from; a <= to; ++a) options.Params.Addresses.push_back(static_cast<uint8_t>(a));
  return options;
}

std::string ResultTable(const TFieldStructure& results) {
  const bool mbus = results.Channel.kind == ckMBus;
  std::vector<std::vector<std::string>> rows = {{"Address", "Model", "Name", "Identifier", "Result", "Firmware"}};
  for (int i = 0; i < results.Count; ++i) {
    const TFieldDevice& e = results.Entries[i];
    // On M-Bus the identifier is the number printed on the meter.
    const std::string identifier = mbus && e.IdentificationNo ? Format("%08X", e.IdentificationNo)
                                   : e.Kind == fkModern && e.IdCode ? TDevice::IdCodeText(e.IdCode)
                                   : e.IdentificationNo            ? Format("%08X", e.IdentificationNo)
                                                                   : "-";
    rows.push_back({AddressText(e), e.Model ? e.Model->Name : "-", e.Model ? e.Model->Description : e.Text, identifier,
                    SearchResult(e.Status), e.Kind == fkModern || e.Kind == fkLegacy ? FirmwareState(e) : ""});
  }
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  std::string table;
  for (const auto& row : rows) {
    for (size_t c = 0; c < row.size(); ++c)
      table += c + 1 < row.size() ? row[c] + std::string(widths[c] - row[c].size() + 2, ' ') : row[c];
    table += '\n';
  }
  return table;
}

std::string ResultSummary(const TFieldStructure& results, const TModbusClientParams& asked) {
  std::string summary = Format("%d found, %d identified, %d with a firmware upgrade", results.Count,
                               results.IdentifiedCount, results.UpgradableCount);
  if (asked.baudRate == -1 || asked.parity == -1) summary += " at " + DescribeChannel(results.Channel);
  return summary;
}
