// SPDX-License-Identifier: GPL-3.0-or-later
// The search over the lines as installers meet them: serial lines through a transparent gateway, adapters that
// echo, stray bytes before answers. Each is compared with the same devices on a plain serial line.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "core/base/FmtException.h"
#include "core/comm/CommLog.h"
#include "core/comm/ModbusClient.h"
#include "core/devices/Models.h"
#include "core/platform/PortAccess.h"
#include "core/platform/SerialPort.h"
#include "core/platform/TcpConnection.h"
#include "core/search/CombinationScan.h"
#include "core/search/LineDiagnosis.h"
#include "core/search/Search.h"
#include "tests/sim/SimTestUtil.h"

using simtest::TSimProcess;

namespace {

// Each test gets a fresh catalogue and cleared communication notes, so CommNotes holds only what
// that test produced.
struct LinesSim : ::testing::Test {
  TModels models;

  void SetUp() override {
    // The catalogue covers every object code that the simulated lines below use, so each device
    // found can be identified.
    models.LoadCatalogue("objCode;name;d\n7000;Tarn 3F80;a\n7011;Tarn 3F80 M;a\n702C;Tarn R6X L;a\n7114;NxS D;a\n");
    ClearCommNotes();
  }

  // What the search found, one text per entry, in order.
  std::vector<std::string> Search(const TModbusClientParams& channel, std::vector<uint8_t> addresses) {
    TFieldStructure results;
    TGetFieldStructureData job;
    job.Models = &models;
    TSearchParams params;
    params.Channel = channel;
    params.Addresses = std::move(addresses);
    // RunToEnd blocks until the scan has finished, so results are complete once it returns.
    TCombinationScan scan(params, results, job);
    scan.RunToEnd();
    // The channel is described on failure, so a mismatch shows which line and settings were
    // searched.
    EXPECT_EQ(job.State, stEnded) << DescribeChannel(channel);
    std::vector<std::string> found;
    for (int i = 0; i < results.Count; ++i) {
      const TFieldDevice& e = results.Entries[i];
      // Every identifying field goes into the text, Part included, so comparing two vectors
      // compares whole entries in order and the two parts of a double meter stay distinct.
      found.push_back(Format("%d/%d kind %d status %d object %04X id %08X fw %06X no %08X", e.Address, e.Part, e.Kind,
                             e.Status, e.ObjectCode, e.IdCode, e.FwVersion, e.IdentificationNo));
    }
    return found;
  }

  // M-Bus lines get parity index 2 and all other kinds parity 0; the one-second timeout leaves
  // room for a slow simulator.
  static TModbusClientParams Serial(int32_t kind, const std::string& port, int baud) {
    TModbusClientParams p;
    p.Kind = static_cast<TChannelKind>(kind);
    p.ComPort = port;
    p.BaudRate = baud;
    p.Parity = kind == ckMBus ? 2 : 0;
    p.Timeout = 1000;
    return p;
  }
  // Keeps the serial framing and rate but leaves ComPort empty and sends the bytes to a TCP host
  // and port, as through a transparent gateway.
  static TModbusClientParams OverTcp(int32_t kind, int port, int baud) {
    TModbusClientParams p = Serial(kind, "", baud);
    p.OverTcp = true;
    p.Host = "127.0.0.1";
    p.Port = port;
    return p;
  }
};

// No device sits at address 3; searching 1 to 5 on these devices gives four entries.
const char* const kRtuDevices = R"([
  {"object_code":"0x7000","address":1,"firmware":"1.2.3"},
  {"object_code":"0x702C","address":2},
  {"object_code":"0x7114","address":4}])";

const char* const kMBusDevices = R"([
  {"object_code":"0x7011","address":1,"identification_no":12345678},
  {"object_code":"0x7011","address":3,"identification_no":12345679}])";

// Wraps line objects into the simulator's top-level JSON; callers write the commas between lines
// themselves.
std::string Scenario(const std::string& lines) { return R"({"lines":[)" + lines + "]}"; }

}  // namespace

// The same devices sit on a pseudo-terminal and behind a simulated transparent gateway; both
// searches must give identical entries in the same order.
TEST_F(LinesSim, RtuOverTcpFindsWhatTheSerialLineFinds) {
  TSimProcess sim(Scenario(std::string(R"({"kind":"rtu","name":"pty","baud":19200,"devices":)") + kRtuDevices +
                           R"(},{"kind":"rtu","name":"gw","baud":19200,"over_tcp":true,"timing":true,"devices":)" +
                           kRtuDevices + "}"));
  const std::vector<std::string> serial = Search(Serial(ckModbusRtu, sim.Endpoint("pty"), 19200), {1, 2, 3, 4, 5});
  const std::vector<std::string> tcp = Search(OverTcp(ckModbusRtu, sim.Port("gw"), 19200), {1, 2, 3, 4, 5});
  ASSERT_EQ(serial.size(), 4u);  // the double meter counts twice
  EXPECT_EQ(tcp, serial);
  // A clean line must raise no echo or stray-byte note.
  EXPECT_TRUE(CommNotes().empty());
}

// The M-Bus comparison uses parity index 2 at 2400 baud, set by Serial for ckMBus.
TEST_F(LinesSim, MBusOverTcpFindsWhatTheSerialLineFinds) {
  TSimProcess sim(Scenario(std::string(R"({"kind":"mbus","name":"pty","baud":2400,"devices":)") + kMBusDevices +
                           R"(},{"kind":"mbus","name":"gw","baud":2400,"over_tcp":true,"devices":)" + kMBusDevices +
                           "}"));
  const std::vector<std::string> serial = Search(Serial(ckMBus, sim.Endpoint("pty"), 2400), {1, 2, 3});
  const std::vector<std::string> tcp = Search(OverTcp(ckMBus, sim.Port("gw"), 2400), {1, 2, 3});
  ASSERT_EQ(serial.size(), 2u);
  EXPECT_EQ(tcp, serial);
}

TEST_F(LinesSim, EchoingAndNoisyLinesAreSearchedCompletelyAndNamed) {
  struct TCase {
    const char* Fault;
    const char* Note;
  };
  for (const TCase& c : {TCase{R"("echo":true)", "the adapter echoes what it sends"},
                         TCase{R"("noise":[0])", "stray bytes come before the answers"},
                         TCase{R"("noise":[255,0])", "stray bytes come before the answers"}}) {
    // Notes collect across iterations, and the check below expects exactly one note, so each fault
    // starts from none.
    ClearCommNotes();
    TSimProcess sim(Scenario(std::string(R"({"kind":"rtu","name":"pty","baud":19200,"devices":)") + kRtuDevices +
                             R"(},{"kind":"rtu","name":"bad","baud":19200,)" + c.Fault + R"(,"devices":)" +
                             kRtuDevices + "}"));
    // The clean line is searched first, to prove that any note comes from the faulty line.
    const std::vector<std::string> clean = Search(Serial(ckModbusRtu, sim.Endpoint("pty"), 19200), {1, 2, 3, 4});
    EXPECT_TRUE(CommNotes().empty()) << c.Fault;
    const std::vector<std::string> faulty = Search(Serial(ckModbusRtu, sim.Endpoint("bad"), 19200), {1, 2, 3, 4});
    EXPECT_EQ(faulty, clean) << c.Fault;
    // Both noise patterns yield the same single note, and the faulty line still finds every device
    // the clean one finds.
    EXPECT_EQ(CommNotes(), std::vector<std::string>{c.Note}) << c.Fault;
  }
}

namespace {

// Reduces a diagnosis to its finding codes in order, so each check compares the whole list.
std::vector<std::string> Codes(const TLineDiagnosis& d) {
  std::vector<std::string> codes;
  for (const TLineFinding& f : d.Findings) codes.push_back(f.Code);
  return codes;
}

}  // namespace

// Every probe has a simulated line that produces exactly its finding; a healthy line gives none.
TEST_F(LinesSim, DiagnosisFindsWhatEachSimulatedFaultShows) {
  // Two modern devices at 1 and 2; address 3, also probed, stays empty, which is why the healthy
  // line counts two answering.
  const std::string devices =
      R"("devices":[{"object_code":"0x7000","address":1},{"object_code":"0x7000","address":2}])";
  TSimProcess sim(Scenario(
      R"({"kind":"rtu","name":"ok","baud":19200,)" + devices + "}," + R"({"kind":"rtu","name":"empty","baud":19200},)" +
      R"({"kind":"rtu","name":"echo","baud":19200,"echo":true,)" + devices + "}," +
      R"({"kind":"rtu","name":"noise","baud":19200,"noise":[0],)" + devices + "}," +
      R"({"kind":"rtu","name":"rate","baud":9600,"garble_other_rates":true,)" + devices + "}," +
      R"({"kind":"tcp","name":"tcp","silent":true,)" + devices + "}," + R"({"kind":"tcp","name":"tcp-empty"},)" +
      R"({"kind":"tcp","name":"tcp-silent","silent":true},)" +
      R"({"kind":"rtu","name":"gw","baud":19200,"over_tcp":true,)" + devices + "}," +
      R"({"kind":"rtu","name":"gw-held","baud":19200,"over_tcp":true,)" + devices + "}"));
  const std::vector<uint8_t> addresses = {1, 2, 3};
  // Serial probes use a 300 ms timeout, so the silent address and the empty line cost little time.
  auto serial = [&](const char* line, int baud) {
    TModbusClientParams p = Serial(ckModbusRtu, sim.Endpoint(line), baud);
    p.Timeout = 300;
    return DiagnoseLine(p, addresses);
  };
  // Transparent means RTU framing over TCP; otherwise the line is probed as a Modbus TCP gateway
  // with a 300 ms read timeout.
  auto tcp = [&](const char* line, bool transparent) {
    TModbusClientParams p = transparent ? OverTcp(ckModbusRtu, sim.Port(line), 19200) : TModbusClientParams{};
    if (!transparent) {
      p.Kind = ckModbusTcp;
      p.Host = "127.0.0.1";
      p.Port = sim.Port(line);
      p.ReadTimeout = 300;
    }
    p.Timeout = 300;
    return DiagnoseLine(p, addresses);
  };

  const TLineDiagnosis healthy = serial("ok", 19200);
  EXPECT_TRUE(healthy.Findings.empty()) << testing::PrintToString(Codes(healthy));
  EXPECT_EQ(healthy.Answering, 2);
  EXPECT_EQ(Codes(serial("empty", 19200)), std::vector<std::string>{"no_answer"});
  EXPECT_EQ(Codes(serial("echo", 19200)), std::vector<std::string>{"echo"});
  EXPECT_EQ(Codes(serial("noise", 19200)), std::vector<std::string>{"stray_bytes"});
  const TLineDiagnosis rate = serial("rate", 19200);
  ASSERT_EQ(Codes(rate), std::vector<std::string>{"no_crc"});
  // The rate line runs at 9600 and garbles other rates, so a probe at 19200 gets frames that fail
  // the check, and the cause names the rate the devices use.
  EXPECT_EQ(rate.Findings[0].Cause, "the devices run at 9600 baud, not at 19200");
  // A path that does not exist is reported as a missing port before any exchange.
  EXPECT_EQ(Codes(DiagnoseLine(Serial(ckModbusRtu, "/dev/vek-no-such-port", 19200), addresses)),
            std::vector<std::string>{"port_missing"});

  EXPECT_TRUE(tcp("tcp", false).Findings.empty());
  EXPECT_EQ(Codes(tcp("tcp-empty", false)), std::vector<std::string>{"gateway_no_device"});
  EXPECT_EQ(Codes(tcp("tcp-silent", false)), std::vector<std::string>{"gateway_silent"});
  // Each gateway kind is also probed with the other framing, and the finding names the framing it
  // really speaks.
  EXPECT_EQ(Codes(tcp("gw", false)), std::vector<std::string>{"speaks_rtu_over_tcp"});
  EXPECT_TRUE(tcp("gw", true).Findings.empty());
  EXPECT_EQ(Codes(tcp("tcp", true)), std::vector<std::string>{"speaks_modbus_tcp"});
  {
    // Another master holds the transparent gateway's only connection.
    TTcpConnection other;
    // This connection stays open until the block ends, so the diagnosis runs while it is held.
    ASSERT_TRUE(other.Connect("127.0.0.1", sim.Port("gw-held"), 3000, SystemClock()));
    // Gives the simulator time to take the first connection before the diagnosis connects.
    SystemClock().SleepFor(std::chrono::milliseconds(100));
    EXPECT_EQ(Codes(tcp("gw-held", true)), std::vector<std::string>{"one_connection"});
  }
}

TEST_F(LinesSim, DiagnosisFindsABusyPortAndNamesItsHolders) {
  TSimProcess sim(Scenario(R"({"kind":"rtu","name":"ok","baud":19200})"));
  // This process holds the port open, so the diagnosis must report it busy.
  TSerialPort holder;
  std::string error;
  ASSERT_TRUE(holder.Open(sim.Endpoint("ok"), 19200, 0, &error)) << error;
  const TLineDiagnosis d = DiagnoseLine(Serial(ckModbusRtu, sim.Endpoint("ok"), 19200), {1});
  ASSERT_EQ(Codes(d), std::vector<std::string>{"port_busy"});
  // This process is left out; the simulator keeps its end of the terminal open and is named.
  EXPECT_NE(d.Findings[0].Cause.find("veksim (pid "), std::string::npos) << d.Findings[0].Cause;

  // A program that holds a device open is named with its process id.
  char path[] = "/tmp/vek-holder-XXXXXX";
  // mkstemp creates a unique file; its descriptor is closed at once so only the child holds the
  // file.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The shell opens the file as descriptor 3 and then execs sleep, which inherits the descriptor,
  // so the holder ends up named sleep.
  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", (std::string("exec 3<") + path + "; exec sleep 5").c_str(), nullptr);
    // Runs only when execl fails, and leaves at once without running the parent's cleanup in the
    // child.
    _exit(127);
  }
  // The shell holds the file before it becomes sleep: wait for the program the test names.
  std::vector<std::string> holders;
  // Polls every 20 ms for up to 250 tries (5 s) until the first holder starts with "sleep "; rfind
  // at position 0 is a prefix test.
  for (int i = 0; i < 250 && (holders.empty() || holders[0].rfind("sleep ", 0) != 0); ++i) {
    SystemClock().SleepFor(std::chrono::milliseconds(20));
    holders = PortHolders(path);
  }
  // The child is killed and reaped and the file removed before the check, so nothing outlives a
  // failure.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  unlink(path);
  EXPECT_EQ(holders, std::vector<std::string>{"sleep (pid " + std::to_string(child) + ")"});
}
