// SPDX-License-Identifier: GPL-3.0-or-later
// CPU time of one polling pass per device class against the simulator (TCP gateway, no line timing), and the
// number of requests per pass against the number of blocks in the class's table (they must be equal).
//   bench_poll_pass [PASSES]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/base/FmtException.h"
#include "core/comm/CommThread.h"
#include "core/devices/CreateDevice.h"
#include "core/devices/Device.h"
#include "core/devices/Models.h"
#include "tests/core/devices/EveryClass.h"
#include "tests/sim/SimTestUtil.h"

namespace {

// Reads the CPU time this thread alone has used, in microseconds, so the simulator process and
// other threads stay out of the figure; only the difference between two calls is used.
double ThreadCpuMicros() {
  timespec ts {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  // Never fewer than 1 pass (a non-numeric argument gives 0 from atoi), so the per-pass divisions
  // below never divide by zero.
  const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  TModels models;
  models.LoadCatalogue(EveryClassCatalogue());
  simtest::TSimProcess sim(EveryClassGatewayScenario());
  TModbusClientParams p;
  p.Kind = ckModbusTcp;
  p.Host = "127.0.0.1";
  p.Port = sim.Port("gw");
  p.ReadTimeout = 1500;
  TCommThread thread(p, false, true, nullptr, nullptr, nullptr);
  if (!thread.Client()->Open()) return 1;

  std::printf("%-6s %-6s %9s %7s %13s %13s %13s\n", "class", "code", "variables", "blocks", "requests/pass",
              "CPU us/pass", "wall us/pass");
  bool equal = true;
  for (const auto& entry : kEveryClass) {
    auto d = CreateDevice("", models.Find(entry.Code), static_cast<uint8_t>(entry.Class), 0, 0, 0);
    // Sets all 16 low bits of the poll mode, the value the soak bench uses for the device the view
    // page shows.
    d->PollMode = 0xFFFF;
    const int blocks = DueBlocks(*d);
    // The warm-up pass must come before the reset, so that its requests are not counted in
    // requests per pass.
    d->PollVariables(thread, true, true);  // warm up
    sim.Command("reset");
    const double cpu0 = ThreadCpuMicros();
    const auto wall0 = std::chrono::steady_clock::now();
    for (int i = 0; i < passes; ++i) d->PollVariables(thread, true, true);
    const double cpu = (ThreadCpuMicros() - cpu0) / passes;
    const double wall =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - wall0).count() / passes;
    // Simulator requests since the reset, averaged over the passes: for example, 150 requests over
    // 50 passes gives 3.0, which is compared with the block count.
    const double requests = sim.DeviceStats(entry.Class)["requests"].get<int>() / static_cast<double>(passes);
    // Exact comparison: a retried or skipped request in any pass moves the average off the block
    // count, and the class then counts as differing.
    equal = equal && requests == blocks;
    std::printf("%-6d 0x%04X %9zu %7d %13.1f %13.1f %13.1f\n", entry.Class, entry.Code, d->Variables.size(), blocks,
                requests, cpu, wall);
  }
  std::printf("requests per pass %s the blocks of every table\n", equal ? "equal" : "DIFFER FROM");
  // Exit 2 means a class's requests differ from its blocks; 1 is kept for a client that would not
  // open.
  return equal ? 0 : 2;
}
