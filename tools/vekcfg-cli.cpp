// vekcfg-cli: the search without a desktop, for installers who script their work.
//   vekcfg-cli ports
//   vekcfg-cli search CHANNEL [ADDRESSES] [--project FILE] [--firmware DIR] [--quiet]
// Standard output carries the result table alone; progress, the summary and every message go to standard error.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/Config.h"
#include "core/base/FileUtil.h"
#include "core/base/FmtException.h"
#include "core/base/MiscRout.h"
#include "core/base/VersionInfo.h"
#include "core/comm/ModbusClient.h"
#include "core/platform/SerialPort.h"
#include "core/devices/Devices.h"
#include "core/devices/Models.h"
#include "core/devices/ProductData.h"
#include "core/devices/ProjectFile.h"
#include "core/search/CombinationScan.h"
#include "tools/SearchCommand.h"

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

// Ctrl-C: the handler only raises the flag; the search sees it at its next address and stops. The search
// thread reads the flag, so it is a lock-free atomic (safe in a handler, unlike a plain volatile across threads).
std::atomic<int> Interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free);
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
    std::fprintf(stderr, "vekcfg-cli: the project cannot be written: %s\n", e.what());
    return false;
  }
}

// The search of every combination asked for, with its progress on standard error; Ctrl-C stops it at the next
// address. The result is the program's exit code.
int RunSearch(const TSearchOptions& options) {
  const TSearchParams& params = options.Params;
  const TModbusClientParams& ch = params.Channel;
  TModels models;
  TConfig config;
  std::string error;
  const std::filesystem::path self = ProgramFilePath();
  if (!LoadProductData((self.parent_path() / "VekCfgR.so").string(), config, models, nullptr, &error)) {
    std::fprintf(stderr, "vekcfg-cli: the resource library cannot be read: %s\n", error.c_str());
    return kFailure;
  }
  if (!options.Firmware.empty()) {
    config.LoadMachineSettings();  // the package password may be set machine-wide
    LoadFirmwarePackages(models, config, options.Firmware);
  }

  CatchInterrupts();
  TFieldStructure results;
  TGetFieldStructureData job;
  job.Models = &models;
  TProgress progress(options.Quiet, params.Addresses);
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

  std::fputs(ResultTable(results).c_str(), stdout);
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", ResultSummary(results, ch).c_str());

  if (job.State == stChannelError) {
    std::string where = DescribeChannel(searched);
    if (probed) where += Format(" at address %u", job.Address);
    std::fprintf(stderr, "vekcfg-cli: channel error on %s: %s\n", where.c_str(), ChannelFailure(searched).c_str());
    if (!options.Project.empty()) std::fprintf(stderr, "vekcfg-cli: the search did not end: no project written\n");
    return kChannelError;
  }
  if (Interrupted) {
    std::fprintf(stderr, "vekcfg-cli: search stopped%s\n", options.Project.empty() ? "" : ": no project written");
    return kInterrupted;
  }
  if (!options.Project.empty()) {
    if (results.IdentifiedCount == 0) std::fprintf(stderr, "vekcfg-cli: no device identified: no project written\n");
    else if (!WriteProject(models, results, options.Project)) return kFailure;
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
  if (args[0] == "search") {
    std::string error;
    const std::optional<TSearchOptions> options = ParseSearchArguments({args.begin() + 1, args.end()}, &error);
    if (!options) Usage(error);
    if (options->Help) {
      std::fputs(kUsageText, stdout);
      return 0;
    }
    return RunSearch(*options);
  }
  Usage("unknown command " + args[0]);
}
