// SPDX-License-Identifier: GPL-3.0-or-later
// Modbus RTU over TCP at the line limit: requests per second through a transparent gateway with line timing,
// against the same devices on a pseudo-terminal with line timing, and against the line's own bound (request and
// answer frames at 11 bits a character plus the 3.5-character silence between frames).
//   bench_line_kinds [BAUD] [REQUESTS]      (defaults: 19200 baud, 200 requests)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/base/FmtException.h"
#include "core/comm/ModbusRtuClient.h"
#include "tests/sim/SimTestUtil.h"

namespace {

using Clock = std::chrono::steady_clock;

// Requests per second of 'count' reads of unit 1's id code (a request of 5 bytes, an answer of 10).
double Rate(const TModbusClientParams& channel, int count, int& failures) {
  TModbusRtuClient client(channel);
  if (!client.Open()) return 0;
  uint32_t idCode = 0;
  failures = 0;
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) failures += client.ReadIdCode(1, idCode) != mrOk;
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  return count / s;
}

}  // namespace

int main(int argc, char** argv) {
  const int baud = argc > 1 ? std::atoi(argv[1]) : 19200;
  const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  const std::string lines = Format(
      R"({"lines":[{"kind":"rtu","name":"pty","baud":%d,"timing":true,"devices":[{"object_code":"0x7000","address":1}]},)"
      R"({"kind":"rtu","name":"gw","baud":%d,"timing":true,"over_tcp":true,"devices":[{"object_code":"0x7000","address":1}]}]})",
      baud, baud);
  simtest::TSimProcess sim(lines);
  TModbusClientParams p;
  p.Kind = ckModbusRtu;
  p.BaudRate = baud;
  p.Parity = 0;
  p.Timeout = 1000;
  p.ComPort = sim.Endpoint("pty");
  int ptyFailures = 0, tcpFailures = 0;
  const double pty = Rate(p, count, ptyFailures);
  p.OverTcp = true;
  p.Host = "127.0.0.1";
  p.Port = sim.Port("gw");
  const double tcp = Rate(p, count, tcpFailures);
  // Request and answer frames, and the silence after each.
  const double frameMs = (5 + 10) * 11000.0 / baud + 2 * std::max(1.75, 3.5 * 11000.0 / baud);
  std::printf("baud %d, %d reads of the id code\n", baud, count);
  std::printf("line bound            %8.1f requests/s\n", 1000.0 / frameMs);
  std::printf("RTU on a pty          %8.1f requests/s (%d failed)\n", pty, ptyFailures);
  std::printf("RTU over TCP          %8.1f requests/s (%d failed, %.0f%% of the pty)\n", tcp, tcpFailures,
              pty > 0 ? 100.0 * tcp / pty : 0.0);
  return ptyFailures + tcpFailures == 0 ? 0 : 1;
}
