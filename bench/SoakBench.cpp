// SPDX-License-Identifier: GPL-3.0-or-later
// Soak of the polling loop: the project's variables loop, as the view page runs it (one device shown and polled fast,
// the others at their normal periods), over a simulated installation of 30 devices (every device class, a Modbus TCP
// gateway) for a simulated day: the simulator runs the day in the given real time (its speed-up: simulated seconds
// per second). The process's memory (VmRSS) and open descriptors are sampled over the run; at the end the block reads
// each device got are put against the reads its periods made due, and against the requests the simulator answered.
//   bench_soak [--smoke] [SECONDS [SIMULATED_SECONDS]]     (defaults: 1200 s for 86 400 simulated s)
// Exit code 0 when descriptors stayed flat, every request was answered and none failed, and (not with --smoke, whose
// few seconds say nothing about them) memory stayed flat and no due read was lost; 2 otherwise. VEK_SOAK_DEVICES=1
// also prints each device's reads.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/FmtException.h"
#include "core/comm/CommLog.h"
#include "core/devices/CreateDevice.h"
#include "core/devices/Devices.h"
#include "core/devices/Models.h"
#include "tests/core/devices/EveryClass.h"
#include "tests/sim/SimTestUtil.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDevices = 30;
constexpr int32_t kPollEverything = 0xFFFF;  // the shown device, as the view page polls it
constexpr long kMemoryGrowthKiB = 1024;      // more than allocator noise over a run
// A read falls due one period after the last one and the loop sees it on its next pass (1 ms apart plus the
// exchanges before it), so a block gets slightly fewer reads than periods fit in the run: up to 1 % is no loss.
constexpr double kDueSlack = 0.01;

long RssKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 12, '\n');
  }
  return -1;
}

int OpenFds() {
  int n = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
    --n;  // the listing's own descriptor
  }
  return n;
}

// 30 devices cycling through the classes, every other unit id (a double meter's second part answers at the next).
std::string SoakScenario(double speed) {
  std::string devices;
  for (int i = 0; i < kDevices; ++i) {
    const TClassModel& m = kEveryClass[i % std::size(kEveryClass)];
    devices += Format("%s{\"object_code\":\"0x%04X\",\"address\":%d,\"wiring\":\"3n-3E\"}", devices.empty() ? "" : ",",
                      m.Code, 1 + 2 * i);
  }
  return Format("{\"speed\":%.3f,\"lines\":[{\"kind\":\"tcp\",\"name\":\"gw\",\"port\":0,\"devices\":[", speed) +
         devices + "]}]}";
}

struct TSample {
  double Seconds;
  long Rss;
  int Fds;
  uint32_t Passes;
};

// Requests the simulator's device at this unit id answered.
uint64_t AnsweredRequests(const nlohmann::json& stats, int unit) {
  for (const auto& d : stats["devices"])
    if (d["unit"] == unit) return d["requests"].get<uint64_t>();
  return 0;
}

// Reads a device's periods make due over a run of the given length: every block at once, then one each period. Of
// each block, the read due at the very end may fall after it: Blocks are that many reads of leeway.
struct TDue {
  long Reads = 0, Blocks = 0;
};
TDue DueReads(const TDevice& d, double seconds) {
  TDue due;
  for (const auto& v : d.Variables) {
    const TVariableSpec& s = *v->Spec;
    const int period = (s.PollMask & d.PollMode) ? s.FastPeriod : s.Period;
    if (s.BlockCount <= 0 || period <= 0) continue;
    due.Reads += 1 + static_cast<long>(seconds / period);
    ++due.Blocks;
  }
  return due;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  if (smoke) --argc, ++argv;
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 1200;
  const double simulated = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 86400;
  const double speed = simulated / seconds;
  // Samples: about 60 over the run, at least one a second.
  const double sampleEvery = std::max(1.0, seconds / 60);

  // The communication log is on, as in the program (it is part of what runs for a day).
  const std::filesystem::path logDir =
      std::filesystem::temp_directory_path() / ("vek-soak-" + std::to_string(::getpid()));
  std::filesystem::create_directories(logDir);
  SetCommLogDir(logDir.string());

  TModels models;
  models.LoadCatalogue(EveryClassCatalogue());
  simtest::TSimProcess sim(SoakScenario(speed));
  TDevices devices(models);
  devices.Channel.Kind = ckModbusTcp;
  devices.Channel.Host = "127.0.0.1";
  devices.Channel.Port = sim.Port("gw");
  devices.Channel.ReadTimeout = 1500;
  for (int i = 0; i < kDevices; ++i) {
    const TClassModel& m = kEveryClass[i % std::size(kEveryClass)];
    devices.AddDevice(
        CreateDevice(Format("D%02d", i + 1), models.Find(m.Code), static_cast<uint8_t>(1 + 2 * i), 0, 0, 0), true);
  }
  std::printf("soak: %d devices on a Modbus TCP gateway, %.0f s for %.0f simulated s (speed %.1f)\n", kDevices, seconds,
              simulated, speed);
  std::printf("%9s %9s %5s %10s %11s %7s\n", "seconds", "RSS KiB", "fds", "passes", "passes/s", "failed");

  // The view page: the first device shown (polled fast), the others at their normal periods.
  {
    std::shared_lock lock(devices.Lock);
    TDevice* shown = devices.Item(0);
    lock.unlock();
    devices.SetPollMode(shown, kPollEverything);
  }
  const auto loopStart = Clock::now();
  devices.StartVariablesLoop(false, false);

  std::vector<TSample> samples;
  uint64_t failedSamples = 0, stalls = 0;
  const auto start = loopStart;
  uint32_t lastPasses = 0;
  for (int n = 1;; ++n) {
    const auto due =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(n * sampleEvery));
    std::this_thread::sleep_until(
        std::min(due, start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))));
    const double at = std::chrono::duration<double>(Clock::now() - start).count();
    const uint32_t passes = devices.Passes;
    int failed = 0;
    {
      std::shared_lock lock(devices.Lock);
      for (int i = 0; i < devices.Count(); ++i) failed += devices.Item(i)->CommStatus == 2;
    }
    failedSamples += failed;
    if (passes == lastPasses) ++stalls;
    const double rate = (passes - lastPasses) / (at - (samples.empty() ? 0 : samples.back().Seconds));
    lastPasses = passes;
    samples.push_back({at, RssKiB(), OpenFds(), passes});
    std::printf("%9.1f %9ld %5d %10u %11.1f %7d\n", at, samples.back().Rss, samples.back().Fds, passes, rate, failed);
    std::fflush(stdout);
    if (at >= seconds) break;
  }
  devices.StopVariablesLoop();
  const double loopSeconds = std::chrono::duration<double>(Clock::now() - loopStart).count();

  // Every request the loop made reached a device and was answered: the client's reads equal the simulator's
  // requests, device by device.
  const nlohmann::json stats = sim.Stats();
  uint64_t reads = 0, requests = 0, exceptions = 0, due = 0, lostReads = 0, mismatched = 0;
  {
    std::shared_lock lock(devices.Lock);
    for (int i = 0; i < devices.Count(); ++i) {
      const TDevice& d = *devices.Item(i);
      const uint64_t answered = AnsweredRequests(stats, d.UnitId);
      const TDue dueReads = DueReads(d, loopSeconds);
      reads += d.Reads;
      requests += answered;
      due += dueReads.Reads;
      mismatched += d.Reads != answered;
      if (std::getenv("VEK_SOAK_DEVICES"))
        std::printf("%s class %d: due %ld (%ld blocks), done %u, answered %llu\n", d.Name.c_str(), d.Model->Spec->Class,
                    dueReads.Reads, dueReads.Blocks, d.Reads.load(), static_cast<unsigned long long>(answered));
      const long leeway = dueReads.Blocks + static_cast<long>(kDueSlack * dueReads.Reads);
      lostReads += std::max<long>(0, dueReads.Reads - leeway - static_cast<long>(d.Reads));
    }
  }
  for (const auto& d : stats["devices"]) exceptions += d["exceptions"].get<uint64_t>();
  std::error_code ec;
  const auto logSize = std::filesystem::file_size(CommLogFileName(), ec);
  CloseCommLog();
  std::filesystem::remove_all(logDir, ec);

  // Start, middle and end: after the first sample (start-up settled) to the last.
  const TSample& first = samples.front();
  const TSample& middle = samples[samples.size() / 2];
  const TSample& last = samples.back();
  long maxRss = 0;
  for (size_t i = 1; i < samples.size(); ++i) maxRss = std::max(maxRss, samples[i].Rss);
  const long growth = last.Rss - first.Rss;
  const bool flatMemory = growth <= kMemoryGrowthKiB;
  const bool flatFds = last.Fds == first.Fds && middle.Fds == first.Fds;
  const double passRate = last.Passes / last.Seconds;
  std::printf("\nRSS KiB start %ld, middle %ld, end %ld (growth %ld, max %ld): %s\n", first.Rss, middle.Rss, last.Rss,
              growth, maxRss, flatMemory ? "flat" : "GROWING");
  std::printf("open descriptors start %d, middle %d, end %d: %s\n", first.Fds, middle.Fds, last.Fds,
              flatFds ? "flat" : "CHANGED");
  std::printf("passes %u in %.0f s (%.1f a second; start %.1f, end %.1f); samples without a pass %llu\n", last.Passes,
              last.Seconds, passRate, first.Passes / first.Seconds,
              (last.Passes - samples[samples.size() - 2].Passes) / (last.Seconds - samples[samples.size() - 2].Seconds),
              static_cast<unsigned long long>(stalls));
  std::printf(
      "block reads done %llu of %llu due (lost %llu); requests the devices answered %llu (%llu of them "
      "tolerated exceptions, %llu devices with retries or lost requests); failed device samples %llu\n",
      static_cast<unsigned long long>(reads), static_cast<unsigned long long>(due),
      static_cast<unsigned long long>(lostReads), static_cast<unsigned long long>(requests),
      static_cast<unsigned long long>(exceptions), static_cast<unsigned long long>(mismatched),
      static_cast<unsigned long long>(failedSamples));
  std::printf("communication log %.1f MiB\n", static_cast<double>(logSize) / (1 << 20));
  const bool ok = flatFds && mismatched == 0 && failedSamples == 0 && last.Passes > 0 &&
                  (smoke || (flatMemory && lostReads == 0 && stalls == 0));
  std::printf("soak %s\n", ok ? "OK" : "FAILED");
  return ok ? 0 : 2;
}
