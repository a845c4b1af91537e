// vekcfg-cli: the search without a desktop, for installers who script their work.
//   vekcfg-cli ports
//   vekcfg-cli search CHANNEL [ADDRESSES] [--project FILE] [--firmware DIR] [--quiet]
// Standard output carries the result table alone; progress, the summary and every message go to standard error.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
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
#include "core/base/VersionInfo.h"
#include "core/comm/ModbusClient.h"
#include "core/platform/SerialPort.h"
#include "core/devices/Devices.h"
#include "core/devices/Fwz.h"
#include "core/devices/Models.h"
#include "core/search/CombinationScan.h"

namespace {

constexpr int kFound = 0, kNothing = 1, kChannelError = 2, kFailure = 3, kUsage = 64, kInterrupted = 130;

const char* const kUsageText =
    "Usage:\n"
    "  vekcfg-cli ports\n"
    "  vekcfg-cli search CHANNEL [ADDRESSES] [--project FILE] [--firmware DIR] [--quiet]\n"
    "  vekcfg-cli --version | --help | search --help\n"
    "Channels:\n"
    "  --rtu PORT [--baud N|all] [--parity none|odd|even|all] [--timeout MS]   Modbus RTU (defaults 19200, even, 500)\n"
    "  --tcp HOST[:PORT] [--read-timeout MS]                                   Modbus TCP gateway (port 502, 1500 ms)\n"
    "  --mbus PORT [--baud N] [--secondary]                                    M-Bus (2400 baud; --secondary: by number)\n"
    "  --bacnet PORT [--baud N] [--parity P] [--timeout MS]                    Modbus RTU on a BACnet MS/TP line\n"
    "                                                                          (defaults 9600, none, 500)\n"
    "Addresses: --from A --to B (default 1 to 15; BACnet 127), or --all-addresses.\n"
    "  Modbus 1-255, M-Bus 1-250, BACnet 1-127.\n"
    "--project FILE writes the project built from the identified devices (not for BACnet lines); it is written\n"
    "  only when the search ended and identified at least one device. The devices themselves are not changed.\n"
    "--firmware DIR compares the devices' firmware with the packages of that folder.\n"
    "Output: the table on standard output; progress, the summary and messages on standard error.\n"
    "Ctrl-C stops the search at its next address and prints what was found so far.\n"
    "Exit codes: 0 devices found, 1 nothing found, 2 channel error (the table of what was found before is\n"
    "  printed), 3 other failure, 64 bad arguments, 130 stopped by Ctrl-C (the table is printed).\n";

[[noreturn]] void Usage(const std::string& why) {
  std::fprintf(stderr, "vekcfg-cli: %s\n%s", why.c_str(), kUsageText);
  std::exit(kUsage);
}

int Number(const std::string& text, const char* what, long long lo, long long hi) {
  long long v;
  if (!ParseInt(text, v) || v < lo || v > hi) Usage(Format("bad %s: %s (%lld to %lld)", what, text.c_str(), lo, hi));
  return static_cast<int>(v);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Ctrl-C: the handler only raises the flag; the search sees it at its next address and stops.
volatile sig_atomic_t Interrupted = 0;
extern "C" void OnInterrupt(int signal) { Interrupted = signal; }

void CatchInterrupts() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the program at once
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int Ports() {
  std::vector<std::string> ports;
  if (!EnumComPorts(ports)) {
    std::fprintf(stderr, "vekcfg-cli: this system offers no serial ports\n");
    return kChannelError;
  }
  std::sort(ports.begin(), ports.end());
  for (const auto& p : ports) {
    const size_t eq = p.find('=');
    const std::string name = p.substr(0, eq), description = eq == std::string::npos ? "" : p.substr(eq + 1);
    std::printf("%-12s %s\n", SerialDevicePath(name).c_str(), description.c_str());
  }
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

// The model catalogue and the product strings that name the machine-wide settings.
bool LoadProductData(TModels& models, TConfig& config, std::string& error) {
  const std::filesystem::path self = ProgramFilePath();
  TResourceLibrary lib;
  if (!lib.Open((self.parent_path() / "VekCfgR.so").string(), &error)) return false;
  auto publisher = lib.GetString(100), client = lib.GetString(101), key = lib.GetString(102);
  auto raw = lib.GetRawData(302);
  if (!publisher || !client || !key || !raw) return error = "product data missing in the resource library", false;
  config.SetProductStrings(*publisher, *client);
  config.RegistryKeyName = *key;
  try {
    models.LoadCatalogue(Utf16LeToUtf8(*raw));
  } catch (const std::exception& e) {
    return error = e.what(), false;
  }
  return true;
}

// Why the channel failed, in the system's words where it has them: the port or the gateway is tried once more.
std::string ChannelFailure(const TModbusClientParams& c) {
  if (c.kind == ckModbusTcp) {
    auto client = CreateClient(c);
    if (!client->Open()) return errno ? LastErrorText() : "unknown host " + c.host;
    return Format("no answer from the gateway within %d ms", c.readTimeout);
  }
  if (BaudConstant(c.baudRate) == 0) return "unsupported baud rate";
  TSerialPort port;
  std::string text;
  if (port.Open(c.comPort, c.baudRate, c.parity, text) != 0) return text;
  return "a request could not be written to the port";
}

// The search's progress on standard error: on a terminal one line rewritten in place, else a line now and then.
class TProgress {
public:
  TProgress(bool quiet, const std::vector<uint8_t>& addresses)
      : Quiet(quiet), Tty(!quiet && isatty(STDERR_FILENO)), Addresses(addresses) {}

  void Line(const std::string& text) {
    if (Quiet) return;
    Clear();
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  void Status(const std::string& text) {
    if (Quiet) return;
    const auto now = std::chrono::steady_clock::now();
    if (Tty) {
      std::fprintf(stderr, "\r%-60s", text.c_str());
      Shown = true;
    } else if (now - Last >= std::chrono::seconds(5)) {
      std::fprintf(stderr, "%s\n", text.c_str());
      Last = now;
    }
  }
  void Probing(uint8_t address) {
    const auto at = std::find(Addresses.begin(), Addresses.end(), address);
    const size_t n = static_cast<size_t>(at - Addresses.begin()) + 1, total = Addresses.size();
    Status(Format("address %u (%zu of %zu, %zu%% done)", address, n, total, (n - 1) * 100 / total));
  }
  void Clear() {
    if (Shown) std::fprintf(stderr, "\r%60s\r", "");
    Shown = false;
  }

private:
  const bool Quiet, Tty;
  const std::vector<uint8_t>& Addresses;
  bool Shown = false;
  std::chrono::steady_clock::time_point Last{};
};

std::string AddressText(const TFieldDevice& e) {
  std::string address = e.Address == 0 && e.IdentificationNo ? Format("%08X", e.IdentificationNo) : std::to_string(e.Address);
  if (e.Part) address += Format("-%d", e.Part);
  return address;
}

void PrintTable(const TFieldStructure& results) {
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
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c)
      line += c + 1 < row.size() ? row[c] + std::string(widths[c] - row[c].size() + 2, ' ') : row[c];
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
}

bool WriteProject(const TModels& models, const TFieldStructure& results, std::string project) {
  TDevices devices(models);
  // A search from the command line only reads the devices: no table selection is written to them.
  devices.SetFromSearch(results, true, false);
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  devices.SaveToXml(doc);
  project = WithDefaultExtension(project, ".xml");  // "DIR/" stays a folder, which the save refuses
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
  std::string error;
  if (!AtomicWriteFile(project, out.str(), &error)) {
    std::fprintf(stderr, "vekcfg-cli: the project cannot be written: %s\n", error.c_str());
    return false;
  }
  std::fprintf(stderr, "project with %d devices written to %s\n", devices.Count(), project.c_str());
  return true;
}

int Search(const std::vector<std::string>& args) {
  TSearchParams params;
  TModbusClientParams& ch = params.Channel;
  ch.kind = -1;
  std::string baud, parity, project, firmware;
  int from = -1, to = -1, timeout = -1, readTimeout = 1500;
  bool all = false, quiet = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) Usage(a + " needs a value");
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsageText, stdout);
      std::exit(0);
    } else if (a == "--rtu" || a == "--mbus" || a == "--bacnet" || a == "--tcp") {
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
    } else if (a == "--baud") baud = Lower(value());
    else if (a == "--parity") parity = Lower(value());
    else if (a == "--timeout") timeout = Number(value(), "time-out", 10, 60000);
    else if (a == "--read-timeout") readTimeout = Number(value(), "read time-out", 10, 60000);
    else if (a == "--secondary") ch.secondaryAddressing = true;
    else if (a == "--from") from = Number(value(), "address", 1, 255);
    else if (a == "--to") to = Number(value(), "address", 1, 255);
    else if (a == "--all-addresses") all = true;
    else if (a == "--project") project = value();
    else if (a == "--firmware") firmware = value();
    else if (a == "--quiet") quiet = true;
    else Usage("unknown argument " + a);
  }
  if (ch.kind == -1) Usage("no channel given");
  if (ch.secondaryAddressing && ch.kind != ckMBus) Usage("--secondary is for M-Bus lines (--mbus)");
  if (!project.empty() && ch.kind == ckBacnet) Usage("a project cannot hold a BACnet line; search without --project");
  std::error_code ec;
  if (!firmware.empty() && !std::filesystem::is_directory(firmware, ec)) Usage("no firmware folder " + firmware);

  // The defaults and ranges of the search page.
  const int defaultBaud = ch.kind == ckMBus ? 2400 : ch.kind == ckBacnet ? 9600 : 19200;
  ch.baudRate = baud.empty()                             ? defaultBaud
                : baud == "all" && ch.kind == ckModbusRtu ? -1
                                                          : Number(baud, "baud rate", 300, 115200);
  if (parity.empty()) parity = ch.kind == ckBacnet ? "none" : "even";
  static const char* const kParities[] = {"none", "odd", "even"};
  ch.parity = -2;
  for (int p = 0; p < 3; ++p)
    if (parity == kParities[p]) ch.parity = p;
  if (parity == "all" && ch.kind == ckModbusRtu) ch.parity = -1;
  if (ch.parity == -2) Usage("bad parity: " + parity);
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
  if (from > to || to > maxAddress) Usage(Format("bad address range %d to %d (1 to %d)", from, to, maxAddress));
  if (ch.kind == ckMBus && ch.secondaryAddressing) params.Addresses = {0};
  else
    for (int a = from; a <= to; ++a) params.Addresses.push_back(static_cast<uint8_t>(a));

  TModels models;
  TConfig config;
  std::string error;
  if (!LoadProductData(models, config, error)) {
    std::fprintf(stderr, "vekcfg-cli: the resource library cannot be read: %s\n", error.c_str());
    return kFailure;
  }
  if (!firmware.empty()) {
    config.LoadMachineSettings();  // the package password may be set machine-wide
    models.LoadFirmwarePackages(firmware, config.PackagePassword);
  }

  CatchInterrupts();
  TFieldStructure results;
  TGetFieldStructureData job;
  job.Models = &models;
  TProgress progress(quiet, params.Addresses);
  TModbusClientParams searched = ch;  // the combination being searched
  bool probed = false;                // an address of it was probed (else its channel did not open)
  job.Notify = [&](TGetFieldStructureData& j) {
    if (Interrupted) j.Abort = true;
    switch (j.State) {
      case stWildcard: progress.Status(Format("selecting %08X", j.IdentificationNo)); break;
      case stProbing:
        probed = true;
        if (j.Address != 0) progress.Probing(j.Address);
        break;
      case stIdentified:
      case stNotIdentified:
        progress.Line(j.Address == 0 ? Format("found %08X", j.IdentificationNo) : Format("found at %u", j.Address));
        break;
      default: break;
    }
  };
  TCombinationScan scan(params, results, job);
  scan.Start = [&](const TModbusClientParams& c, TGetFieldStructureData& j) {
    searched = c;
    probed = false;
    progress.Line("searching " + DescribeChannel(c));
    StartSearch(c, j);
  };
  scan.RunToEnd();
  progress.Clear();

  PrintTable(results);
  std::string summary = Format("%d found, %d identified, %d with a firmware upgrade", results.Count,
                               results.IdentifiedCount, results.UpgradableCount);
  if (ch.baudRate == -1 || ch.parity == -1) summary += " at " + DescribeChannel(results.Channel);
  std::fprintf(stderr, "%s\n", summary.c_str());

  if (job.State == stChannelError) {
    std::string where = DescribeChannel(searched);
    if (probed) where += Format(" at address %u", job.Address);
    std::fprintf(stderr, "vekcfg-cli: channel error on %s: %s\n", where.c_str(), ChannelFailure(searched).c_str());
    if (!project.empty()) std::fprintf(stderr, "vekcfg-cli: the search did not end: no project written\n");
    return kChannelError;
  }
  if (Interrupted) {
    std::fprintf(stderr, "vekcfg-cli: search stopped%s\n", project.empty() ? "" : ": no project written");
    return kInterrupted;
  }
  if (!project.empty()) {
    if (results.IdentifiedCount == 0) std::fprintf(stderr, "vekcfg-cli: no device identified: no project written\n");
    else if (!WriteProject(models, results, project)) return kFailure;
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
  if (args[0] == "--version") {
    const std::string self = ProgramFilePath();
    std::printf("vekcfg-cli %s (%s)\n", GetVersionInfoString(self, "FixedProductVersion", 0).c_str(),
                GetVersionInfoString(self, "ProductRevision", 0).c_str());
    return 0;
  }
  if (args[0] == "ports") return Ports();
  if (args[0] == "search") return Search({args.begin() + 1, args.end()});
  Usage("unknown command " + args[0]);
}
