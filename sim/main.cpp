// SPDX-License-Identifier: GPL-3.0-or-later
// veksim: simulated Vek devices on simulated lines, for tests, benchmarks, demos and training.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <iostream>
#include <string>

#include "core/base/FileUtil.h"
#include "sim/Simulator.h"

namespace {

// The @PROFILES@ marker is replaced with the profile folder in effect when --help prints this
// text, so an earlier --profiles shows up in it.
const char kHelp[] = R"(Usage: veksim [options] SCENARIO.json

Puts simulated devices on simulated lines and answers as the devices do.
On start it prints one line per line of the scenario, then READY:
  LINE <name> rtu|mbus|bacnet <terminal path>     (open it as a serial port)
  LINE <name> tcp <host>:<port>                   (a Modbus TCP gateway)
  LINE <name> rtu|mbus <host>:<port>              (over_tcp: a transparent gateway carrying the line)
  READY

Options:
  --profiles DIR   device profiles (default: @PROFILES@)
  --timing         every line delivers bytes at its baud rate (11 bits a character)
  --port N         port of the first tcp line (overrides the scenario; 0 = any free port)
  --silent         tcp lines stay silent instead of answering exception 11
  --stats FILE     SIGUSR1 (and the end) also write the request counters to FILE
  --help           this text

Commands on standard input (one per line; answers on standard output):
  stats                  STATS {"devices":[{"line","name","part","unit","object_code","requests",
                         "exceptions","mbus_frames","functions":{"3":n},"reads":{"3:0x5000:10":n},
                         "unlocked":false,"uncommitted":n}]}   unlocked: the next write is open;
                         uncommitted: written registers a power cycle would lose
  reset                  OK, counters back to 0
  power-cycle [NAME]     OK: the device (all without a name) loses what it did not commit
  wiring NAME WIRING     OK: the device is rewired (1n-1E ... 3n-3E) and its connection set to match
  tariff NAME N          OK: the device counts energies and run hours in tariff N (1-4) from now on
  advance SECONDS        OK: simulated time jumps ahead (energies, run hours and demands as after that time)
  break-transfer NAME N [corrupt]
                         OK: the device's boot loader stops answering from firmware block N (counted
                         from 0), or with "corrupt" stores block N damaged so the final check fails;
                         N = -1 mends it
  quit                   ends the simulator
SIGUSR1 prints the STATS line as well; SIGINT and SIGTERM end the simulator.

Scenario (JSON, at most 1 MiB, nested at most 64 deep):
{
  "speed": 1.0,                 simulated seconds per second, above 0 and at most 1000000
                                (energies grow as the powers shown integrate, run hours count)
  "lines": [ {
    "kind": "rtu" | "tcp" | "mbus" | "bacnet",
    "name": "bus1",
    "baud": 19200,              a device answers only an opener at this rate (mbus 2400, bacnet 38400);
                                tcp: the rate of the gateway's serial side, used with timing
    "parity": "none",           recorded only: a pseudo-terminal cannot carry parity
    "link": "/tmp/vek-bus1",    pty lines: also make this symbolic link to the terminal
    "timing": false,            bytes at the line's pace
    "host": "127.0.0.1", "port": 0,   tcp: where to listen (0 = any free port)
    "silent": false,            tcp: no answer instead of exception 11 for a unit id without device
    "modbus_timeout_ms": 60000, mbus: back to M-Bus after this long without Modbus traffic
    "over_tcp": false,          rtu, mbus: a transparent gateway at host:port carries the line's bytes as
                                they are, to one client at a time (others are closed at once); with
                                timing the bytes keep the line's pace
    "max_clients": 0,           tcp: connections served at once (0: 32)
    "echo": false,              the adapter sends every request back before the answer
    "noise": [0],               rtu: stray bytes sent before every answer
    "garble_other_rates": false,  rtu: at another rate than theirs the devices' answers arrive as
                                bytes no CRC holds for (else they stay silent)
    "token": {"masters": [1,2,3], "burst_ms": 3000, "pause_ms": 500, "interval_ms": 10},
                                bacnet: MS/TP token frames in bursts, then a pause; a request that
                                arrives during a burst is lost in the traffic
    "devices": [ {
      "class": 1..16 | "object_code": "0x7000",   one of the two (the class takes its first code)
      "address": 1,             Modbus unit id; on mbus the primary address (0-250); a double meter
                                also answers at address + 1
      "name": "...",            for the control commands (default: code@address)
      "id_code": "0x4A010001",  modern devices
      "firmware": "1.2.3", "boot": "1.0.0", "image_id": 1, "image_info": 0,
      "product": {"name": "TARN3", "suffix": "T3"},   read back as "T3-TARN3"
      "wiring": "3n-3E",        1n-1E 3-1E 3n-1E 3-2E 3-3E 3n-3E
      "load": 1.0,              scales the currents
      "baud": 9600,             this device's own rate (default the line's)
      "identification_no": 12345678, "manufacturer": "ZOK", "medium": 2, "mbus_version": 1,
      "mbus_delay_chars": 0,    mbus: answers this many character times after a prompt device, so
                                the answers of several devices follow one another instead of colliding
      "faults": {"bad_crc": false, "silent": false, "delay_ms": 0, "drop_first": 0,
                                 "no_data": false, "refuse_commit": false, "silent_after_writes": -1,
                                 "keeps_baud": false}
                                no_data: M-Bus link acknowledged, data never sent;
                                refuse_commit: the commit is answered with exception 4, nothing kept;
                                silent_after_writes: n write requests answered, then silence until a power cycle;
                                keeps_baud: a new baud-rate code is stored, but the device stays at its rate
      "faults": {"reversed_ct": [2], "swapped_phases": false, "voltage": 1.0}
                                the installation, measured as physics has it: phase 2's current
                                transformer reversed (P, Q and energies of that phase turn round);
                                L2 and L3 exchanged (the angles give L1-L3-L2); the supply at this
                                share of its usual voltage
      "values": {"*KTA": 40},   setting registers holding other values than the profile's
    } ]
  } ]
}
Every device has the firmware boot loader (vendor function 0x66, see core/firmware/PROTOCOL.md). A legacy
device whose transfer broke waits in its boot loader at address 255, 9600 baud, until a recovery.
Legacy devices need the unlock code in 0x2700 right before each parameter write and keep
parameters over a power cycle only after the commit code in 0x2600 (itself unanswered).
)";

// An installed simulator keeps its profiles in "sim/profiles" beside itself; a built one reads the sources'.
std::string DefaultProfileDir() {
  // The candidate folder is built from the parent of the path ProgramFilePath returns; the
  // build-time VEK_SIM_PROFILE_DIR is the fallback when that folder is absent.
  const std::filesystem::path beside = std::filesystem::path(ProgramFilePath()).parent_path() / "sim" / "profiles";
  // With an error code, a missing or unreadable folder gives false instead of throwing.
  std::error_code ec;
  return std::filesystem::is_directory(beside, ec) ? beside.string() : std::string(VEK_SIM_PROFILE_DIR);
}

// A self-pipe: the handler writes to end 1 and the main loop polls end 0, so signal work runs
// outside the handler. It is created only after READY is printed.
int SignalPipe[2] = {-1, -1};

// Writes one byte holding the signal number and does nothing else, since write is
// async-signal-safe. The main loop tells the signals apart by that byte.
void OnSignal(int signal) {
  const char c = static_cast<char>(signal);
  (void)!::write(SignalPipe[1], &c, 1);
}

// Each answer line is flushed at once, so a reader on a pipe sees it without waiting for the
// buffer to fill.
void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// An empty path means --stats was not given, and nothing is written.
void WriteStatsFile(const std::string& path, const std::string& text) {
  if (path.empty()) return;
  // The temporary file sits beside the target, so the rename stays on one file system and replaces
  // the old file in a single step.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << text << "\n";
  }
  std::rename(temporary.c_str(), path.c_str());  // readers never see half a file
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the simulator
  // The default profile folder is worked out before the arguments are read, so --profiles simply
  // overwrites it.
  std::string scenarioPath, profiles = DefaultProfileDir(), statsFile;
  bool timing = false, silent = false;
  // -1 means --port was not given. 0 is passed on and means any free port.
  int port = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the argument after an option. A missing value exits with code 2, the same code as an
    // unknown argument.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "veksim: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::string help = kHelp;
      // "@PROFILES@" is 10 characters, the length that replace takes out.
      help.replace(help.find("@PROFILES@"), 10, profiles);
      std::fputs(help.c_str(), stdout);
      return 0;
    } else if (a == "--profiles") {
      profiles = next();
    } else if (a == "--timing") {
      timing = true;
    } else if (a == "--silent") {
      silent = true;
    } else if (a == "--port") {
      // atoi gives 0 for a value that is not a number, which then means any free port.
      port = std::atoi(next().c_str());
    } else if (a == "--stats") {
      statsFile = next();
    } else if (!a.empty() && a[0] != '-' && scenarioPath.empty()) {
      scenarioPath = a;
    } else {
      std::fprintf(stderr, "veksim: unknown argument %s (see --help)\n", a.c_str());
      return 2;
    }
  }
  if (scenarioPath.empty()) {
    std::fputs("veksim: no scenario file (see --help)\n", stderr);
    return 2;
  }
  // Declared before the simulator, so it is destroyed after it, because locals are destroyed in
  // reverse order.
  std::unique_ptr<sim::TProfileLibrary> library;  // the devices point into it until the end
  std::unique_ptr<sim::TSimulator> simulator;
  try {
    library = std::make_unique<sim::TProfileLibrary>(profiles);
    sim::TScenario scenario = sim::LoadScenario(sim::LoadJsonFile(scenarioPath), *library);
    // --silent applies to every tcp line, but --port only to the first tcp line in scenario order.
    // Later tcp lines keep their own ports.
    bool firstTcp = true;
    for (sim::TLineConfig& line : scenario.Lines) {
      if (line.Kind != sim::TLineKind::Tcp) continue;
      if (silent) line.Silent = true;
      if (firstTcp && port >= 0) line.Port = port;
      firstTcp = false;
    }
    simulator = std::make_unique<sim::TSimulator>(scenario, timing);
    simulator->Start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veksim: %s\n", e.what());
    return 1;
  }
  // Callers read LINE entries until READY to learn where each line can be reached, for example a
  // pty path or host:port.
  for (const auto& line : simulator->Lines())
    Say("LINE " + line->Config().Name + " " + sim::LineKindName(line->Config().Kind) + " " + line->Endpoint());
  Say("READY");

  if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  // The flags are left at zero (no SA_RESTART), so a signal interrupts poll, which then returns
  // below 0 and the loop polls again.
  struct sigaction action{};
  action.sa_handler = OnSignal;
  // SIGHUP is handled like SIGINT and SIGTERM: any byte other than SIGUSR1 ends the loop.
  for (int s : {SIGUSR1, SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);

  auto stats = [&] {
    const std::string text = simulator->Stats().dump();
    WriteStatsFile(statsFile, text);  // complete before the line announces it
    Say("STATS " + text);
  };
  std::string pending;
  bool input = true, running = true;
  while (running) {
    // A descriptor of -1 is skipped by poll, so once standard input has ended, only signals wake
    // the loop.
    pollfd fds[2] = {{SignalPipe[0], POLLIN, 0}, {input ? STDIN_FILENO : -1, POLLIN, 0}};
    // A timeout of -1 waits without limit. A failure, such as an interruption by a signal, just
    // polls again.
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents & POLLIN) {
      char s = 0;
      // The pipe is non-blocking, so this drains every queued signal byte and stops when read
      // returns -1 on an empty pipe.
      while (::read(SignalPipe[0], &s, 1) == 1) {
        if (s == SIGUSR1)
          stats();
        else
          running = false;
      }
    }
    // POLLHUP is checked as well, so a closed writer is noticed: the read then returns 0 and input
    // is switched off.
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buffer[256];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) {
        input = false;  // no more commands; run until a signal
        continue;
      }
      pending.append(buffer, static_cast<size_t>(n));
      // pending can only pass 4096 bytes when it holds no newline, because every complete line is
      // consumed below. A line longer than that is thrown away, and its tail up to the next
      // newline is then taken as a command of its own.
      if (pending.size() > 4096) pending.clear();
      // Checking running stops at quit, so later commands in the same chunk are not carried out.
      for (size_t end; running && (end = pending.find('\n')) != std::string::npos;) {
        std::string command = pending.substr(0, end);
        pending.erase(0, end + 1);
        // Accepts CRLF line ends from clients that send them.
        if (!command.empty() && command.back() == '\r') command.pop_back();
        if (command == "stats") {
          stats();
        } else if (command == "reset") {
          simulator->ResetStats();
          Say("OK");
        } else if (command == "power-cycle" || command.rfind("power-cycle ", 0) == 0) {
          const std::string name = command.size() > 12 ? command.substr(12) : "";
          Say(simulator->PowerCycle(name) ? "OK" : "ERROR no device " + name);
        } else if (command.rfind("wiring ", 0) == 0) {
          // The name is everything between "wiring " (7 characters) and the last space. For
          // "wiring m1 3n-3E" the space is at 9, the name is "m1" and the wiring is "3n-3E". With
          // no second space, rfind finds index 6, the name is empty and the wiring starts at 7.
          const size_t space = command.rfind(' ');
          const std::string name = command.substr(7, space > 7 ? space - 7 : 0);
          const int code = sim::WiringCode(command.substr(space + 1));
          // An unknown wiring (code 0) is reported before the device name is looked up.
          Say(code == 0 ? "ERROR unknown wiring" : simulator->SetWiring(name, code) ? "OK" : "ERROR no device " + name);
        } else if (command.rfind("tariff ", 0) == 0) {
          const size_t space = command.rfind(' ');
          const std::string name = command.substr(7, space > 7 ? space - 7 : 0);
          // atoi reads the tariff after the last space. A non-number becomes 0, and the reply then
          // names that 0.
          const int tariff = std::atoi(command.c_str() + space + 1);
          Say(simulator->SetTariff(name, tariff) ? "OK" : "ERROR no device " + name + " with tariff " +
                                                              std::to_string(tariff));
        } else if (command.rfind("advance ", 0) == 0) {
          char* rest = nullptr;
          // rest must reach the end of the text, so "advance 60" is accepted but "advance 60s"
          // gets the usage error.
          const double seconds = std::strtod(command.c_str() + 8, &rest);
          Say(rest && *rest == '\0' && simulator->Advance(seconds) ? "OK" : "ERROR usage: advance SECONDS");
        } else if (command.rfind("break-transfer ", 0) == 0) {
          char name[128] = "", mode[16] = "";
          int block = 0;
          // The widths 127 and 15 keep the strings one byte below the buffer sizes, leaving room
          // for the terminator. fields counts the items converted: 2 for "m1 4" and 3 for "m1 4
          // corrupt".
          const int fields = std::sscanf(command.c_str() + 15, "%127s %d %15s", name, &block, mode);
          const bool corrupt = fields == 3 && std::strcmp(mode, "corrupt") == 0;
          // A third word other than "corrupt" is a usage error rather than being ignored.
          if (fields < 2 || (fields == 3 && !corrupt))
            Say("ERROR usage: break-transfer NAME N [corrupt]");
          else
            Say(simulator->BreakTransfer(name, block, corrupt) ? "OK" : "ERROR no device " + std::string(name));
        } else if (command == "quit" || command == "exit") {
          running = false;
        } else if (!command.empty()) {
          // Blank lines get no reply.
          Say("ERROR unknown command " + command);
        }
      }
    }
  }
  // After Stop, the final counters are written to the stats file only. No STATS line is printed.
  simulator->Stop();
  WriteStatsFile(statsFile, simulator->Stats().dump());
  return 0;
}
