// SPDX-License-Identifier: GPL-3.0-or-later
// vekcfg-cli as a script uses it: exit codes, the result table on standard output, the messages on standard
// error and the project file it writes; the search runs against veksim.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <regex>

#include "core/base/DeviceConstants.h"
#include "core/base/FmtException.h"
#include "tests/TestUtil.h"
#include "tests/ZipFixture.h"
#include "tests/sim/SimTestUtil.h"
#include "tests/tools/ProgramRun.h"

namespace {

// The pieces of text between separators; a trailing separator ends the last piece.
std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  // Walks the text once, taking each piece up to the next separator; for example
  // Split("a\r\nb\r\n", "\r\n") gives {"a", "b"}, while two separators in a row give an empty
  // piece between them.
  std::vector<std::string> pieces;
  size_t from = 0;
  for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, from)) {
    pieces.push_back(text.substr(from, at - from));
    from = at + separator.size();
  }
  // Only a non-empty remainder becomes a piece, which is why a trailing separator adds nothing.
  if (from < text.size()) pieces.push_back(text.substr(from));
  return pieces;
}

// Counts matches that may overlap, since each search resumes one character after the last match:
// "aaa" holds "aa" twice.
size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs a program of the build (a shell command line the test wrote itself, "VAR=x prog args" allowed) and
// collects both outputs. With interruptAt, Ctrl-C (SIGINT) is sent once the outputs hold that text twice.
TRun Launch(const std::string& command, const std::string& interruptAt = "") {
  // Every program runs from the build directory, so "./vekcfg-cli" resolves there. exec puts the
  // program in the shell's place, so the exit code and any signal belong to the program itself.
  const std::string line = "cd " + std::string(VEK_BIN_DIR) + " && exec " + command;
  if (interruptAt.empty()) return RunProgram(line);
  // The predicate is checked against the outputs gathered so far and counts both streams together.
  // With "found at" it fires once two devices were found; with "\r\n" it fires once a CSV header
  // and one row are out.
  return RunProgram(line, [&](const TRun& run) {
    return Occurrences(run.Err, interruptAt) + Occurrences(run.Out, interruptAt) >= 2;
  });
}

TRun Cli(const std::string& args, const std::string& interruptAt = "") { return Launch("./vekcfg-cli " + args, interruptAt); }

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// A loopback port nobody listens on.
int ClosedPort() {
  // Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads which one
  // it picked.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), len);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  // Closing the socket without listen leaves the port with no listener, so a connect to it is
  // refused.
  close(s);
  return ntohs(a.sin_port);
}

// Python's json module reads a command's JSON output (saved in dir) and prints what the expression makes of it ("d").
TRun PythonJson(const TTempDir& dir, const std::string& json, const std::string& expression) {
  // Both files are overwritten on each call, so one directory serves any number of reads.
  WriteFileText(dir / "out.json", json);
  // The expression becomes the arguments of print, so "a, b" prints both values separated by a
  // space, as in "0 []".
  WriteFileText(dir / "read.py", "import json, sys\nd = json.load(open(sys.argv[1]))\nprint(" + expression + ")\n");
  return Launch(std::string(VEK_PYTHON3) + " " + (dir / "read.py") + " " + (dir / "out.json"));
}

// Port 0 lets the simulator choose its port, which sim.Port("gw") reports. Units 1 and 3 answer; 2
// and 4 stay empty.
const char* const kTwoOnTcp = R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
    {"object_code":"0x7000","address":1,"firmware":"1.2.3"},{"object_code":"0x702C","address":3}]}]})";

}  // namespace

TEST(Cli, SearchPrintsTheTableAndWritesTheProject) {
  TTempDir dir;
  simtest::TSimProcess sim(kTwoOnTcp);
  TRun run = Cli(Format("search --tcp 127.0.0.1:%d --from 1 --to 4 --project %s", sim.Port("gw"), (dir / "site").c_str()));
  EXPECT_EQ(run.Code, 0) << run.Err;
  // rfind with position 0 only matches at the start, so this asserts that the output begins with
  // the header.
  EXPECT_EQ(run.Out.rfind("Address", 0), 0u) << "standard output holds the table alone:\n" << run.Out;
  EXPECT_TRUE(Has(run.Out, "4A01-0001")) << run.Out;
  // Three newlines mean the header and one row for each of the two devices.
  EXPECT_EQ(Occurrences(run.Out, "\n"), 3u) << run.Out;
  EXPECT_TRUE(Has(run.Err, "2 found, 2 identified")) << run.Err;
  EXPECT_TRUE(Has(run.Err, "project with 2 devices written to " + (dir / "site.xml"))) << run.Err;
  const std::string project = ReadFileText(dir / "site.xml");
  EXPECT_TRUE(Has(project, "<protocol>modbus-tcp</protocol>"));
  EXPECT_TRUE(Has(project, "<model>0x702c</model>")) << project;

  // Nobody answers at 5 or 6, which gives exit code 1 while the header is still printed.
  run = Cli(Format("search --tcp 127.0.0.1:%d --from 5 --to 6 --quiet", sim.Port("gw")));
  EXPECT_EQ(run.Code, 1);
  EXPECT_EQ(run.Out, "Address  Model  Name  Identifier  Result  Firmware\n");
  EXPECT_TRUE(Has(run.Err, "0 found"));
}

TEST(Cli, SearchResultsAsCsvAndJson) {
  TTempDir dir;
  simtest::TSimProcess sim(kTwoOnTcp);
  const std::string search = Format("search --tcp 127.0.0.1:%d --from 1 --to 4 --quiet", sim.Port("gw"));
  TRun run = Cli(search + " --format csv");
  EXPECT_EQ(run.Code, 0) << run.Err;
  // CSV rows end in "\r\n", and the first data row is address 1.
  EXPECT_EQ(run.Out.rfind("Address,Model,Name,Identifier,Result,Firmware\r\n1,", 0), 0u) << run.Out;
  // The header plus two device rows.
  EXPECT_EQ(Occurrences(run.Out, "\r\n"), 3u) << run.Out;

  run = Cli(search + " --format json");
  EXPECT_EQ(run.Code, 0) << run.Err;
  // Python reads the JSON document, so it must be a single valid document. Booleans come back as
  // True, and the object codes come back as numbers (0x7000 is 28672, 0x702C is 28716).
  const TRun read = PythonJson(dir, run.Out,
                               "d['found'], d['identified'], [(x['address'], x['part'], x['object_code'], x['identified'], "
                               "x['firmware']) for x in d['devices']], d['devices'][0]['identifier'], d['channel']");
  EXPECT_EQ(read.Code, 0) << read.Err;
  EXPECT_EQ(read.Out, Format("2 2 [(1, 0, 28672, True, '1.2.3'), (3, 0, 28716, True, '1.2.3')] 4A01-0001 Modbus TCP: "
                             "127.0.0.1:%d,1500\n", sim.Port("gw")))
      << run.Out;

  // Nothing found is still one document.
  run = Cli(Format("search --tcp 127.0.0.1:%d --from 5 --to 5 --quiet --format json", sim.Port("gw")));
  // Exit code 1 for nothing found, yet the JSON is still parsed, with found 0 and an empty device
  // list.
  EXPECT_EQ(run.Code, 1);
  EXPECT_EQ(PythonJson(dir, run.Out, "d['found'], d['devices']").Out, "0 []\n") << run.Out;
}

// Progress is for people: on a terminal it is shown (unless --quiet), in a pipe or a log it is not.
TEST(Cli, ProgressOnlyOnATerminal) {
  // The command has no --quiet, so only the presence of a terminal decides whether progress shows.
  simtest::TSimProcess sim(kTwoOnTcp);
  const std::string search = Format("./vekcfg-cli search --tcp 127.0.0.1:%d --from 1 --to 4", sim.Port("gw"));
  struct Case {
    std::string command;
    bool progress;
  } cases[] = {
      {"script -qec '" + search + "' /dev/null", true},  // a terminal for both outputs
      {"script -qec '" + search + " --quiet' /dev/null", false},
      {search, false},
  };
  for (const auto& c : cases) {
    const TRun run = Launch(c.command);
    EXPECT_EQ(run.Code, 0) << c.command << "\n" << run.Err;
    // The progress line is matched word for word, so any change to its wording must be made here
    // too.
    EXPECT_EQ(Has(run.Out + run.Err, "address 2 (2 of 4, 25% done)"), c.progress) << c.command << "\n" << run.Out << run.Err;
    EXPECT_TRUE(Has(run.Out, "4A01-0001")) << run.Out;
  }
}

// Building the project must not write to the devices (their "Modbus table" register among them).
TEST(Cli, ProjectIsBuiltWithoutWritingToTheDevices) {
  TTempDir dir;
  simtest::TSimProcess sim(kTwoOnTcp);
  // Addresses 1 to 3 reach both devices of kTwoOnTcp.
  TRun run = Cli(Format("search --tcp 127.0.0.1:%d --from 1 --to 3 --project %s", sim.Port("gw"), (dir / "p.xml").c_str()));
  ASSERT_EQ(run.Code, 0) << run.Err;
  for (int unit : {1, 3}) {
    // A device that was never asked has no "functions" entry, and the empty-object default lets it
    // pass.
    const nlohmann::json functions = sim.DeviceStats(unit).value("functions", nlohmann::json::object());
    // These are the Modbus write function codes (single coil, single register, multiple coils,
    // multiple registers); none may appear in a device's tally.
    for (const char* write : {"5", "6", "15", "16"}) EXPECT_FALSE(functions.contains(write)) << unit << ": " << functions;
  }
}

TEST(Cli, AProjectIsWrittenOnlyWhenADeviceWasIdentified) {
  TTempDir dir;
  simtest::TSimProcess sim(kTwoOnTcp);
  const std::string site = dir / "site.xml";
  WriteFileText(site, "the project of yesterday");
  // Addresses 5 and 6 hold no device, so nothing is identified.
  TRun run = Cli(Format("search --tcp 127.0.0.1:%d --from 5 --to 6 --project %s", sim.Port("gw"), site.c_str()));
  EXPECT_EQ(run.Code, 1);
  EXPECT_TRUE(Has(run.Err, "no project written")) << run.Err;
  // The old content survives byte for byte: an empty search must not replace it.
  EXPECT_EQ(ReadFileText(site), "the project of yesterday");
  // Exactly one entry in the directory, so no temporary file was created and then abandoned beside
  // the project.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1) << "no file left beside it";
}

TEST(Cli, AChannelErrorPrintsWhatWasFoundBefore) {
  TTempDir dir;
  // The gateway is scenario-marked "silent". The expectations below rely on units 1 and 2
  // answering and on address 3 bringing the channel error.
  simtest::TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"silent":true,"devices":[
    {"object_code":"0x7000","address":1},{"object_code":"0x702C","address":2}]}]})");
  const std::string site = dir / "site.xml";
  WriteFileText(site, "kept");
  TRun run = Cli(Format("search --tcp 127.0.0.1:%d --from 1 --to 5 --read-timeout 300 --project %s", sim.Port("gw"),
                        site.c_str()));
  EXPECT_EQ(run.Code, 2) << run.Err;
  EXPECT_TRUE(Has(run.Out, "4A01-0001")) << run.Out;
  // The newline and the padded address column pin the row for address 2 to the start of its line.
  EXPECT_TRUE(Has(run.Out, "\n2        Tarn R6X L")) << run.Out;
  EXPECT_TRUE(Has(run.Err, "2 found, 2 identified")) << run.Err;
  EXPECT_TRUE(Has(run.Err, Format("channel error on Modbus TCP: 127.0.0.1:%d", sim.Port("gw")))) << run.Err;
  EXPECT_TRUE(Has(run.Err, " at address 3: no answer from the gateway within 300 ms")) << run.Err;
  EXPECT_EQ(ReadFileText(site), "kept");
}

TEST(Cli, CtrlCPrintsWhatWasFoundSoFar) {
  simtest::TSimProcess sim(R"({"lines":[{"kind":"rtu","name":"bus","devices":[
    {"object_code":"0x7000","address":1},{"object_code":"0x702C","address":2}]}]})");
  // The interrupt fires once "found at" has appeared twice, that is, after both devices answered
  // but before the full address range is done.
  TRun run = Cli("search --rtu " + sim.Endpoint("bus") + " --all-addresses --timeout 200", "found at");
  // 130 is the shell convention for death by SIGINT: 128 plus signal 2.
  EXPECT_EQ(run.Code, 130) << run.Err;
  EXPECT_TRUE(Has(run.Out, "4A01-0001")) << run.Out;
  EXPECT_TRUE(Has(run.Out, "\n2        Tarn R6X L")) << run.Out;
  EXPECT_TRUE(Has(run.Err, "2 found, 2 identified")) << run.Err;
  EXPECT_TRUE(Has(run.Err, "search stopped")) << run.Err;
}

TEST(Cli, ChannelErrorsSayWhyInTheSystemsWords) {
  simtest::TSimProcess sim(R"({"lines":[{"kind":"rtu","name":"bus","devices":[]}]})");
  const std::string pty = sim.Endpoint("bus");
  struct Case {
    std::string args, text;
  } cases[] = {
      {"--rtu /nonexistent/port", "/nonexistent/port,19200,e,8,1,500: No such file or directory"},
      {"--rtu /nonexistent/port --baud all", "/nonexistent/port,4800,e,8,1,500: No such file or directory"},
      {Format("--tcp 127.0.0.1:%d", ClosedPort()), "Connection refused"},
      {"--rtu " + pty + " --baud 1234", "unsupported baud rate"},
      {"--mbus " + pty + " --baud 1234", "unsupported baud rate"},
  };
  for (const auto& c : cases) {
    TRun run = Cli("search --quiet " + c.args);
    EXPECT_EQ(run.Code, 2) << c.args;
    EXPECT_TRUE(Has(run.Err, c.text)) << c.args << "\n" << run.Err;
    EXPECT_FALSE(Has(run.Err, "4294967295")) << run.Err;
    // Even a failed channel leaves the table header on standard output, so scripts always get a
    // table.
    EXPECT_EQ(run.Out.rfind("Address", 0), 0u) << run.Out;
  }
  // A port another program holds.
  const int held = open(pty.c_str(), O_RDWR | O_NOCTTY);
  // Non-blocking, so the test fails at once instead of hanging if the lock cannot be taken.
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  TRun run = Cli("search --quiet --rtu " + pty);
  // The lock is released only after the run, so the CLI saw the port held for its whole attempt.
  close(held);
  EXPECT_EQ(run.Code, 2);
  EXPECT_TRUE(Has(run.Err, "Device or resource busy")) << run.Err;
}

TEST(Cli, AllBaudRatesSayWhichAnswered) {
  simtest::TSimProcess sim(R"({"lines":[{"kind":"rtu","name":"bus","baud":9600,"devices":[
    {"object_code":"0x7000","address":1}]}]})");
  // A window of a second: what is tested is which pair answered, and a loaded machine may hold the simulator up for
  // longer than a narrow window (the pairs before 9600 baud stay silent whatever the window).
  TRun run = Cli("search --rtu " + sim.Endpoint("bus") + " --baud all --parity all --to 1 --timeout 1000");
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_TRUE(Has(run.Out, "4A01-0001")) << run.Out;
  // The summary names the one pair that answered: 9600 baud, parity n.
  EXPECT_TRUE(Has(run.Err, "1 found, 1 identified, 0 with a firmware upgrade at Modbus RTU: " + sim.Endpoint("bus") +
                               ",9600,n,8,1,1000"))
      << run.Err;
}

TEST(Cli, MBusRowsShowTheMeterNumber) {
  // 600 baud: answer windows of 737 ms instead of 2400 baud's 221 ms, which a loaded machine may make the simulator
  // miss; what is tested is the rows, not the windows.
  simtest::TSimProcess sim(R"({"lines":[{"kind":"mbus","name":"m","baud":600,"devices":[
    {"class":1,"address":7,"identification_no":12345678}]}]})");
  // Primary addressing at 7 only; the row shows the meter's identification number.
  TRun run = Cli("search --mbus " + sim.Endpoint("m") + " --baud 600 --from 7 --to 7");
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_TRUE(Has(run.Out, "12345678")) << run.Out;
  EXPECT_TRUE(Has(run.Err, "found at 7")) << run.Err;
  run = Cli("search --mbus " + sim.Endpoint("m") + " --baud 600 --secondary");
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_TRUE(Has(run.Out, "12345678")) << run.Out;
  EXPECT_TRUE(Has(run.Err, "found 12345678")) << run.Err;
  EXPECT_FALSE(Has(run.Err, "found at 0")) << run.Err;
}

TEST(Cli, BacnetDefaultsAreThoseOfTheSearchPage) {
  simtest::TSimProcess sim(R"({"lines":[{"kind":"bacnet","name":"b","baud":9600,"token":{"burst_ms":0},"devices":[
    {"object_code":"0x7000","address":127}]}]})");
  // No settings are given, so the channel runs entirely on the CLI's defaults for BACnet.
  TRun run = Cli("search --bacnet " + sim.Endpoint("b"));
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_TRUE(Has(run.Err, "searching Modbus RTU over BACnet")) << run.Err;
  EXPECT_TRUE(Has(run.Err, ",9600,n,")) << run.Err;
  // Address 127 is the top of the BACnet range; --to 128 is refused with exit code 64 in
  // ArgumentsAndTheirExitCodes.
  EXPECT_TRUE(Has(run.Out, "\n127 ")) << run.Out;
}

TEST(Cli, FirmwarePackagesOpenWithTheMachineWidePassword) {
  TTempDir dir;
  const std::string xml =
      "<?xml version=\"1.0\"?><FWZ><FWR_packet>020000</FWR_packet><HW ID=\"0x7000\"><FW ID=\"11\"><FW_VER>020000"
      "</FW_VER><NAME>t.mot</NAME></FW></HW></FWZ>";
  // Both entries of the package are encrypted with the same password that the configuration file
  // supplies.
  ASSERT_TRUE(MakeZip(dir / "fw/tarn.fwz", {{"fwz.xml", xml, "S3cret"}, {"t.mot", "image", "S3cret"}}));
  // The configuration is found through XDG_CONFIG_DIRS below, under Vek/VekCfg.conf.
  WriteFileText(dir / "etc/Vek/VekCfg.conf", "PackagePassword=S3cret\n");
  simtest::TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
    {"object_code":"0x7000","address":1,"firmware":"1.2.3","image_id":17}]}]})");
  const std::string search = Format("./vekcfg-cli search --tcp 127.0.0.1:%d --to 1 --firmware %s", sim.Port("gw"),
                                    (dir / "fw").c_str());
  // env sets the variable only for this run, so the test process's own environment is untouched.
  TRun run = Launch("env XDG_CONFIG_DIRS=" + (dir / "etc") + " " + search);
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_TRUE(Has(run.Out, "1.2.3 (newer: 2.0.0)")) << run.Out;
  // A configuration directory that does not exist gives no password, so the package cannot be
  // opened and the row says "(no package)".
  run = Launch("env XDG_CONFIG_DIRS=" + (dir / "none") + " " + search);
  EXPECT_TRUE(Has(run.Out, "1.2.3 (no package)")) << run.Out;
}

TEST(Cli, ArgumentsAndTheirExitCodes) {
  struct Case {
    std::string args;
    int code;
  } cases[] = {
      {"", 64},
      {"search", 64},
      {"search --tcp :502", 64},
      {"search --rtu /dev/ttyUSB0 --parity space", 64},
      {"search --rtu /dev/ttyUSB0 --from 9 --to 3", 64},
      {"search --rtu /dev/ttyUSB0 --from 0", 64},
      {"search --rtu /dev/ttyUSB0 --to 256", 64},
      {"search --mbus /dev/ttyUSB0 --to 251", 64},
      {"search --bacnet /dev/ttyUSB0 --to 128", 64},
      {"search --bacnet /dev/ttyUSB0 --project x.xml", 64},
      {"search --rtu /dev/ttyUSB0 --secondary", 64},
      {"search --rtu /dev/ttyUSB0 --firmware /nonexistent/folder", 64},
      {"frobnicate", 64},
      {"search --rtu /nonexistent/port --quiet", 2},
      {"search --rtu /nonexistent/port --quiet --parity EVEN --to 255", 2},
      {"search --mbus /nonexistent/port --quiet --to 250", 2},
      {"search --rtu /dev/ttyUSB0 --format xml", 64},
      {"read --rtu /dev/ttyUSB0", 64},
      {"read --rtu /dev/ttyUSB0 --unit 0", 64},
      {"read --mbus /dev/ttyUSB0 --unit 251", 64},
      {"read --rtu /dev/ttyUSB0 --unit 1 --count 3", 64},
      {"read --rtu /dev/ttyUSB0 --unit 1 --baud all", 64},
      {"read --rtu /nonexistent/port --unit 1 --quiet", 2},
      {"read --help", 0},
      {"search --help", 0},
      {"--help", 0},
  };
  // Runs of this kind are quick: the usage errors fail in parsing, and the nonexistent port fails
  // on open with 2. The ranges show the limits: --to 255 is accepted for Modbus RTU and 256 is
  // not, 250 is accepted for M-Bus and 251 is not. Parity EVEN in capitals is accepted.
  for (const auto& c : cases) EXPECT_EQ(Cli(c.args).Code, c.code) << c.args;
  TRun run = Cli("search --help");
  EXPECT_TRUE(Has(run.Out, "vekcfg-cli search CHANNEL")) << run.Out;
  run = Cli("--version");
  EXPECT_EQ(run.Code, 0);
  // Only the major version is fixed, so later releases keep passing.
  EXPECT_EQ(run.Out.rfind("vekcfg-cli 1.", 0), 0u) << run.Out;
}

// A 4 x 2 PNG picture (its header is what the report reads; the rest goes into the workbook as it is).
std::string MakePngForTest() {
  static const unsigned char kPng[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
      0x04, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xF0, 0xCA, 0xEA, 0x34, 0x00, 0x00, 0x00, 0x0B, 0x49,
      0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x60, 0xC0, 0x05, 0x00, 0x00, 0x1A, 0x00, 0x01, 0xBC, 0x3C, 0xE0, 0x41, 0x00,
      0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  // The explicit length keeps the zero bytes inside the picture, which a C string would cut short.
  return std::string(reinterpret_cast<const char*>(kPng), sizeof kPng);
}

// Simulated time almost stands still, so that the registers read afterwards hold what the command read.
const char* const kStillOnTcp = R"({"speed":1e-6,"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
    {"object_code":"0x7000","address":1,"wiring":"3-2E"},{"object_code":"0x702C","address":3}]}]})";

// The value of a register pair (high word first) as mbpoll reads it from the simulator.
double RegisterPair(simtest::TSimProcess& sim, int unit, const char* type, int reference) {
  std::string out;
  // The mbpoll options ask once for two registers of the given type, counting references from 0 at
  // the given unit.
  EXPECT_EQ(simtest::RunMbpoll({"-m", "tcp", "-p", std::to_string(sim.Port("gw")), "-0", "-1", "-o", "3", "-a",
                                std::to_string(unit), "-r", std::to_string(reference), "-t", type, "-c", "2", "127.0.0.1"},
                               out),
            0)
      << out;
  const std::vector<long> v = simtest::MbpollValues(out);
  // The high word is shifted above the low one: {1, 2} becomes 65538. Anything other than two
  // values returns -1, which the later EXPECT_GT checks reject.
  return v.size() == 2 ? static_cast<double>(v[0] << 16 | v[1]) : -1;
}

TEST(Cli, ReadPrintsTheScaledRegistersWithUnitsAndValidity) {
  simtest::TSimProcess sim(kStillOnTcp);
  struct Case {
    int unit;
    const char* name;
    const char* type;  // mbpoll: 3 input, 4 holding registers
    int reference, decimals;
    const char* measure;
    bool valid;
  } cases[] = {
      // modern: input registers; with two measuring elements the phase voltages are not measured
      {1, "I1", "3", 0x5000, 3, "A", true},
      {1, "U12", "3", 0x5023, 1, "V", true},
      {1, "V1", "3", 0x501D, 1, "V", false},
      // legacy: holding registers
      {3, "V1", "4", 0x1000, 1, "V", true},
      {3, "I2", "4", 0x1008, 3, "A", true},
      {3, "U31", "4", 0x1012, 1, "V", true},
  };
  // Each unit is read exactly once through the CLI, and every case below looks inside that single
  // JSON answer.
  std::map<int, nlohmann::json> reads;
  for (int unit : {1, 3}) {
    TRun run = Cli(Format("read --tcp 127.0.0.1:%d --unit %d --format json --quiet", sim.Port("gw"), unit));
    ASSERT_EQ(run.Code, 0) << run.Err;
    reads[unit] = nlohmann::json::parse(run.Out);
    EXPECT_EQ(reads[unit]["device"]["address"], unit);
    // Without --every the read makes a single pass.
    EXPECT_EQ(reads[unit]["passes"].size(), 1u);
  }
  EXPECT_EQ(reads[1]["device"]["model"], "Tarn 3F80");
  EXPECT_EQ(reads[3]["device"]["model"], "Tarn R6X L");
  for (const auto& c : cases) {
    nlohmann::json found;
    for (const auto& v : reads[c.unit]["passes"][0]["values"])
      if (v["name"] == c.name) found = v;
    ASSERT_TRUE(found.is_object()) << c.unit << " " << c.name;
    EXPECT_EQ(found["unit"], c.measure) << c.name;
    EXPECT_EQ(found["valid"], c.valid) << c.unit << " " << c.name;
    // An unmeasured value is marked invalid and carries null rather than a number.
    if (!c.valid) {
      EXPECT_TRUE(found["value"].is_null()) << found;
      continue;
    }
    const double scale = std::pow(10.0, c.decimals);
    // The raw pair is divided by 1000 and rounded to the printed decimals. For example 230456 with
    // 1 decimal gives round(2304.56) / 10 = 230.5.
    const double expected = std::round(RegisterPair(sim, c.unit, c.type, c.reference) * 0.001 * scale) / scale;
    ASSERT_TRUE(found["value"].is_number()) << found;
    // The tolerance is half of the last printed digit, so a change of one unit in the register
    // between the two reads still passes.
    EXPECT_NEAR(found["value"].get<double>(), expected, 0.5 / scale) << c.unit << " " << c.name;
    // A zero or -1 register would make the comparison trivial, so a real positive value is
    // required.
    EXPECT_GT(expected, 0) << c.unit << " " << c.name;
  }
  // The device is only read.
  for (int unit : {1, 3}) {
    const nlohmann::json functions = sim.DeviceStats(unit).value("functions", nlohmann::json::object());
    for (const char* write : {"5", "6", "15", "16"}) EXPECT_FALSE(functions.contains(write)) << unit << ": " << functions;
  }
}

// A pulse counter module: each counter in the unit its settings give (the count times the weight), or a plain count
// of pulses; the settings themselves are not measurements. The view page shows the same numbers.
TEST(Cli, ReadShowsPulseCountersInTheirUnits) {
  simtest::TSimProcess sim(R"({"speed":1e-6,"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
    {"object_code":"0x711A","address":8}]}]})");
  const int port = sim.Port("gw");
  // A legacy device takes a parameter right after the unlock code.
  auto write = [&](uint16_t reg, uint32_t value) {
    simtest::TcpTransact(port, 8, simtest::WritePdu(0x2700, {kWriteUnlockCode}));
    const simtest::Bytes a = simtest::TcpTransact(
        port, 8, simtest::WritePdu(reg, {static_cast<uint16_t>(value >> 16), static_cast<uint16_t>(value)}));
    // In a Modbus TCP answer, byte 7 is the function code after the 7-byte MBAP header. 16 means
    // the write was accepted, while an exception answer carries a different code.
    return a.size() >= 8 && a[7] == 16;
  };
  ASSERT_TRUE(write(0x1030, 3));  // Weight 1: 1 kWh a pulse
  ASSERT_TRUE(write(0x101A, 0));  // Unit 2: pulses
  ASSERT_TRUE(write(0x101C, 4));  // Unit 3: m³
  ASSERT_TRUE(write(0x1034, 1));  // Weight 3: 0.01 m³ a pulse
  // The counts are taken after the settings are written and before the CLI reads; with time almost
  // stopped they stay put.
  const double counts[] = {RegisterPair(sim, 8, "4", 0x1000), RegisterPair(sim, 8, "4", 0x1002),
                           RegisterPair(sim, 8, "4", 0x1004)};
  TRun run = Cli(Format("read --tcp 127.0.0.1:%d --unit 8 --format json --quiet", port));
  ASSERT_EQ(run.Code, 0) << run.Err;
  const nlohmann::json read = nlohmann::json::parse(run.Out);
  std::map<std::string, nlohmann::json> values;
  for (const auto& v : read["passes"][0]["values"]) values[v["name"].get<std::string>()] = v;
  // Exactly twelve values: one per counter, with none of the settings that share the device.
  EXPECT_EQ(values.size(), 12u) << "the twelve counters, none of their settings: " << run.Out;
  for (int n = 1; n <= 12; ++n) {
    EXPECT_TRUE(values.count(Format("Counter %d", n))) << n;
    for (const char* setting : {"Unit %d", "Weight %d", "Off time %d", "KTA %d", "KTV %d"})
      EXPECT_FALSE(values.count(Format(setting, n))) << Format(setting, n);
  }
  struct Case {
    const char* name;
    const char* unit;
    double value;
  } cases[] = {{"Counter 1", "kWh", counts[0]}, {"Counter 2", "pulses", counts[1]}, {"Counter 3", "m³", counts[2] * 0.01}};
  for (const auto& c : cases) {
    const nlohmann::json& v = values[c.name];
    EXPECT_EQ(v["unit"], c.unit) << v;
    EXPECT_EQ(v["valid"], true) << v;
    ASSERT_TRUE(v["value"].is_number()) << v;
    // The tolerance of 0.005 is half of the 0.01 m³ step.
    EXPECT_NEAR(v["value"].get<double>(), c.value, 0.005) << v;
  }
  EXPECT_GT(counts[0], 0);
}

TEST(Cli, ReadAsTableAndAsJsonForPython) {
  TTempDir dir;
  simtest::TSimProcess sim(kStillOnTcp);
  TRun run = Cli(Format("read --tcp 127.0.0.1:%d --unit 3", sim.Port("gw")));
  EXPECT_EQ(run.Code, 0) << run.Err;
  // The table begins with its "Name" column header, and each value is one line, like "V1".
  EXPECT_EQ(run.Out.rfind("Name ", 0), 0u) << run.Out;
  EXPECT_TRUE(Has(run.Out, "\nV1 ")) << run.Out;
  // The address the device was read at appears on standard error, never in the table.
  EXPECT_TRUE(Has(run.Err, "at 3")) << run.Err;

  run = Cli(Format("read --tcp 127.0.0.1:%d --unit 1 --format json", sim.Port("gw")));
  EXPECT_EQ(run.Code, 0) << run.Err;
  const TRun read = PythonJson(dir, run.Out,
                               "d['device']['address'], d['device']['model'], len(d['passes']), "
                               "[(type(v['value']).__name__, v['unit'], v['valid']) for v in d['passes'][0]['values'] "
                               "if v['name'] in ('I1', 'V1')]");
  EXPECT_EQ(read.Code, 0) << read.Err;
  // Python sees I1 as a float and the unmeasured V1 as None, which is JSON null.
  EXPECT_EQ(read.Out, "1 Tarn 3F80 1 [('float', 'A', True), ('NoneType', 'V', False)]\n") << run.Out;

  // Nobody at the address: the search's "nothing found".
  run = Cli(Format("read --tcp 127.0.0.1:%d --unit 9 --read-timeout 300", sim.Port("gw")));
  EXPECT_EQ(run.Code, 1) << run.Err;
  EXPECT_TRUE(Has(run.Err, "no device answers at 9")) << run.Err;
  // In table form nothing at all is printed to standard output; the message is on standard error
  // only.
  EXPECT_EQ(run.Out, "");
  run = Cli(Format("read --tcp 127.0.0.1:%d --unit 9 --read-timeout 300 --format json", sim.Port("gw")));
  EXPECT_EQ(run.Code, 1) << run.Err;
  // JSON still gives one document, with a null device and no passes.
  EXPECT_EQ(PythonJson(dir, run.Out, "d['device'], d['passes']").Out, "None []\n") << run.Out;
}

TEST(Cli, ReadEveryPeriodGivesAHeaderAndARowAPass) {
  simtest::TSimProcess sim(kStillOnTcp);
  TRun run = Cli(Format("read --tcp 127.0.0.1:%d --unit 1 --every 1 --count 3 --format csv", sim.Port("gw")));
  EXPECT_EQ(run.Code, 0) << run.Err;
  const std::vector<std::string> lines = Split(run.Out, "\r\n");
  // Split drops the trailing empty piece, so 4 means the header and one row for each of the three
  // passes.
  ASSERT_EQ(lines.size(), 4u) << run.Out;
  EXPECT_EQ(lines[0].rfind("Time,I1 [A],I2 [A],I3 [A],V1 [V],", 0), 0u) << lines[0];
  for (size_t i = 1; i < lines.size(); ++i) {
    // Every row has as many fields as the header, so the columns line up in a spreadsheet.
    EXPECT_EQ(Occurrences(lines[i], ","), Occurrences(lines[0], ",")) << lines[i];
    // Rows begin with the time, which starts with a digit.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(lines[i][0]))) << lines[i];
  }

  run = Cli(Format("read --tcp 127.0.0.1:%d --unit 1 --every 1 --count 2 --quiet", sim.Port("gw")));
  EXPECT_EQ(run.Code, 0) << run.Err;
  // The header plus two rows; the plain table ends each line with "\n" only.
  EXPECT_EQ(Occurrences(run.Out, "\n"), 3u) << run.Out;
  EXPECT_EQ(run.Out.rfind("Time ", 0), 0u) << run.Out;
}

TEST(Cli, CtrlCEndsAReadAfterAWholeRowAndFreesThePort) {
  simtest::TSimProcess sim(R"({"speed":1e-6,"lines":[{"kind":"rtu","name":"bus","devices":[
    {"object_code":"0x7000","address":1}]}]})");
  const std::string read = "read --rtu " + sim.Endpoint("bus") + " --unit 1 --format csv";
  // The interrupt fires when "\r\n" has appeared twice, that is, after the header and the first
  // row.
  TRun run = Cli(read + " --every 1", "\r\n");
  EXPECT_EQ(run.Code, 130) << run.Err;
  EXPECT_TRUE(Has(run.Err, "read stopped after")) << run.Err;
  const std::vector<std::string> lines = Split(run.Out, "\r\n");
  ASSERT_GE(lines.size(), 2u) << run.Out;
  // A final "\r\n" shows the read stopped between rows, not in the middle of one.
  EXPECT_EQ(run.Out.substr(run.Out.size() - 2), "\r\n") << "whole rows only";
  for (const auto& line : lines) EXPECT_EQ(Occurrences(line, ","), Occurrences(lines[0], ",")) << line;
  // The port was given back: another run opens it.
  run = Cli(read + " --quiet");
  EXPECT_EQ(run.Code, 0) << run.Err;
}

// openpyxl reads a report: the named cells it prints, then the device rows (name, address) and the pictures.
const char* const kReadReport = R"py(import sys, zipfile
from openpyxl import load_workbook
from openpyxl.utils.cell import range_boundaries
wb = load_workbook(sys.argv[1])
ws = wb.active
names = {}
for dn in wb.defined_names.definedName:
    if not dn.name.startswith("_xlnm"):
        (sheet, ref), = list(dn.destinations)
        names[dn.name] = range_boundaries(ref.replace("$", ""))
cell = lambda name, down=0: ws.cell(row=names[name][1] + down, column=names[name][0]).value
print(cell("PlantName"), "|", cell("RecipientCompany"), "|", cell("EditorName"), "|", cell("SoftwareId")[:29])
for i in range(int(sys.argv[2]) + 1):
    print(cell("DeviceName1", i), cell("DeviceAddress1", i))
with zipfile.ZipFile(sys.argv[1]) as z:
    print(len([n for n in z.namelist() if n.startswith("xl/media/")]), "picture(s)")
)py";

// A project of the two devices of kTwoOnTcp, made by the search.
std::string SearchedProject(const TTempDir& dir) {
  simtest::TSimProcess sim(kTwoOnTcp);
  // --to 3 covers both devices of kTwoOnTcp, and "site" is written as site.xml. The simulator
  // stops on return, but the file remains.
  const TRun run = Cli(Format("search --tcp 127.0.0.1:%d --to 3 --quiet --project %s", sim.Port("gw"), (dir / "site").c_str()));
  EXPECT_EQ(run.Code, 0) << run.Err;
  return dir / "site.xml";
}

TEST(CliReport, WrittenFromAProjectFileAndReadBackWithOpenpyxl) {
  TTempDir dir;
  const std::string project = SearchedProject(dir);
  WriteFileText(dir / "logo.png", MakePngForTest());
  // The single quotes pass the comma and the double quotes through the shell unchanged, so the
  // cell must keep them.
  TRun run = Cli("report --project " + project + " --out " + (dir / "r") +
                 " --plant 'Plant North' --recipient-company 'Rossi, \"Impianti\"' --editor-name Eva --logo " +
                 (dir / "logo.png") + " --format json");
  ASSERT_EQ(run.Code, 0) << run.Err;
  const nlohmann::json result = nlohmann::json::parse(run.Out);
  EXPECT_EQ(result["report"], dir / "r.xlsx") << "no extension: a workbook, as in the dialog";
  EXPECT_EQ(result["devices"], 2);
  WriteFileText(dir / "read.py", kReadReport);
  // Passing 2 as the device count makes the script read three rows, one past the last device.
  run = Launch(std::string(VEK_PYTHON3) + " " + (dir / "read.py") + " " + (dir / "r.xlsx") + " 2");
  EXPECT_EQ(run.Code, 0) << run.Err;
  // SoftwareId is cut to 29 characters, so only "Version 1." is fixed. "None None" is the empty
  // row after the two devices, and the logo is the workbook's single picture.
  EXPECT_EQ(run.Out, "Plant North | Rossi, \"Impianti\" | Eva | Vek configurator - Version 1.\nDevice #1 1\nDevice #3 3\nNone None\n1 picture(s)\n") << run.Out;

  struct Case {
    std::string args, error;
    int code;
  } cases[] = {
      {"--out x.xlsx", "--project is needed", 64},
      {"--project " + project, "--out is needed", 64},
      {"--project " + project + " --out x.xlsx --colour red", "unknown argument --colour", 64},
      {"--project " + (dir / "none.xml") + " --out " + (dir / "x.xlsx"), "none.xml", 3},
      {"--project " + project + " --out " + (dir / "x.xlsx") + " --logo " + project, "the logo is not a PNG picture", 3},
      {"--project " + project + " --out " + (dir / "no/such/folder/x.xlsx"), "the report cannot be written", 3},
  };
  for (const auto& c : cases) {
    run = Cli("report " + c.args);
    EXPECT_EQ(run.Code, c.code) << c.args;
    EXPECT_TRUE(Has(run.Err, c.error)) << c.args << "\n" << run.Err;
  }
  // None of the failing runs left a workbook behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "x.xlsx"));
}

TEST(CliReport, XlsThroughLibreOffice) {
  // command -v fails when soffice is not on PATH, and the test is then skipped rather than failed.
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice is not installed";
  TTempDir dir;
  const std::string project = SearchedProject(dir);
  TRun run = Cli("report --project " + project + " --out " + (dir / "r.xls") + " --plant North --quiet");
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(ReadFileText(dir / "r.xls").substr(0, 4), "\xD0\xCF\x11\xE0") << "an Excel 97-2003 workbook";
  EXPECT_EQ(run.Out.rfind("Report ", 0), 0u) << run.Out;
  // The result row names the file, then two spaces, then the device count.
  EXPECT_TRUE(Has(run.Out, "\n" + (dir / "r.xls") + "  2\n")) << run.Out;
}

// Every option the programs' help names is in their manual page, and groff finds nothing to warn about.
TEST(ManPages, AgreeWithTheHelpAndFormatCleanly) {
  struct Case {
    std::string help, page;
  } cases[] = {{"./vekcfg-cli --help", "vekcfg-cli.1"}, {"./veksim --help", "veksim.1"}};
  // Long options only: two hyphens, lowercase letters, with inner hyphens allowed and a letter at
  // the end, so "--read-timeout" matches and a bare "--" does not.
  const std::regex option("--[a-z][a-z-]*[a-z]");
  for (const auto& c : cases) {
    const std::string path = std::string(VEK_SOURCE_DIR) + "/doc/man/" + c.page;
    std::string page = ReadFileText(path);
    // The man page source writes hyphens as "\-". The search resumes at the same place because
    // each replacement makes the text shorter, so "\-\-tcp" becomes "--tcp" in two steps.
    for (size_t at = page.find("\\-"); at != std::string::npos; at = page.find("\\-", at)) page.replace(at, 2, "-");
    const TRun help = Launch(c.help);
    ASSERT_EQ(help.Code, 0) << c.help;
    size_t options = 0;
    for (auto it = std::sregex_iterator(help.Out.begin(), help.Out.end(), option); it != std::sregex_iterator(); ++it) {
      ++options;
      EXPECT_TRUE(Has(page, it->str())) << c.page << " lacks " << it->str();
    }
    // More than five options shows the regex really found the help's options, so a help that
    // matched nothing cannot pass.
    EXPECT_GT(options, 5u) << help.Out;
    // -ww turns on all warnings and -z discards the output, so only the warnings remain on
    // standard error.
    const TRun groff = Launch("groff -man -ww -z " + path);
    EXPECT_EQ(groff.Code, 0) << groff.Err;
    // Any warning at all fails the test, not only a nonzero exit code.
    EXPECT_EQ(groff.Err, "") << c.page;
  }
}

TEST(Veksim, ScenarioMessagesSayWhatIsWrong) {
  struct Case {
    std::string scenario, message;
  } cases[] = {
      {R"({"speed": 2e6, "lines": [{"kind": "rtu"}]})", "speed must be above 0 and at most 1000000"},
      {R"({"lines": [{"kind": "rtu", "devices": [7]}]})", "a device is a JSON object"},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    WriteFileText(dir / "s.json", c.scenario);
    // Standard input comes from /dev/null, so veksim reads nothing from the test's input.
    TRun run = Launch("./veksim " + (dir / "s.json") + " </dev/null");
    // Only a nonzero exit is required, together with the message text; the exact code is not
    // checked.
    EXPECT_NE(run.Code, 0) << c.scenario;
    EXPECT_TRUE(Has(run.Err, c.message)) << c.scenario << "\n" << run.Err;
  }
}
