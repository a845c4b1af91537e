// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/Simulator.h"

#include <cstdio>

#include "sim/PtyLine.h"
#include "sim/TcpGateway.h"

namespace sim {

// The line is copied so forced timing does not change the scenario, and all devices share one
// start time.
TSimulator::TSimulator(const TScenario& scenario, bool forceTiming) {
  const auto start = TSimClock::now();
  for (TLineConfig line : scenario.Lines) {
    line.Timing = line.Timing || forceTiming;
    std::vector<TSimDevice*> devices;
    for (const TDeviceConfig& config : line.Devices) {
      DeviceList.push_back(std::make_unique<TSimDevice>(config, 1, nullptr, start, scenario.Speed));
      TSimDevice* first = DeviceList.back().get();
      devices.push_back(first);
      // A double meter gets a second part that shares the same config and has the first part as
      // its leader.
      if (config.Profile->IsDouble(config.ObjectCode)) {  // the second measuring part answers at the next unit id
        DeviceList.push_back(std::make_unique<TSimDevice>(config, 2, first, start, scenario.Speed));
        devices.push_back(DeviceList.back().get());
      }
    }
    // Each line gets the same mutex that the control methods below take.
    if (line.Kind == TLineKind::Tcp)
      LineList.push_back(std::make_unique<TTcpGateway>(line, devices, Lock));
    else
      LineList.push_back(std::make_unique<TPtyLine>(line, devices, Lock));
  }
}

TSimulator::~TSimulator() { Stop(); }

// Every line is opened before any is started, so an Open that throws leaves no line thread
// running.
void TSimulator::Start() {
  for (auto& line : LineList) line->Open();
  for (auto& line : LineList) line->Start();
}

void TSimulator::Stop() {
  for (auto& line : LineList) line->Stop();
}

Json TSimulator::Stats() {
  std::lock_guard<std::mutex> guard(Lock);
  Json devices = Json::array();
  for (const auto& line : LineList) {
    for (TSimDevice* d : line->Devices()) {
      char code[8];
      // A 16-bit code is at most four hex digits, so "0x" plus four digits plus the terminator
      // fits in 8 bytes: 0x1A2 gives "0x01A2".
      std::snprintf(code, sizeof code, "0x%04X", d->Config().ObjectCode);
      Json functions = Json::object();
      // JSON object keys are text, so function code 3 becomes the key "3".
      for (const auto& [fc, n] : d->Stats.Functions) functions[std::to_string(fc)] = n;
      devices.push_back({{"line", line->Config().Name},
                         {"name", d->Config().Name},
                         {"part", d->Part()},
                         {"unit", d->UnitId()},
                         {"object_code", code},
                         {"requests", d->Stats.Requests},
                         {"exceptions", d->Stats.Exceptions},
                         {"mbus_frames", d->Stats.MBusFrames},
                         {"functions", functions},
                         {"reads", d->Stats.Reads},
                         {"unlocked", d->IsUnlocked()},
                         {"uncommitted", d->Uncommitted()}});
    }
  }
  return Json{{"devices", devices}};
}

void TSimulator::ResetStats() {
  std::lock_guard<std::mutex> guard(Lock);
  for (auto& d : DeviceList) d->Stats = TDeviceStats{};
}

bool TSimulator::PowerCycle(const std::string& name) {
  std::lock_guard<std::mutex> guard(Lock);
  bool found = false;
  for (auto& d : DeviceList) {
    // An empty name matches every device; otherwise both parts of a double meter match, since they
    // share one name.
    if (!name.empty() && d->Config().Name != name) continue;
    d->PowerCycle();
    found = true;
  }
  return found;
}

bool TSimulator::SetWiring(const std::string& name, int code) {
  std::lock_guard<std::mutex> guard(Lock);
  bool found = false;
  for (auto& d : DeviceList)
    if (d->Config().Name == name) {
      d->SetWiring(code);
      found = true;
    }
  return found;
}

bool TSimulator::Advance(double seconds) {
  // The negated test also rejects NaN; ten years here is 315,360,000 seconds.
  if (!(seconds > 0 && seconds <= 10 * 365 * 86400.0)) return false;
  std::lock_guard<std::mutex> guard(Lock);
  for (auto& d : DeviceList) d->Advance(seconds);
  return true;
}

bool TSimulator::SetTariff(const std::string& name, int tariff) {
  std::lock_guard<std::mutex> guard(Lock);
  bool found = false;
  for (auto& d : DeviceList)
    if (d->Config().Name == name) {
      // The call returns false as soon as any matching part refuses the tariff.
      if (!d->SetTariff(tariff)) return false;
      found = true;
    }
  return found;
}

bool TSimulator::BreakTransfer(const std::string& name, int block, bool corrupt) {
  std::lock_guard<std::mutex> guard(Lock);
  bool found = false;
  for (auto& d : DeviceList) {
    // The second part of a double meter is skipped, so the transfer break is applied once, to the
    // first part's boot loader.
    if (d->Config().Name != name || d->Part() != 1) continue;
    d->Boot.BreakTransfer(block, corrupt);
    found = true;
  }
  return found;
}

}  // namespace sim
