// SPDX-License-Identifier: GPL-3.0-or-later
// The M-Bus line steps of a firmware upgrade against the simulator: their attempts, pauses and stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "core/firmware/MBusLineSteps.h"
#include "tests/FakeClock.h"
#include "tests/sim/SimTestUtil.h"

using simtest::TSimProcess;
using std::chrono::milliseconds;

namespace {

const char kLine[] = R"({"lines":[{"kind":"mbus","name":"m","baud":2400,"devices":[
  {"name":"tarn","object_code":"0x7011","address":7,"identification_no":12345678,"firmware":"1.2.3"}]}]})";

TModbusClientParams MBus(const std::string& port, int baud) {
  TModbusClientParams p;
  p.Kind = ckMBus;
  p.ComPort = port;
  p.BaudRate = baud;
  p.Timeout = 300;
  return p;
}

size_t Count(const std::vector<milliseconds>& pauses, int ms) {
  return static_cast<size_t>(std::count(pauses.begin(), pauses.end(), milliseconds(ms)));
}

// The M-Bus frames the line's one device has taken.
uint64_t MBusFrames(TSimProcess& sim) { return sim.Stats()["devices"][0]["mbus_frames"].get<uint64_t>(); }

}  // namespace

// A device that does not answer is asked three times, the given pause between the attempts, all on the clock.
TEST(MBusLineSteps, AnAbsentDeviceIsTriedThreeTimesWithItsPauses) {
  TSimProcess sim(kLine);
  TFakeClock clock;
  TMBusLineSteps line(MBus(sim.Endpoint("m"), 2400), clock);
  ASSERT_EQ(line.SelectDevice(0, 7, 250, nullptr), 0);  // the port is open and settled
  struct {
    const char* Name;
    std::function<int()> Step;
    int Result, PauseMs;
    size_t Pauses;
  } cases[] = {
      {"select by address", [&] { return line.SelectDevice(0, 9, 2000, nullptr); }, 2, 2000, 2},
      {"select by number", [&] { return line.SelectDevice(0x87654321, 0, 250, nullptr); }, 2, 250, 2},
      {"raise the rate", [&] { return line.ChangeBaudRate(9, 9600, nullptr); }, 2, TMBusLineSteps::kBaudChangeMs, 3},
      // and after each, the client gives the device its time to restart its line
      {"switch to Modbus", [&] { return line.SwitchToModbus(9, nullptr); }, 1, 250, 2 + 3},
      {"switch back to M-Bus", [&] { return line.SwitchToMBus(9, nullptr); }, 2, 250, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Three attempts show as the pauses between them (or after each, for the rate).
    const size_t pausesBefore = Count(clock.Pauses(), c.PauseMs);
    EXPECT_EQ(c.Step(), c.Result);
    EXPECT_EQ(Count(clock.Pauses(), c.PauseMs) - pausesBefore, c.Pauses);
  }
}

// A present device is done at the first attempt; the port follows the device to its new rate.
TEST(MBusLineSteps, APresentDeviceAnswersAtTheFirstAttempt) {
  TSimProcess sim(kLine);
  TFakeClock clock;
  TMBusLineSteps line(MBus(sim.Endpoint("m"), 2400), clock);
  const uint64_t before = MBusFrames(sim);
  EXPECT_EQ(line.SelectDevice(0x12345678, 0, 250, nullptr), 0);
  const std::vector<milliseconds> opened = clock.Pauses();  // the port settled once after its opening
  EXPECT_EQ(line.ChangeBaudRate(7, 9600, nullptr), 0);
  EXPECT_EQ(line.SelectDevice(0, 7, 250, nullptr), 0);  // at 9600 now
  EXPECT_EQ(MBusFrames(sim) - before, 3u);
  const std::vector<milliseconds> after = clock.Pauses();
  EXPECT_EQ(std::vector<milliseconds>(after.begin() + static_cast<long>(opened.size()), after.end()),
            std::vector<milliseconds>{milliseconds(TMBusLineSteps::kBaudChangeMs)});
}

// A stop asked for before a step sends nothing and fails the step; the restore steps take no stop.
TEST(MBusLineSteps, AStoppedStepSendsNothing) {
  TSimProcess sim(kLine);
  TFakeClock clock;
  TMBusLineSteps line(MBus(sim.Endpoint("m"), 2400), clock);
  ASSERT_EQ(line.SelectDevice(0, 7, 250, nullptr), 0);  // the port is open and settled
  const size_t pauses = clock.Pauses().size();
  const std::atomic<bool> stop{true};
  const uint64_t before = MBusFrames(sim);
  EXPECT_EQ(line.SelectDevice(0, 7, 250, &stop), 2);
  EXPECT_EQ(line.ChangeBaudRate(7, 9600, &stop), 2);
  EXPECT_EQ(line.SwitchToModbus(7, &stop), 1);
  EXPECT_EQ(MBusFrames(sim), before);
  EXPECT_EQ(clock.Pauses().size(), pauses);
}

TEST(MBusLineSteps, AMissingPortFailsEveryStepWithoutPause) {
  TFakeClock clock;
  TMBusLineSteps line(MBus("/nonexistent/vek-line", 2400), clock);
  EXPECT_EQ(line.SelectDevice(0, 7, 250, nullptr), 1);
  EXPECT_EQ(line.ChangeBaudRate(7, 9600, nullptr), 1);
  EXPECT_EQ(line.SwitchToModbus(7, nullptr), 1);
  EXPECT_EQ(line.SwitchToMBus(7, nullptr), 1);
  EXPECT_TRUE(clock.Pauses().empty());
}
