// SPDX-License-Identifier: GPL-3.0-or-later
// Requests per second and CPU time per request of our RTU and TCP clients against libmodbus servers,
// with libmodbus's own client in the same run. The servers are child processes; this process pins itself
// to one CPU before starting them, so client and server share it (VEK_BENCH_CPU, default 0). Two
// processes talking over loopback on different cores of a small machine run far slower and vary a lot.
//
// The log's writer thread inherits that CPU, so every wake-up and write of it is paid inside the request's
// time; the TCP cases with log = 2 let the writer run on any CPU, as it does on a user's machine.
//
// Columns: "Time" is wall time per request, "CPU" the client's own CPU time per request,
// "items_per_second" requests per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/comm/CommLog.h"
#include "core/comm/ModbusMBusClient.h"
#include "core/comm/ModbusRtuClient.h"
#include "core/comm/ModbusTcpClient.h"

namespace {

constexpr int kUnit = 1;
constexpr int kBaud = 115200;

struct TServers {
  std::string RtuPath;
  int RtuKeepOpen = -1;  // holds the pty slave open between clients, so the server never sees a hang-up
  int TcpPort = 0;
  pid_t RtuPid = -1;
  pid_t TcpPid = -1;
  std::string LogDir;
};
TServers Servers;
cpu_set_t AllCpus, BenchCpus;  // before and after pinning

modbus_mapping_t* NewMapping() { return modbus_mapping_new_start_address(0, 0, 0, 0, 0, 200, 0, 0); }

[[noreturn]] void ServeRtu(int master) {
  modbus_t* ctx = modbus_new_rtu("/dev/null", kBaud, 'N', 8, 1);
  modbus_set_slave(ctx, kUnit);
  modbus_set_socket(ctx, master);
  modbus_mapping_t* map = NewMapping();
  uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
  for (;;) {
    int rc = modbus_receive(ctx, query);
    if (rc > 0) modbus_reply(ctx, query, rc, map);
  }
}

[[noreturn]] void ServeTcp(int listenFd) {
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
  modbus_mapping_t* map = NewMapping();
  uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  for (;;) {
    int s = accept(listenFd, nullptr, nullptr);
    if (s < 0) continue;
    modbus_set_socket(ctx, s);
    while (true) {
      int rc = modbus_receive(ctx, query);
      if (rc > 0) {
        modbus_reply(ctx, query, rc, map);
      } else if (rc < 0) {
        break;
      }
    }
    close(s);
  }
}

void StartServers() {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  grantpt(master);
  unlockpt(master);
  Servers.RtuPath = ptsname(master);
  Servers.RtuKeepOpen = open(Servers.RtuPath.c_str(), O_RDWR | O_NOCTTY);
  if ((Servers.RtuPid = fork()) == 0) ServeRtu(master);
  close(master);

  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0) std::perror("listen");
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  Servers.TcpPort = ntohs(a.sin_port);
  if ((Servers.TcpPid = fork()) == 0) ServeTcp(s);
  close(s);
}

void StopServers() {
  for (pid_t pid : {Servers.RtuPid, Servers.TcpPid}) {
    if (pid <= 0) continue;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
}

// Our clients write the communication log as the program does (range(1) = 1), or not at all.
void UseLog(bool on) {
  ResetCommLog();
  SetCommLogDir(on ? Servers.LogDir : "");
}

void Count(benchmark::State& state) { state.SetItemsProcessed(state.iterations()); }

// The log's writer thread, or 0 while it has not started (it starts with the first full block).
pid_t LogWriterThread() {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "CommLogWriter") return std::stoi(task.path().filename().string());
  }
  return 0;
}

void PinLogWriter(const cpu_set_t& set) {
  if (pid_t writer = LogWriterThread()) sched_setaffinity(writer, sizeof set, &set);
}

void BM_VekRtu(benchmark::State& state) {
  UseLog(state.range(1) != 0);
  TModbusClientParams p;
  p.Kind = ckModbusRtu;
  p.ComPort = Servers.RtuPath;
  p.BaudRate = kBaud;
  p.Timeout = 1000;
  TModbusRtuClient client(p);
  if (!client.Open()) return state.SkipWithError("open");
  // range(2) = 0 leaves out the inter-frame silence (2 ms at this rate) to show the cost of everything else.
  bool keepSilence = state.range(2) != 0;
  uint16_t words[125];
  auto n = static_cast<uint16_t>(state.range(0));
  for (auto _ : state) {
    if (!keepSilence) client.Silence = 0;
    if (client.ReadRegisters(kUnit, 3, 0, n, words) != 0) return state.SkipWithError("read");
  }
  client.Close();
  ioctl(Servers.RtuKeepOpen, TIOCNXCL);  // let the next client in
  UseLog(false);
  Count(state);
}

// libmodbus's own client on a context made by the caller.
void RunLibmodbus(benchmark::State& state, modbus_t* ctx) {
  modbus_set_slave(ctx, kUnit);
  modbus_set_response_timeout(ctx, 1, 0);  // the time-out our clients get, so that a loaded machine fails neither
  if (modbus_connect(ctx) != 0) return state.SkipWithError("connect");
  uint16_t words[125];
  int n = static_cast<int>(state.range(0));
  for (auto _ : state)
    if (modbus_read_registers(ctx, 0, n, words) != n) return state.SkipWithError("read");
  modbus_close(ctx);
  modbus_free(ctx);
  Count(state);
}

void BM_LibmodbusRtu(benchmark::State& state) {
  RunLibmodbus(state, modbus_new_rtu(Servers.RtuPath.c_str(), kBaud, 'N', 8, 1));
}

// The M-Bus client with the time-outs it takes once a device has been switched to Modbus.
struct TSwitchedMBusClient : TModbusMBusClient {
  using TModbusMBusClient::TModbusMBusClient;
  void ModbusPhase() { UseModbusPhaseTimeouts(MBusModbusPhaseTimeoutMs(BaudRate)); }
};

// Registers read through the M-Bus client from a device switched to Modbus, as the configuration pages read,
// on the RTU server's line (a pty has no line timing, so the baud rate only sets the client's waits).
void BM_VekMBus(benchmark::State& state) {
  UseLog(state.range(1) != 0);
  TModbusClientParams p;
  p.Kind = ckMBus;
  p.ComPort = Servers.RtuPath;
  p.BaudRate = 38400;
  p.Parity = 2;
  TSwitchedMBusClient client(p);
  client.LastOpenedPort = p.ComPort;  // no settling pause: the server is ready
  if (!client.Open()) return state.SkipWithError("open");
  client.ModbusPhase();
  uint16_t words[125];
  auto n = static_cast<uint16_t>(state.range(0));
  for (auto _ : state) {
    client.Silence = 0;  // as the RTU cases without silence: the cost of everything else
    if (client.ReadRegisters(kUnit, 3, 0, n, words) != 0) return state.SkipWithError("read");
  }
  client.Close();
  ioctl(Servers.RtuKeepOpen, TIOCNXCL);
  UseLog(false);
  Count(state);
}

void BM_VekTcp(benchmark::State& state) {
  UseLog(state.range(1) != 0);
  TModbusClientParams p;
  p.Kind = ckModbusTcp;
  p.Host = "127.0.0.1";
  p.Port = Servers.TcpPort;
  p.ReadTimeout = 1000;
  TModbusTcpClient client(p);
  if (!client.Open()) return state.SkipWithError("connect");
  uint16_t words[125];
  auto n = static_cast<uint16_t>(state.range(0));
  const bool writerFree = state.range(1) == 2;
  if (writerFree) {
    for (int i = 0; i < 1000 && LogWriterThread() == 0; ++i) client.ReadRegisters(kUnit, 3, 0, n, words);
    PinLogWriter(AllCpus);
  }
  for (auto _ : state)
    if (client.ReadRegisters(kUnit, 3, 0, n, words) != 0) return state.SkipWithError("read");
  if (writerFree) PinLogWriter(BenchCpus);  // the other cases keep it with the rest
  client.Close();
  UseLog(false);
  Count(state);
}

void BM_LibmodbusTcp(benchmark::State& state) { RunLibmodbus(state, modbus_new_tcp("127.0.0.1", Servers.TcpPort)); }

// Arguments: registers, log on, silence kept.
BENCHMARK(BM_VekRtu)->ArgNames({"regs", "log", "silence"})->Args({10, 1, 1})->Args({125, 1, 1})
    ->Args({10, 0, 0})->Args({125, 0, 0})->Args({10, 1, 0})->Args({125, 1, 0})->UseRealTime();
// Arguments: registers, log on.
BENCHMARK(BM_VekMBus)->ArgNames({"regs", "log"})->Args({10, 0})->Args({125, 0})->Args({10, 1})->Args({125, 1})
    ->UseRealTime();
BENCHMARK(BM_LibmodbusRtu)->ArgName("regs")->Arg(10)->Arg(125)->UseRealTime();
// Arguments: registers, log (0 off, 1 on, 2 on with the writer thread free to run on any CPU).
BENCHMARK(BM_VekTcp)->ArgNames({"regs", "log"})->Args({10, 0})->Args({125, 0})->Args({10, 1})->Args({125, 1})
    ->Args({10, 2})->Args({125, 2})->UseRealTime();
BENCHMARK(BM_LibmodbusTcp)->ArgName("regs")->Arg(10)->Arg(125)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const char* cpuText = getenv("VEK_BENCH_CPU");
  int cpu = cpuText ? atoi(cpuText) : 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_getaffinity(0, sizeof AllCpus, &AllCpus);
  if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
  BenchCpus = set;

  char dir[] = "/tmp/vek-bench-XXXXXX";
  Servers.LogDir = mkdtemp(dir) ? dir : "/tmp";
  StartServers();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  StopServers();
  UseLog(false);
  std::error_code ec;
  if (Servers.LogDir != "/tmp") std::filesystem::remove_all(Servers.LogDir, ec);
  return 0;
}
