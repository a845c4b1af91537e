// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/CliCommon.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "core/base/Config.h"
#include "core/base/FileUtil.h"
#include "core/base/FmtException.h"
#include "core/base/MiscRout.h"
#include "core/base/VersionInfo.h"
#include "core/comm/LineKinds.h"
#include "core/devices/Devices.h"
#include "core/devices/Models.h"
#include "core/devices/ProductData.h"
#include "core/platform/SerialPort.h"
#include "core/platform/TcpStream.h"
#include "core/search/CombinationScan.h"
#include "core/search/Search.h"

namespace {

// Lowercases byte by byte so option values match whatever their case; each byte goes through
// unsigned char because std::tolower with a negative char value is undefined behaviour.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Stores the reason only when the caller passed somewhere to put it, and always yields false so
// that a bool function can end with "return Fail(...)".
bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// The same as Fail for TChannelArguments::Take, which answers with a TTake rather than a bool.
TChannelArguments::TTake Refuse(std::string* error, const std::string& why) {
  Fail(error, why);
  return TChannelArguments::Bad;
}

// Raised by the handler, read by the commands' worker threads too: a lock-free atomic is safe in a handler and,
// unlike a plain volatile, between threads.
std::atomic<int> InterruptFlag{0};
// Compilation stops if the atomic would need a lock, since a handler taking a lock that the
// interrupted thread holds would never return.
static_assert(std::atomic<int>::is_always_lock_free);
// Stores the signal's number, which is never 0, so any delivered SIGINT or SIGTERM makes
// Interrupted() true.
extern "C" void OnInterrupt(int signal) { InterruptFlag = signal; }

}  // namespace

// One pass copies every argument that is not a common option into rest, in order. A repeated
// --format keeps the last value, and --help does not stop the scan. For example, {"--unit", "5",
// "--format", "CSV"} leaves {"--unit", "5"} with Format Csv.
bool TakeCommonOptions(std::vector<std::string>& args, TCommonOptions& common, std::string* error) {
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") common.Help = true;
    else if (a == "--quiet") common.Quiet = true;
    else if (a == "--format") {
      // The value is the next argument whatever it looks like; a trailing --format has none.
      if (i + 1 >= args.size()) return Fail(error, "--format needs a value");
      const std::string f = Lower(args[++i]);
      if (f == "table") common.Format = TOutputFormat::Table;
      else if (f == "csv") common.Format = TOutputFormat::Csv;
      else if (f == "json") common.Format = TOutputFormat::Json;
      else return Fail(error, "bad format: " + args[i] + " (table, csv or json)");
    } else {
      rest.push_back(a);
    }
  }
  // args is replaced only when every value was good; an early failure leaves it untouched.
  args = std::move(rest);
  return true;
}

std::optional<int> NumberArgument(const std::string& text, const char* what, long long lo, long long hi,
                                  std::string* error) {
  long long v;
  // The range is checked in long long before narrowing, so "70000" against 10 to 60000 is refused
  // rather than wrapped. With those bounds, "5" gives "bad time-out: 5 (10 to 60000)".
  if (ParseInt(text, v) && v >= lo && v <= hi) return static_cast<int>(v);
  if (error) *error = Format("bad %s: %s (%lld to %lld)", what, text.c_str(), lo, hi);
  return std::nullopt;
}

// Taken moves i onto the option's value when it has one; NotMine leaves i alone so the caller can
// try its own options; Bad comes with the reason.
TChannelArguments::TTake TChannelArguments::Take(const std::vector<std::string>& args, size_t& i, std::string* error) {
  const std::string& a = args[i];
  if (a == "--secondary" || a == "--rs485") {
    (a == "--secondary" ? Secondary : Channel.Rs485) = true;
    return Taken;
  }
  static const char* const kWithValue[] = {"--rtu",  "--mbus",   "--bacnet",  "--tcp",         "--rtu-tcp",
                                           "--mbus-tcp", "--baud", "--parity", "--timeout", "--read-timeout"};
  if (std::find(std::begin(kWithValue), std::end(kWithValue), a) == std::end(kWithValue)) return NotMine;
  const bool channel = a == "--rtu" || a == "--mbus" || a == "--bacnet" || a == "--tcp" || a == "--rtu-tcp" ||
                       a == "--mbus-tcp";
  // Kind starts at -1, so a second channel option of any kind is refused.
  if (channel && Kind != -1) return Refuse(error, "give one channel");
  if (i + 1 >= args.size()) return Refuse(error, a + " needs a value");
  const std::string& value = args[++i];
  if (channel) {
    // --rtu and --rtu-tcp give Modbus RTU, --tcp gives Modbus TCP, --mbus and --mbus-tcp give
    // M-Bus, and only --bacnet is left for BACnet.
    Kind = a == "--rtu" || a == "--rtu-tcp" ? ckModbusRtu
           : a == "--tcp"                   ? ckModbusTcp
           : a == "--mbus" || a == "--mbus-tcp" ? ckMBus
                                                : ckBacnet;
    Channel.OverTcp = a == "--rtu-tcp" || a == "--mbus-tcp";
    if (Kind == ckModbusTcp || Channel.OverTcp) {
      // A transparent gateway has no standard port: it must be given.
      THostPort hp = ParseHostPort(value, Channel.OverTcp ? 0 : LineKindRules(ckModbusTcp).Port);
      if (!hp.Valid || hp.Port <= 0) return Refuse(error, "bad gateway address: " + value);
      Channel.Host = hp.Host;
      Channel.Port = hp.Port;
    } else {
      // A serial port name is kept as given; it is first opened later.
      Channel.ComPort = value;
    }
  } else if (a == "--baud") {
    // The baud rate and parity stay as lowercase text, because whether "all" is allowed depends on
    // Finish's allowAll and on the channel kind.
    Baud = Lower(value);
  } else if (a == "--parity") {
    Parity = Lower(value);
  } else {
    const bool isTimeout = a == "--timeout";
    // Both time-outs are in milliseconds, from 10 to 60000.
    const std::optional<int> n = NumberArgument(value, isTimeout ? "time-out" : "read time-out", 10, 60000, error);
    if (!n) return Bad;
    (isTimeout ? Timeout : ReadTimeout) = *n;
  }
  return Taken;
}

// Finish is const and may be called again. The checks run in order: a channel must be given,
// --secondary is for M-Bus only, and --rs485 is for serial lines only.
std::optional<TModbusClientParams> TChannelArguments::Finish(bool allowAll, std::string* error) const {
  if (Kind == -1) {
    Fail(error, "no channel given");
    return std::nullopt;
  }
  TModbusClientParams ch = Channel;
  ch.Kind = static_cast<TChannelKind>(Kind);  // one of the four: set from the channel option alone
  ch.SecondaryAddressing = Secondary;
  if (Secondary && ch.Kind != ckMBus) {
    Fail(error, "--secondary is for M-Bus lines (--mbus)");
    return std::nullopt;
  }
  if (ch.Rs485 && (ch.Kind == ckModbusTcp || ch.OverTcp)) {
    Fail(error, "--rs485 is for serial ports");
    return std::nullopt;
  }
  // The defaults of the search page; the command line goes beyond it where the page has a fixed value (the
  // BACnet line's rate and parity). A Modbus TCP channel carries the serial defaults, unused.
  const TLineKindRules& rules = LineKindRules(ch.Kind == ckModbusTcp ? ckModbusRtu : ch.Kind);
  // "all" becomes -1 only for a plain serial RTU line with allowAll. Anywhere else it falls
  // through to the number parse and fails with "bad baud rate: all (300 to 115200)".
  if (Baud.empty()) ch.BaudRate = rules.BaudRate;
  else if (Baud == "all" && allowAll && ch.Kind == ckModbusRtu && !ch.OverTcp) ch.BaudRate = -1;
  else if (auto rate = NumberArgument(Baud, "baud rate", 300, 115200, error)) ch.BaudRate = *rate;
  else return std::nullopt;
  static const char* const kParities[] = {"none", "odd", "even"};
  const std::string parity = !Parity.empty() ? Parity : kParities[rules.Parity];
  // -2 marks a parity that is not recognised, and -1 marks every parity. The line's default parity
  // is an index into kParities; "--parity odd" gives 1.
  ch.Parity = -2;
  for (int p = 0; p < 3; ++p)
    if (parity == kParities[p]) ch.Parity = p;
  if (parity == "all" && allowAll && ch.Kind == ckModbusRtu && !ch.OverTcp) ch.Parity = -1;
  if (ch.Parity == -2) {
    Fail(error, "bad parity: " + parity);
    return std::nullopt;
  }
  // The override runs after validation, so any valid parity given for M-Bus is accepted and then
  // replaced.
  if (ch.Kind == ckMBus) ch.Parity = 2;  // M-Bus frames always carry even parity
  // Given time-outs are at least 10 and unset ones stay -1, so the sign alone tells whether the
  // line's default applies.
  ch.Timeout = Timeout > 0 ? Timeout : rules.Timeout;
  ch.ReadTimeout = ReadTimeout > 0 ? ReadTimeout : rules.ReadTimeout;
  return ch;
}

// Opens the channel once more to find words for a failure the scan reported. A failed open with
// errno 0 is reported as an unknown host. When the gateway opens fine here, the failure is put on
// its closing the connection.
std::string ChannelFailure(const TModbusClientParams& c) {
  if (c.OverTcp) {
    TTcpStream stream;
    if (!stream.Open(c.Host, c.Port, 3000)) return errno ? LastErrorText() : "unknown host " + c.Host;
    return "the gateway closed the connection";
  }
  if (c.Kind == ckModbusTcp) {
    auto client = CreateClient(c);
    if (!client->Open()) return errno ? LastErrorText() : "unknown host " + c.Host;
    return Format("no answer from the gateway within %d ms", c.ReadTimeout);
  }
  // A rate for which BaudConstant gives 0 is reported without opening the port.
  if (BaudConstant(c.BaudRate) == 0) return "unsupported baud rate";
  TSerialPort port;
  std::string text;
  // When the port opens, the earlier failure is put on writing to it.
  if (!port.Open(c.ComPort, c.BaudRate, c.Parity, &text)) return text;
  return "a request could not be written to the port";
}

bool LoadProgramProductData(TConfig& config, TModels& models) {
  std::string error;
  const std::filesystem::path self = ProgramFilePath();
  // The library is looked for next to the executable, whatever the working directory is. The
  // version text is set only when the load succeeds.
  if (LoadProductData((self.parent_path() / "VekCfgR.so").string(), config, models, nullptr, &error)) {
    // The program's version, as the desktop program sets it from its own file (the report names it).
    config.ProductVersionText = GetVersionInfoString(self.string(), "FixedProductVersion", 0);
    return true;
  }
  PrintError("the resource library cannot be read: " + error);
  return false;
}

void CatchInterrupts() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  // Without SA_RESTART, a blocking call interrupted in the main thread may fail with EINTR.
  sa.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the program at once
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// The flag is never cleared, so once a signal has come every later poll sees it.
bool Interrupted() { return InterruptFlag != 0; }

void StartThreadsWithoutInterrupts(const std::function<void()>& start) {
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  // Threads created inside start inherit this mask; the caller's own mask is restored afterwards,
  // so the main thread still takes the signals.
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  start();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// --quiet also hides the status line, not only the messages.
TProgress::TProgress(bool quiet) : Quiet(quiet), Tty(!quiet && isatty(STDERR_FILENO)) {}

void TProgress::Line(const std::string& text) {
  if (Quiet) return;
  // The status line is wiped first so the message does not run on from its text.
  Clear();
  std::fprintf(stderr, "%s\n", text.c_str());
}

void TProgress::Status(const std::string& text) {
  if (!Tty) return;
  // The carriage return goes back to column 0, and padding to 60 covers a longer previous status.
  std::fprintf(stderr, "\r%-60s", text.c_str());
  Shown = true;
}

void TProgress::Clear() {
  // Overwrites the status line with 60 spaces and returns to column 0, ready for the next output.
  if (Shown) std::fprintf(stderr, "\r%60s\r", "");
  Shown = false;
}

void PrintOut(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void PrintError(const std::string& text) { std::fprintf(stderr, "vekcfg-cli: %s\n", text.c_str()); }

std::unique_ptr<TDevices> IdentifyDevices(const TModbusClientParams& channel, const std::vector<uint8_t>& addresses,
                                          TModels& models, TProgress& progress, TFieldStructure& results, int& code) {
  TSearchParams params{channel, addresses};
  TGetFieldStructureData job;
  job.Models = &models;
  // The scan calls Notify as it goes; setting Abort on Ctrl-C ends RunToEnd early. Only the
  // probing state with a nonzero address updates the status line.
  job.Notify = [&](TGetFieldStructureData& j) {
    if (Interrupted()) j.Abort = true;
    if (j.State == stProbing && j.Address != 0) progress.Status(Format("identifying unit %u", j.Address));
  };
  TCombinationScan scan(params, results, job);
  scan.RunToEnd();
  // The status line is cleared before any error message or the caller's output.
  progress.Clear();
  // A channel error is checked before Ctrl-C, so it wins when both happen, giving code 2 rather
  // than 130.
  if (job.State == stChannelError) {
    PrintError("channel error on " + DescribeChannel(channel) + ": " + ChannelFailure(channel));
    code = kChannelError;
    return nullptr;
  }
  if (Interrupted()) {
    code = kInterrupted;
    return nullptr;
  }
  auto devices = std::make_unique<TDevices>(models);
  devices->SetFromSearch(results, true, false);
  // kFound is set even when the search found no device.
  code = kFound;
  return devices;
}
