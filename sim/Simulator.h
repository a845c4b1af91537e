// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The whole simulation: the lines of a scenario with their devices, and what the control commands ask.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/Line.h"
#include "sim/Profile.h"
#include "sim/Scenario.h"

namespace sim {

class TSimulator {
public:
  TSimulator(const TScenario& scenario, bool forceTiming);
  ~TSimulator();
  void Start();  // opens every line (throws) and starts its thread
  void Stop();
  const std::vector<std::unique_ptr<TLine>>& Lines() const { return LineList; }

  // Per device part: unit id, object code and request counters, as one JSON object.
  Json Stats();
  void ResetStats();
  // Power cycle of the named device (both parts of a double meter), or of all with an empty name.
  bool PowerCycle(const std::string& name);
  bool SetWiring(const std::string& name, int code);
  // Every device's simulated time jumps ahead (0 < seconds <= 10 years); false for another amount.
  bool Advance(double seconds);
  // The named device counts in this tariff from now on; false for no such device or tariff.
  bool SetTariff(const std::string& name, int tariff);
  // Test control of the named device's boot loader (see TBootLoader::BreakTransfer).
  bool BreakTransfer(const std::string& name, int block, bool corrupt);

private:
  std::mutex Lock;
  std::vector<std::unique_ptr<TSimDevice>> DeviceList;
  std::vector<std::unique_ptr<TLine>> LineList;
};

}  // namespace sim
