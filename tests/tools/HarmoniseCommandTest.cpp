// SPDX-License-Identifier: GPL-3.0-or-later
// vekcfg-cli harmonise against veksim: a line of devices at mixed rates and unit ids ends at the planned settings
// (a plain search at those settings finds it whole), a device that does not come to its new rate is moved back and
// ends the run, no device is moved onto one the search missed, Ctrl-C stops between two devices, the plan names
// collisions and devices that cannot move, and one lost answer does not decide a device's parity.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "tests/sim/SimTestUtil.h"
#include "tests/tools/ProgramRun.h"

using nlohmann::json;
using simtest::TSimProcess;

namespace {

TRun Cli(const std::string& args, const std::string& interruptAt = "") { return RunCli(args, interruptAt); }

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// A line whose own rate is 9600 baud; devices given as JSON objects.
std::string Scenario(const std::string& devices) {
  return R"({"lines": [{"kind": "rtu", "name": "bus", "baud": 9600, "devices": [)" + devices + "]}]}";
}

// The pty answers quickly; a time-out well above its answers keeps the run steady with both cores busy.
const std::string kLine = " --timeout 200 --to 6 --format json";

std::string Harmonise(TSimProcess& sim, const std::string& settings) {
  return "harmonise --rtu " + sim.Endpoint("bus") + " " + settings + kLine;
}

json Devices(const TRun& run) {
  const json doc = json::parse(run.Out, nullptr, false);
  return doc.is_object() ? doc.value("devices", json::array()) : json::array();
}

// The rows of one action: "at" to "result" (or "reason" when there is no result).
std::map<std::string, std::string> Rows(const json& devices, const std::string& action, const char* what) {
  std::map<std::string, std::string> rows;
  for (const json& d : devices)
    if (d.value("action", "") == action) rows[d.value("at", "")] = d.value(what, "");
  return rows;
}

// Unit ids of the identified devices a plain search finds at one rate and parity.
std::set<int> Search(TSimProcess& sim, const std::string& settings) {
  const TRun run = Cli("search --rtu " + sim.Endpoint("bus") + " " + settings +
                       " --timeout 200 --from 1 --to 6 --format json --quiet");
  std::set<int> units;
  const json doc = json::parse(run.Out, nullptr, false);
  if (!doc.is_object()) return units;
  for (const json& d : doc.value("devices", json::array()))
    if (d.value("identified", false)) units.insert(d.value("address", 0));
  return units;
}

int UnitOf(const std::string& settings) { return std::stoi(settings.substr(0, settings.find(' '))); }

TEST(CliHarmonise, AMixedLineEndsAtThePlannedSettingsAndAPlainSearchFindsItWhole) {
  TSimProcess sim(Scenario(R"(
    {"name": "a", "class": 6, "address": 3, "baud": 4800},
    {"name": "b", "class": 6, "address": 5, "baud": 4800},
    {"name": "c", "class": 6, "address": 5},
    {"name": "e", "class": 6, "address": 4, "baud": 38400},
    {"name": "d", "class": 1, "address": 2, "baud": 19200})"));
  const TRun dry = Cli(Harmonise(sim, "--baud 9600 --parity none"));
  ASSERT_EQ(dry.Code, 0) << dry.Err;
  const json plan = Devices(dry);
  EXPECT_EQ(Rows(plan, "keep", "to"), (std::map<std::string, std::string>{{"5 @ 9600 none", ""}})) << dry.Out;
  // b's unit id is taken at the new rate: it gets the lowest one that nothing answers at anywhere.
  EXPECT_EQ(Rows(plan, "move", "to"), (std::map<std::string, std::string>{{"3 @ 4800 none", "3 @ 9600 none"},
                                                                          {"4 @ 38400 none", "4 @ 9600 none"},
                                                                          {"5 @ 4800 none", "1 @ 9600 none"}}))
      << dry.Out;
  EXPECT_EQ(Rows(plan, "cannot move", "reason"),
            (std::map<std::string, std::string>{{"2 @ 19200 none", "its model cannot change its baud rate"}}))
      << dry.Out;
  EXPECT_TRUE(Has(dry.Err, "dry run: nothing was written")) << dry.Err;
  EXPECT_EQ(Search(sim, "--baud 9600 --parity none"), (std::set<int>{5})) << "the dry run moved nothing";

  const TRun run = Cli(Harmonise(sim, "--baud 9600 --parity none --apply"));
  ASSERT_EQ(run.Code, 0) << run.Err;
  std::set<int> planned = {5};
  for (const auto& [at, result] : Rows(Devices(run), "move", "result")) EXPECT_EQ(result, "moved") << at;
  for (const auto& [at, to] : Rows(Devices(run), "move", "to")) planned.insert(UnitOf(to));
  EXPECT_EQ(planned, (std::set<int>{1, 3, 4, 5}));
  EXPECT_EQ(Search(sim, "--baud 9600 --parity none"), planned);
  EXPECT_EQ(Search(sim, "--baud 4800 --parity none"), std::set<int>{}) << "nothing left at the old rate";
  EXPECT_EQ(Search(sim, "--baud 19200 --parity none"), std::set<int>{2}) << "the device that cannot move stays";
}

TEST(CliHarmonise, ADeviceThatDoesNotComeBackIsMovedBackAndNothingMoreIsMoved) {
  // f takes the new rate into its register but stays at 4800; its unit id 2 is taken at 9600, so it moves there too.
  TSimProcess sim(Scenario(R"(
    {"name": "f", "class": 6, "address": 2, "baud": 4800, "faults": {"keeps_baud": true}},
    {"name": "g", "class": 6, "address": 2},
    {"name": "h", "class": 6, "address": 3, "baud": 4800})"));
  const TRun run = Cli(Harmonise(sim, "--baud 9600 --parity none --apply"));
  EXPECT_EQ(run.Code, 3) << run.Err;
  const json devices = Devices(run);
  EXPECT_EQ(Rows(devices, "move", "result"),
            (std::map<std::string, std::string>{{"2 @ 4800 none", "moved back"}, {"3 @ 4800 none", "not started"}}))
      << run.Out;
  EXPECT_EQ(Rows(devices, "move", "reason")["2 @ 4800 none"], "it did not answer at its new settings") << run.Out;
  EXPECT_TRUE(Has(run.Err, "moving it back")) << run.Err;
  EXPECT_EQ(Search(sim, "--baud 4800 --parity none"), (std::set<int>{2, 3})) << "f back at its unit id, h untouched";
  EXPECT_EQ(Search(sim, "--baud 9600 --parity none"), (std::set<int>{2}));
}

TEST(CliHarmonise, NoDeviceIsMovedOntoOneTheSearchMissed) {
  // z leaves the search's three requests unanswered (one a parity), so unit 1 looks free at 9600 baud; b, whose unit
  // id is taken there, is planned onto it. Before anything is written, z answers at b's new settings.
  TSimProcess sim(Scenario(R"(
    {"name": "z", "class": 6, "address": 1, "faults": {"drop_first": 3}},
    {"name": "b", "class": 6, "address": 5, "baud": 4800},
    {"name": "c", "class": 6, "address": 5})"));
  const TRun run = Cli(Harmonise(sim, "--baud 9600 --parity none --apply"));
  EXPECT_EQ(run.Code, 3) << run.Err;
  const json devices = Devices(run);
  EXPECT_EQ(Rows(devices, "move", "to"), (std::map<std::string, std::string>{{"5 @ 4800 none", "1 @ 9600 none"}}))
      << run.Out;
  EXPECT_EQ(Rows(devices, "move", "result"), (std::map<std::string, std::string>{{"5 @ 4800 none", "not moved"}}))
      << run.Out;
  EXPECT_EQ(Rows(devices, "move", "reason")["5 @ 4800 none"],
            "a device the search missed answers at unit 1 at 9600 baud, parity none")
      << run.Out;
  EXPECT_TRUE(Has(run.Err, "search again")) << run.Err;
  EXPECT_EQ(Search(sim, "--baud 9600 --parity none"), (std::set<int>{1, 5})) << "no unit id shared";
}

TEST(CliHarmonise, CtrlCStopsBetweenTwoDevicesAndTheMovedOneIsInPlace) {
  TSimProcess sim(Scenario(R"(
    {"name": "p", "class": 6, "address": 1, "baud": 4800},
    {"name": "q", "class": 6, "address": 2, "baud": 4800},
    {"name": "r", "class": 6, "address": 3, "baud": 4800})"));
  // Ctrl-C while the first device is being written: it is finished and found again, the others are not started.
  const TRun run = Cli(Harmonise(sim, "--baud 9600 --parity none --apply"), "moving 1 @ 4800 none");
  EXPECT_EQ(run.Code, 130) << run.Err;
  EXPECT_EQ(Rows(Devices(run), "move", "result"),
            (std::map<std::string, std::string>{
                {"1 @ 4800 none", "moved"}, {"2 @ 4800 none", "not started"}, {"3 @ 4800 none", "not started"}}))
      << run.Out << run.Err;
  EXPECT_TRUE(Has(run.Err, "stopped after 1 of 3 moves")) << run.Err;
  EXPECT_EQ(Search(sim, "--baud 9600 --parity none"), (std::set<int>{1}));
  EXPECT_EQ(Search(sim, "--baud 4800 --parity none"), (std::set<int>{2, 3}));
}

TEST(CliHarmonise, ALostAnswerDoesNotDecideADevicesParity) {
  // s leaves the search's first request unanswered, the one at parity none; it answers at odd and even, as every
  // device on a pseudo-terminal does. Asked at none once more, it is a device at none that can be moved.
  TSimProcess sim(Scenario(R"({"name": "s", "class": 6, "address": 5, "baud": 4800, "faults": {"drop_first": 1}})"));
  const TRun run = Cli(Harmonise(sim, "--baud 9600 --parity none"));
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(Rows(Devices(run), "move", "to"), (std::map<std::string, std::string>{{"5 @ 4800 none", "5 @ 9600 none"}}))
      << run.Out;
  EXPECT_TRUE(Rows(Devices(run), "cannot move", "reason").empty()) << run.Out;
}

TEST(CliHarmonise, ThePlanNamesCollisionsAndModelsThatCannotMove) {
  TSimProcess sim(Scenario(R"(
    {"name": "x", "class": 6, "address": 4},
    {"name": "y", "class": 6, "address": 4},
    {"name": "m", "class": 1, "address": 2, "baud": 4800},
    {"name": "v", "class": 13, "address": 3, "baud": 4800},
    {"name": "s", "class": 6, "address": 5, "baud": 4800})"));
  const TRun run = Cli(Harmonise(sim, "--baud 19200 --parity none"));
  ASSERT_EQ(run.Code, 0) << run.Err;
  const json devices = Devices(run);
  EXPECT_EQ(Rows(devices, "collision", "reason"),
            (std::map<std::string, std::string>{
                {"4 @ 9600 none",
                 "several devices answer at unit 4 at 9600 baud, parity none: they cannot be told apart on the bus"}}))
      << run.Out;
  EXPECT_EQ(Rows(devices, "cannot move", "reason"),
            (std::map<std::string, std::string>{
                {"2 @ 4800 none", "its model cannot change its baud rate"},
                {"3 @ 4800 none", "its model cannot change its baud rate"},
                {"5 @ 4800 none", "its model cannot be set to 19200 baud (only 4800 or 9600)"}}))
      << run.Out;
  EXPECT_TRUE(Rows(devices, "move", "to").empty()) << run.Out;
}

}  // namespace
