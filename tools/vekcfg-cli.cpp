// SPDX-License-Identifier: GPL-3.0-or-later
// vekcfg-cli: the configurator's device work without a desktop, for installers who script their work.
// Each command lives in its own file (tools/<Name>Command.*); this file only dispatches to them.
// Standard output carries the result alone; progress, summaries and every message go to standard error.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/base/FileUtil.h"
#include "core/base/InputRules.h"
#include "core/base/VersionInfo.h"
#include "core/platform/ComPorts.h"
#include "core/platform/SerialPort.h"
#include "tools/BackupCommand.h"
#include "tools/CliCommon.h"
#include "tools/DiagnoseCommand.h"
#include "tools/HarmoniseCommand.h"
#include "tools/ReadCommand.h"
#include "tools/ReportCommand.h"
#include "tools/SearchCommand.h"
#include "tools/VerifyCommand.h"

namespace {

// One entry of the dispatch table. The first argument must equal Name exactly, and Run receives
// the arguments that follow the command name.
struct TCommand {
  const char* Name;
  const char* Synopsis;  // its line of the usage text
  int (*Run)(const std::vector<std::string>& args);
};

// Declared here so that the table can point to Ports before its definition below.
int Ports(const std::vector<std::string>&);

// The order of this table is the order of the usage lines. Lookup in main walks it and takes the
// first name that matches.
const TCommand kCommands[] = {
    {"ports", "vekcfg-cli ports", Ports},
    {"search", "vekcfg-cli search CHANNEL [ADDRESSES] [--project FILE] [--firmware DIR] [COMMON]", RunSearchCommand},
    {"read", "vekcfg-cli read CHANNEL --unit N [--every SECONDS [--count K]] [COMMON]", RunReadCommand},
    {"report", "vekcfg-cli report --project FILE --out REPORT.xlsx|REPORT.xls [FIELDS] [COMMON]", RunReportCommand},
    {"backup", "vekcfg-cli backup CHANNEL --unit N --out FILE [COMMON]", RunBackupCommand},
    {"diagnose", "vekcfg-cli diagnose CHANNEL [--from A --to B] [COMMON]", RunDiagnoseCommand},
    {"harmonise", "vekcfg-cli harmonise --rtu PORT --baud B --parity P [--timeout MS] [--to B|--all-addresses] [--from A] [--dry-run|--apply] [COMMON]", RunHarmoniseCommand},
    {"verify", "vekcfg-cli verify --project FILE [--backups DIR] [--firmware DIR] [--nominal V/U] [--frequency HZ] [--out FILE.xlsx [SHEET]] [COMMON]", RunVerifyCommand},
    {"restore", "vekcfg-cli restore CHANNEL --unit N|--units A-B --in FILE [--dry-run] [--with-unit-id] [--with-name --project FILE] [COMMON]", RunRestoreCommand},
};

// Follows the synopsis lines in UsageText, and the same text serves for every command's --help.
const char* const kUsageDetails =
    "  vekcfg-cli --version | --help | COMMAND --help\n"
    "Channels:\n"
    "  --rtu PORT [--baud N|all] [--parity none|odd|even|all] [--timeout MS]   Modbus RTU (defaults 19200, even, 500)\n"
    "  --tcp HOST[:PORT] [--read-timeout MS]                                   Modbus TCP gateway (port 502, 1500 ms)\n"
    "  --mbus PORT [--baud N] [--secondary]                                    M-Bus (2400 baud; --secondary: by number)\n"
    "  --bacnet PORT [--baud N] [--parity P] [--timeout MS]                    Modbus RTU on a BACnet MS/TP line\n"
    "                                                                          (defaults 9600, none, 500)\n"
    "  --rtu-tcp HOST:PORT [--baud N] [--timeout MS]     Modbus RTU over TCP: a transparent gateway that passes RTU\n"
    "                                                    frames as they are (--baud: its line's rate, for the timing)\n"
    "  --mbus-tcp HOST:PORT [--baud N] [--secondary]     M-Bus over TCP through a transparent gateway\n"
    "  --rs485 (serial ports) asks the driver to switch the RS-485 direction with RTS; a refusal is said, not fatal.\n"
    "  \"all\" (every combination) is for the search only.\n"
    "Addresses: --from A --to B (default 1 to 15; BACnet 127), or --all-addresses.\n"
    "  Modbus 1-255, M-Bus 1-250, BACnet 1-127.\n"
    "COMMON: [--format table|csv|json] [--quiet]\n"
    "  --format: the result as an aligned table (default), as CSV (RFC 4180, a header row first) or as one JSON\n"
    "  document. --quiet: no progress and no messages but errors.\n"
    "search:\n"
    "  --project FILE writes the project built from the identified devices (not for BACnet lines); it is written\n"
    "  only when the search ended and identified at least one device. The devices themselves are not changed.\n"
    "  --firmware DIR compares the devices' firmware with the packages of that folder.\n"
    "  Ctrl-C stops the search at its next address and prints what was found so far.\n"
    "read:\n"
    "  identifies the device at --unit N, runs the view page's polling and prints its measured values with their\n"
    "  units and validity (an empty value is not valid): a row a value, or with --every one row a pass (the header\n"
    "  once), K passes or until Ctrl-C, which ends after the current pass. The device is only read.\n"
    "report:\n"
    "  writes the project report of a project file (.xls through LibreOffice). FIELDS, as in the report dialog:\n"
    "  --plant, --recipient-company, --recipient-name, --recipient-contact, --recipient-address,\n"
    "  --recipient-country, --editor-company, --editor-name, --editor-contact, --editor-address, --editor-country\n"
    "  (each with a TEXT), --logo FILE.png, --language ID (the report's texts; default English).\n"
    "backup:\n"
    "  writes the settable parameters of the device at --unit N (the configuration page's rows for its model), with\n"
    "  its model, object code, firmware and identifier, as JSON to --out FILE (saved atomically).\n"
    "diagnose:\n"
    "  probes the line (at most 16 addresses of --from/--to) and prints what it found wrong, each with a cause and\n"
    "  a fix: a port that cannot be opened (missing, permission, busy), nothing at all coming back, bytes without a\n"
    "  valid CRC (it tries the other rates), an adapter that echoes, stray bytes; on TCP a gateway that speaks RTU\n"
    "  over TCP or nothing, that accepts one connection only, or answers exception 11 for every unit. Exit 0 when\n"
    "  nothing wrong was found, 1 with findings. Search summaries also name an echoing adapter or stray bytes.\n"
    "harmonise:\n"
    "  searches unit ids 1 to --to (default 15; --all-addresses: 247) at 4800, 9600, 19200 and 38400 baud with every\n"
    "  parity and plans how each device gets --baud and --parity and a unit id no other device has: a device keeps\n"
    "  its unit id when it is free and not below --from, else it gets the lowest free one from --from (default 1) on.\n"
    "  The plan names the devices whose model cannot be moved, with the reason, and the collisions (devices that\n"
    "  answer at one address at once and cannot be told apart). --dry-run (the default) prints the plan; --apply\n"
    "  moves one device at a time with the configuration page's rules and looks for it at its new settings; one\n"
    "  that does not answer there is moved back to its old settings and nothing more is moved (exit 3).\n"
    "  Ctrl-C stops between two devices, never between a device's first write and its commit.\n"
    "restore:\n"
    "  writes a backup to the device at --unit N or to every device at --units A-B with the configuration page's\n"
    "  rules (unlock, up to three attempts, commit); nothing is written when one of them is of another model.\n"
    "  --dry-run lists what differs and writes nothing. The unit id and baud rate are written only with\n"
    "  --with-unit-id (--unit N only); --with-name gives the device of the project --project FILE the backup's name.\n"
    "  Ctrl-C stops between two devices, never between a device's unlock and its commit.\n"
    "verify:\n"
    "  checks every device of the project on the project's line, one row a check grouped by device (pass, warning,\n"
    "  fail, and why): present at its address; model and identifier; firmware against the packages of --firmware DIR;\n"
    "  configuration against its backup in --backups DIR (the files of backup), else against the variables the\n"
    "  project saved; transformer ratios; voltages within 10 % of --nominal (default 230/400), frequency within 1 %\n"
    "  of --frequency (default 50); every phase importing (an exporting phase has its transformer reversed); phase\n"
    "  sequence L1-L2-L3; currents below the transformer's rating and above zero; power factor within 0.5-1.\n"
    "  --out FILE.xlsx writes the Acceptance sheet (date and time, who, every check, the summary); SHEET: --plant,\n"
    "  --editor-company, --editor-name (each with a TEXT). Exit 0 when no check fails, 3 when one does. The\n"
    "  devices are only read.\n"
    "Output: the result on standard output; progress (on a terminal only), summaries and messages on standard error.\n"
    "Exit codes: 0 done (devices found), 1 nothing found, 2 channel error (what was found before is printed),\n"
    "  3 other failure, 64 bad arguments, 130 stopped by Ctrl-C (what was done so far is printed).\n";

// Builds the synopsis lines from the command table, so a new command appears in the usage without
// editing the text.
std::string UsageText() {
  std::string text = "Usage:\n";
  for (const TCommand& c : kCommands) text += std::string("  ") + c.Synopsis + "\n";
  return text + kUsageDetails;
}

// A failure to enumerate counts as a channel error, while an empty list counts as nothing found.
// Each entry is split at its first '=' into a name and a description; an entry without '=' gets an
// empty description, so "COM3=USB Serial" prints the device path of COM3 and then "USB Serial".
int Ports(const std::vector<std::string>&) {
  std::vector<std::string> ports;
  if (!EnumComPorts(ports)) {
    PrintError("this system offers no serial ports");
    return kChannelError;
  }
  EnumComPortLinks(ports);  // the names that survive replugging, after the ports
  // Sorting comes after the links are added, so the links are mixed into the order and not simply
  // left at the end.
  SortComPorts(ports);
  for (const auto& p : ports) {
    const size_t eq = p.find('=');
    const std::string name = p.substr(0, eq), description = eq == std::string::npos ? "" : p.substr(eq + 1);
    std::printf("%-12s %s\n", SerialDevicePath(name).c_str(), description.c_str());
  }
  return ports.empty() ? kNothing : kFound;
}

}  // namespace

// The program name is dropped. With no arguments at all, the usage goes to standard error with the
// bad-arguments code; an explicit --help prints it to standard output and exits 0.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::fputs(UsageText().c_str(), args.empty() ? stderr : stdout);
    return args.empty() ? kUsage : 0;
  }
  if (args[0] == "--version") {
    // Both version strings are read from the program's own file.
    const std::string self = ProgramFilePath();
    std::printf("vekcfg-cli %s (%s)\n", GetVersionInfoString(self, "FixedProductVersion", 0).c_str(),
                GetVersionInfoString(self, "ProductRevision", 0).c_str());
    return 0;
  }
  for (const TCommand& c : kCommands) {
    if (args[0] != c.Name) continue;
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // --help or -h anywhere after the command name prints the whole usage and runs nothing, even
    // when it sits where an option's value would go.
    if (std::find(rest.begin(), rest.end(), "--help") != rest.end() || std::find(rest.begin(), rest.end(), "-h") != rest.end()) {
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    }
    const int code = c.Run(rest);
    // A command says why its arguments are bad; the usage follows.
    if (code == kUsage) std::fputs(UsageText().c_str(), stderr);
    return code;
  }
  // An unknown command is treated as a bad argument, and the usage follows the message on standard
  // error.
  PrintError("unknown command " + args[0]);
  std::fputs(UsageText().c_str(), stderr);
  return kUsage;
}
