// SPDX-License-Identifier: GPL-3.0-or-later
// Simulator scenarios: the JSON reader with its limits and the scenario checks against the shipped profiles;
// then the simulator is built from an accepted scenario, without opening its lines.
#include <stdexcept>

#include "sim/Scenario.h"
#include "sim/Simulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const sim::TProfileLibrary profiles(VEK_SIM_PROFILE_DIR);
  try {
    const sim::TScenario scenario =
        sim::LoadScenario(sim::ParseJson(reinterpret_cast<const char*>(data), size), profiles);
    sim::TSimulator simulator(scenario, false);
    simulator.Stats();
  } catch (const std::exception&) {
  }
  return 0;
}
