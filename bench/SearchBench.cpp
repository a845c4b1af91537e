// SPDX-License-Identifier: GPL-3.0-or-later
// The search's costs: silent addresses against their time-outs, the selections of the M-Bus wildcard walk for a
// population (line timing at 2400 baud), and the identification of one modern and one legacy device with line
// timing at 19200 baud.
//   bench_search [SILENT_ADDRESSES] [POPULATION ...]      (defaults: 20 addresses, a population of 10)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>

#include "core/base/FmtException.h"
#include "core/devices/Models.h"
#include "core/search/CombinationScan.h"
#include "tests/sim/SimTestUtil.h"

namespace {

using Clock = std::chrono::steady_clock;

// Converts a clock duration to milliseconds as a double.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Result of one search: its wall time, how many notifications came in the wildcard state, and the
// number of results found.
struct TRun {
  double Ms = 0;
  int Wildcards = 0;
  int Found = 0;
};

// Runs one combination scan over the given addresses until it ends, timing only the scan itself.
// The address list is taken by value and moved into the search parameters.
TRun Search(const TModbusClientParams& channel, std::vector<uint8_t> addresses, const TModels& models) {
  TFieldStructure results;
  TGetFieldStructureData job;
  job.Models = &models;
  TRun run;
  // The bool adds 0 or 1, so each notification made in the wildcard state counts as one selection.
  job.Notify = [&](TGetFieldStructureData& j) { run.Wildcards += j.State == stWildcard; };
  TSearchParams params{channel, std::move(addresses)};
  TCombinationScan scan(params, results, job);
  const auto start = Clock::now();
  scan.RunToEnd();
  run.Ms = Ms(Clock::now() - start);
  run.Found = results.Count;
  return run;
}

// Builds serial channel parameters: M-Bus gets parity value 2, every other kind gets 0.
TModbusClientParams Serial(int kind, const std::string& port, int baud, int timeout) {
  TModbusClientParams p;
  p.Kind = static_cast<TChannelKind>(kind);
  p.ComPort = port;
  p.BaudRate = baud;
  p.Parity = kind == ckMBus ? 2 : 0;
  p.Timeout = timeout;
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  // At least 1 address, so the percentage below never divides by a zero expected time.
  const int silent = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  std::vector<int> populations;
  for (int i = 2; i < argc; ++i) populations.push_back(std::atoi(argv[i]));
  // With no population arguments, a single population of 10 is used.
  if (populations.empty()) populations = {10};
  TModels models;
  // Catalogue with the three object codes the scenarios below use: 7000, 702C and 7011.
  models.LoadCatalogue("objCode;n;d\n7000;Tarn;a\n702C;Tarn R6X L;a\n7011;Tarn M;a\n");

  {
    // A line without devices: no address ever answers, so the search time is made up of time-outs
    // alone.
    simtest::TSimProcess sim(R"({"lines":[{"kind":"rtu","name":"bus","baud":19200,"devices":[]}]})");
    std::vector<uint8_t> addresses;
    for (int a = 1; a <= silent; ++a) addresses.push_back(static_cast<uint8_t>(a));
    const int timeout = 500;  // the default time-out of a Modbus RTU search
    TRun r = Search(Serial(ckModbusRtu, sim.Endpoint("bus"), 19200, timeout), addresses, models);
    // Deviation from the pure time-out total: for example, 20 addresses at 500 ms give 10000 ms,
    // and a measured 10400 ms prints +4.0 %.
    std::printf("silent addresses: %d in %.0f ms, %d x time-out = %d ms (%+.1f %%)\n", silent, r.Ms, silent,
                silent * timeout, 100.0 * (r.Ms - silent * timeout) / (silent * timeout));
  }
  {
    // Address 1 holds the modern model and address 2 the legacy one, matching the labels printed
    // below.
    simtest::TSimProcess sim(R"({"lines":[{"kind":"rtu","name":"bus","baud":19200,"timing":true,"devices":[
      {"object_code":"0x7000","address":1},{"object_code":"0x702C","address":2}]}]})");
    for (uint8_t a : {1, 2}) {
      // The reset is repeated for each address, so DeviceStats counts only the requests of this
      // identification.
      sim.Command("reset");
      TRun r = Search(Serial(ckModbusRtu, sim.Endpoint("bus"), 19200, 500), {a}, models);
      std::printf("identify %s device at 19200 baud, line timing on: %d requests, %.0f ms\n",
                  a == 1 ? "a modern" : "a legacy", sim.DeviceStats(a)["requests"].get<int>(), r.Ms);
    }
  }
  for (int population : populations) {
    // The seed depends on the population, so each population size gets the same identification
    // numbers on every run; the set keeps them distinct.
    std::mt19937 random(12345 + population);
    std::set<uint32_t> numbers;
    while (static_cast<int>(numbers.size()) < population) numbers.insert(random() % 100000000u);
    std::string devices;
    int address = 1;
    // Unit ids start at 2: (1 % 250) + 1 = 2, and after 249 devices they wrap around to 1.
    for (uint32_t n : numbers)
      devices +=
          Format("%s{\"object_code\":\"0x7011\",\"address\":%d,\"identification_no\":%u,\"manufacturer\":\"ZOK\"}",
                 devices.empty() ? "" : ",", (address++ % 250) + 1, n);
    // Line timing on: the answers take their real time at 2400 baud, so the walk's figure is the line's.
    simtest::TSimProcess sim(
        "{\"lines\":[{\"kind\":\"mbus\",\"name\":\"m\",\"baud\":2400,\"timing\":true,\"devices\":[" + devices + "]}]}");
    TModbusClientParams p = Serial(ckMBus, sim.Endpoint("m"), 2400, 500);
    // The walk uses secondary addressing, with 0 as the only address in the list.
    p.SecondaryAddressing = true;
    TRun r = Search(p, {0}, models);
    std::printf("M-Bus wildcard walk, population %d: %d selections, %d found, %.1f s\n", population, r.Wildcards,
                r.Found, r.Ms / 1000);
  }
  return 0;
}
