// vekcfg-cli: the search without a desktop, for installers who script their work.
//   vekcfg-cli ports
//   vekcfg-cli search CHANNEL [ADDRESSES] [--project FILE] [--firmware DIR] [--quiet]
// Exit codes: 0 devices found, 1 nothing found, 2 channel error, 3 other failure, 64 bad arguments.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/Config.h"
#include "core/base/FileUtil.h"
#include "core/base/FmtException.h"
#include "core/base/MiscRout.h"
#include "core/base/ResourceLibrary.h"
#include "core/comm/ModbusClient.h"
#include "core/devices/Devices.h"
#include "core/devices/Fwz.h"
#include "core/devices/Models.h"
#include "core/search/CombinationScan.h"

namespace {

constexpr int kFound = 0, kNothing = 1, kChannelError = 2, kFailure = 3, kUsage = 64;

const char* const kUsageText =
    "Usage:\n"
    "  vekcfg-cli ports\n"
    "  vekcfg-cli search CHANNEL [ADDRESSES] [--project FILE] [--firmware DIR] [--quiet]\n"
    "Channels:\n"
    "  --rtu PORT [--baud N|all] [--parity none|odd|even|all] [--timeout MS]   Modbus RTU (defaults 19200, even, 500)\n"
    "  --tcp HOST[:PORT] [--read-timeout MS]                                   Modbus TCP gateway (port 502, 1500 ms)\n"
    "  --mbus PORT [--baud N] [--secondary]                                   M-Bus (2400 baud; --secondary: by number)\n"
    "  --bacnet PORT [--baud N] [--timeout MS]                                 Modbus RTU on a BACnet MS/TP line\n"
    "Addresses: --from A --to B (default 1 to 15), or --all-addresses (1-247; M-Bus 0-250).\n"
    "--project FILE writes the project built from the identified devices (not for BACnet lines).\n"
    "Exit codes: 0 devices found, 1 nothing found, 2 channel error, 3 other failure, 64 bad arguments.\n";

[[noreturn]] void Usage(const std::string& why) {
  std::fprintf(stderr, "vekcfg-cli: %s\n%s", why.c_str(), kUsageText);
  std::exit(kUsage);
}

int Number(const std::string& text, const char* what, long long lo, long long hi) {
  long long v;
  if (!ParseInt(text, v) || v < lo || v > hi) Usage(Format("bad %s: %s", what, text.c_str()));
  return static_cast<int>(v);
}

int Ports() {
  std::vector<std::string> ports;
  if (!EnumComPorts(ports)) {
    std::fprintf(stderr, "vekcfg-cli: this system offers no serial ports\n");
    return kChannelError;
  }
  for (const auto& p : ports) std::printf("%s\n", p.c_str());
  return ports.empty() ? kNothing : kFound;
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

bool LoadCatalogue(TModels& models, std::string& error) {
  const std::filesystem::path self = ProgramFilePath();
  TResourceLibrary lib;
  if (!lib.Open((self.parent_path() / "VekCfgR.so").string(), &error)) return false;
  auto raw = lib.GetRawData(302);
  if (!raw) return error = "no model catalogue in the resource library", false;
  try {
    models.LoadCatalogue(Utf16LeToUtf8(*raw));
  } catch (const std::exception& e) {
    return error = e.what(), false;
  }
  return true;
}

int Search(const std::vector<std::string>& args) {
  TSearchParams params;
  TModbusClientParams& ch = params.Channel;
  ch.kind = -1;
  std::string baud, parity = "even", project, firmware;
  int from = 1, to = 15, timeout = -1, readTimeout = 1500;
  bool all = false, quiet = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) Usage(a + " needs a value");
      return args[++i];
    };
    if (a == "--rtu" || a == "--mbus" || a == "--bacnet" || a == "--tcp") {
      if (ch.kind != -1) Usage("give one channel");
      ch.kind = a == "--rtu" ? ckModbusRtu : a == "--tcp" ? ckModbusTcp : a == "--mbus" ? ckMBus : ckBacnet;
      std::string v = value();
      if (ch.kind == ckModbusTcp) {
        THostPort hp = ParseHostPort(v, 502);
        if (!hp.Valid) Usage("bad gateway address: " + v);
        ch.host = hp.Host;
        ch.port = hp.Port;
      } else {
        ch.comPort = v;
      }
    } else if (a == "--baud") baud = value();
    else if (a == "--parity") parity = value();
    else if (a == "--timeout") timeout = Number(value(), "time-out", 10, 60000);
    else if (a == "--read-timeout") readTimeout = Number(value(), "read time-out", 10, 60000);
    else if (a == "--secondary") ch.secondaryAddressing = true;
    else if (a == "--from") from = Number(value(), "address", 0, 255);
    else if (a == "--to") to = Number(value(), "address", 0, 255);
    else if (a == "--all-addresses") all = true;
    else if (a == "--project") project = value();
    else if (a == "--firmware") firmware = value();
    else if (a == "--quiet") quiet = true;
    else Usage("unknown argument " + a);
  }
  if (ch.kind == -1) Usage("no channel given");
  if (!project.empty() && ch.kind == ckBacnet) {
    std::fprintf(stderr, "vekcfg-cli: a project cannot hold a BACnet line; search without --project\n");
    return kUsage;
  }
  const int defaultBaud = ch.kind == ckMBus ? 2400 : ch.kind == ckBacnet ? 38400 : 19200;
  ch.baudRate = baud.empty() ? defaultBaud : baud == "all" && ch.kind == ckModbusRtu ? -1 : Number(baud, "baud rate", 300, 115200);
  static const char* const kParities[] = {"none", "odd", "even"};
  ch.parity = -2;
  for (int p = 0; p < 3; ++p)
    if (parity == kParities[p]) ch.parity = p;
  if (parity == "all" && ch.kind == ckModbusRtu) ch.parity = -1;
  if (ch.parity == -2) Usage("bad parity: " + parity);
  if (ch.kind == ckMBus) ch.parity = 2;  // M-Bus frames always carry even parity
  ch.timeout = timeout > 0 ? timeout : 500;
  ch.readTimeout = readTimeout;
  const int maxAddress = ch.kind == ckMBus ? 250 : 247;
  if (all) {
    from = ch.kind == ckMBus ? 0 : 1;
    to = maxAddress;
  }
  if (from > to || to > maxAddress || (from == 0 && ch.kind != ckMBus)) Usage("bad address range");
  if (ch.kind == ckMBus && ch.secondaryAddressing) params.Addresses = {0};
  else
    for (int a = from; a <= to; ++a) params.Addresses.push_back(static_cast<uint8_t>(a));

  TModels models;
  std::string error;
  if (!LoadCatalogue(models, error)) {
    std::fprintf(stderr, "vekcfg-cli: the resource library cannot be read: %s\n", error.c_str());
    return kFailure;
  }
  if (!firmware.empty()) {
    TConfig config;
    config.LoadMachineSettings(nullptr);
    models.LoadFirmwarePackages(firmware, config.PackagePassword);
  }

  TFieldStructure results;
  TGetFieldStructureData job;
  job.Models = &models;
  const bool tty = !quiet && isatty(STDERR_FILENO);
  int lastProbed = -1;
  job.Notify = [&](TGetFieldStructureData& j) {
    if (quiet) return;
    const int state = j.State;
    if (state == stWildcard) {
      std::fprintf(stderr, tty ? "\rselecting %08X   " : "selecting %08X\n", j.IdentificationNo);
    } else if (state == stProbing && j.Address != lastProbed) {
      lastProbed = j.Address;
      std::fprintf(stderr, tty ? "\rprobing address %3u   " : "probing address %u\n", j.Address);
    }
    if (state == stIdentified || state == stNotIdentified) std::fprintf(stderr, tty ? "\rfound at %u          \n" : "found at %u\n", j.Address);
  };
  TCombinationScan scan(params, results, job);
  scan.Start = [&](const TModbusClientParams& c, TGetFieldStructureData& j) {
    if (!quiet) std::fprintf(stderr, "searching %s\n", DescribeChannel(c).c_str());
    StartSearch(c, j);
  };
  scan.RunToEnd();
  if (tty) std::fprintf(stderr, "\r%40s\r", "");
  if (job.State == stChannelError) {
    std::fprintf(stderr, "vekcfg-cli: channel error on %s\n", DescribeChannel(ch).c_str());
    return kChannelError;
  }

  std::vector<std::vector<std::string>> rows = {{"Address", "Model", "Name", "Identifier", "Result", "Firmware"}};
  for (int i = 0; i < results.Count; ++i) {
    const TFieldDevice& e = results.Entries[i];
    std::string address =
        e.Address == 0 && e.IdentificationNo ? Format("%08X", e.IdentificationNo) : std::to_string(e.Address);
    if (e.Part) address += Format("-%d", e.Part);
    const std::string identifier = e.Kind == fkModern    ? TDevice::IdCodeText(e.IdCode)
                                   : e.IdentificationNo ? Format("%08X", e.IdentificationNo)
                                                        : "-";
    rows.push_back({address, e.Model ? e.Model->Name : "-", e.Model ? e.Model->Description : e.Text, identifier,
                    SearchResult(e.Status), e.Kind == fkModern || e.Kind == fkLegacy ? FirmwareState(e) : ""});
  }
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c)
      line += c + 1 < row.size() ? row[c] + std::string(widths[c] - row[c].size() + 2, ' ') : row[c];
    std::printf("%s\n", line.c_str());
  }
  std::printf("%d found, %d identified, %d with a firmware upgrade\n", results.Count, results.IdentifiedCount,
              results.UpgradableCount);

  if (!project.empty()) {
    TDevices devices(models);
    devices.SetFromSearch(results, true);
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    devices.SaveToXml(doc);
    project = WithDefaultExtension(project, ".xml");  // "DIR/" stays a folder, which the save refuses
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
    if (!AtomicWriteFile(project, out.str(), &error)) {
      std::fprintf(stderr, "vekcfg-cli: the project cannot be written: %s\n", error.c_str());
      return kFailure;
    }
    std::printf("project with %d devices written to %s\n", devices.Count(), project.c_str());
  }
  return results.Count > 0 ? kFound : kNothing;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::fputs(kUsageText, args.empty() ? stderr : stdout);
    return args.empty() ? kUsage : 0;
  }
  if (args[0] == "ports") return Ports();
  if (args[0] == "search") return Search({args.begin() + 1, args.end()});
  Usage("unknown command " + args[0]);
}
