// SPDX-License-Identifier: GPL-3.0-or-later
// vekcfg-cli verify against veksim: a site as its project and backups have it passes; each fault of the
// installation or of a device, made by the simulator as physics has it, fails exactly the check that names it.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/base/FmtException.h"
#include "tests/TestUtil.h"
#include "tests/sim/SimTestUtil.h"
#include "tests/tools/ProgramRun.h"

using nlohmann::json;
using simtest::TSimProcess;

namespace {

TRun Cli(const std::string& args, const std::string& interruptAt = "") { return RunCli(args, interruptAt); }

// The site: a transformer-connected three-phase meter (CT 200/5), a direct single-phase meter, a legacy analyser
// (KTA 5). Loads are low enough that the currents stay below the transformers' ratings. extra[unit] is added to
// that device's JSON; a device whose extra is "-" is left out.
std::string Scenario(std::map<int, std::string> extra = {}) {
  const std::map<int, std::string> devices = {
      {1, R"("name":"incomer","class":1,"object_code":"0x7006","wiring":"3n-3E","load":0.5,"values":{"*KTA":40})"},
      {2, R"("name":"office","class":2,"load":0.5)"},
      {3, R"("name":"analyser","class":13,"load":0.5)"},
  };
  std::string list;
  for (const auto& [unit, text] : devices) {
    if (extra[unit] == "-") continue;
    list +=
        std::string(list.empty() ? "" : ",") + "{" + text + ",\"address\":" + std::to_string(unit) + extra[unit] + "}";
  }
  return R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[)" + list + "]}]}";
}

// The project of the site on the simulator's port, with the transformer ratios the installer entered.
std::string Project(int port) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<devices><communication_channel><protocol>modbus-tcp</protocol>"
         "<ip_address>127.0.0.1</ip_address><port>" +
         std::to_string(port) +
         "</port><read_timeout>1500</read_timeout></communication_channel>"
         "<item><model>0x7006</model><modbus_addr>1</modbus_addr><name>incomer</name><KTA>40</KTA></item>"
         "<item><model>0x700d</model><modbus_addr>2</modbus_addr><name>office</name></item>"
         "<item><model>0x711f</model><modbus_addr>3</modbus_addr><name>analyser</name><KTA>5</KTA></item>"
         "</devices>\n";
}

// Unit -> the checks that did not pass, from the JSON output: failed ones, and warnings apart.
struct TOutcome {
  std::map<int, std::set<std::string>> Failed, Warned;
  std::set<int> Devices;
};

TOutcome Outcome(const json& doc) {
  TOutcome o;
  for (const json& d : doc["devices"]) {
    const int unit = d["unit"].get<int>();
    o.Devices.insert(unit);
    for (const json& c : d["checks"]) {
      if (c["result"] == "fail") o.Failed[unit].insert(c["check"].get<std::string>());
      if (c["result"] == "warning") o.Warned[unit].insert(c["check"].get<std::string>());
    }
  }
  return o;
}

class VerifyCommand : public testing::Test {
protected:
  // The backups are taken once, of the site as it was delivered.
  static void SetUpTestSuite() {
    Dir = new TTempDir();
    std::filesystem::create_directories(Dir->path / "backups");
    TSimProcess sim(Scenario());
    for (int unit = 1; unit <= 3; ++unit) {
      const TRun run =
          Cli("backup --tcp " + sim.Endpoint("gw") + " --unit " + std::to_string(unit) + " --quiet --out " +
              (Dir->path / "backups" / ("unit" + std::to_string(unit) + ".json")).string());
      ASSERT_EQ(run.Code, 0) << "backup of unit " << unit;
    }
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }

  // Verifies the site the scenario describes; the JSON document and the exit code.
  static std::pair<int, json> Verify(const std::string& scenario, const std::string& options = "") {
    TSimProcess sim(scenario);
    const std::filesystem::path project = Dir->path / "site.xml";
    WriteFileText(project, Project(sim.Port("gw")));
    const TRun run = Cli("verify --project " + project.string() + " --backups " + (Dir->path / "backups").string() +
                         " --format json " + options);
    json doc;
    try {
      doc = json::parse(run.Out);
    } catch (const json::exception&) {
      ADD_FAILURE() << "not JSON: " << run.Out;
    }
    return {run.Code, doc};
  }

  static inline TTempDir* Dir = nullptr;
};

TEST_F(VerifyCommand, CleanSitePasses) {
  const auto [code, doc] = Verify(Scenario());
  const TOutcome o = Outcome(doc);
  EXPECT_EQ(code, 0) << doc.dump(1);
  EXPECT_EQ(o.Devices, (std::set<int>{1, 2, 3}));
  EXPECT_TRUE(o.Failed.empty()) << doc.dump(1);
  EXPECT_EQ(doc["failed"], 0);
  // Without a firmware folder holding their packages, the firmware is the only thing to look at.
  for (const auto& [unit, checks] : o.Warned) EXPECT_EQ(checks, std::set<std::string>{"Firmware"}) << unit;
  // Every live check ran on the three-phase meter, and the checks are grouped by device in the project's order.
  std::set<std::string> checks;
  for (const json& c : doc["devices"][0]["checks"]) checks.insert(c["check"].get<std::string>());
  for (const char* name : {"Present", "Model and identifier", "Configuration", "Transformer ratio", "Voltage",
                           "Frequency", "Energy direction", "Phase sequence", "Current", "Power factor"})
    EXPECT_TRUE(checks.count(name)) << name;
  EXPECT_EQ(doc["devices"][0]["unit"], 1);
  EXPECT_EQ(doc["devices"][2]["unit"], 3);
}

TEST_F(VerifyCommand, EachFaultFailsItsCheck) {
  const struct {
    const char* Fault;
    int Unit;
    std::string Extra;
    std::set<std::string> Failed;
  } cases[] = {
      {"reversed current transformer", 1, R"(,"faults":{"reversed_ct":[2]})", {"Energy direction"}},
      {"two phases swapped", 1, R"(,"faults":{"swapped_phases":true})", {"Phase sequence"}},
      {"voltage 20 % low", 3, R"(,"faults":{"voltage":0.8})", {"Voltage"}},
      {"transformer ratio other than the project's", 1, R"(,"values":{"*KTA":50})", {"Transformer ratio"}},
      {"replaced by another model", 2, R"(,"class":1,"object_code":"0x7006")", {"Model and identifier"}},
      {"replaced by another of its model", 2, R"(,"id_code":"0x4A020099")", {"Model and identifier"}},
      {"parameter changed since the backup", 2, R"(,"values":{"Run hours Thrsh":20})", {"Configuration"}},
      {"device missing", 3, "-", {"Present"}},
      // A later member of the same name wins: the analyser's load four times as high, above its 25 A rating.
      {"current above the transformer's rating", 3, R"(,"load":2)", {"Current"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Fault);
    // A fault given as a device's JSON replaces the device's class when it names one.
    std::map<int, std::string> extra{{c.Unit, c.Extra}};
    std::string scenario = Scenario(extra);
    if (c.Extra.find("\"class\"") != std::string::npos) {
      const size_t at = scenario.find(R"("class":2)");
      scenario.erase(at, std::string(R"("class":2,)").size());
    }
    const auto [code, doc] = Verify(scenario);
    const TOutcome o = Outcome(doc);
    EXPECT_EQ(code, 3) << doc.dump(1);
    ASSERT_EQ(o.Failed.size(), 1u) << doc.dump(1);
    EXPECT_EQ(o.Failed.begin()->first, c.Unit) << doc.dump(1);
    EXPECT_EQ(o.Failed.begin()->second, c.Failed) << doc.dump(1);
  }
}

TEST_F(VerifyCommand, NominalVoltageAndFrequencyAreTheInstallers) {
  // The same healthy site held against a 110 V supply and a 60 Hz grid: every voltage and frequency fails.
  const auto [code, doc] = Verify(Scenario(), "--nominal 110/190 --frequency 60");
  const TOutcome o = Outcome(doc);
  EXPECT_EQ(code, 3);
  for (int unit = 1; unit <= 3; ++unit)
    EXPECT_EQ(o.Failed.at(unit), (std::set<std::string>{"Voltage", "Frequency"})) << unit;
  EXPECT_EQ(Cli("verify --project x.xml --nominal 230x").Code, 64);
  EXPECT_EQ(Cli("verify --backups dir").Code, 64);
}

TEST_F(VerifyCommand, AcceptanceSheetReadsBackInOpenpyxl) {
  // One fault, so that the sheet holds a failed row as well.
  TSimProcess sim(Scenario({{2, R"(,"values":{"Run hours Thrsh":20})"}}));
  const std::filesystem::path project = Dir->path / "sheet-site.xml", sheet = Dir->path / "acceptance.xlsx";
  WriteFileText(project, Project(sim.Port("gw")));
  const TRun run = Cli("verify --project " + project.string() + " --backups " + (Dir->path / "backups").string() +
                       " --format json --out " + sheet.string() +
                       " --plant 'Plant North' --editor-company 'Vek Service'" + " --editor-name 'Eva Rossi'");
  EXPECT_EQ(run.Code, 3);
  const json doc = json::parse(run.Out);
  WriteFileText(Dir->path / "read.py", R"(import json, sys
from openpyxl import load_workbook
wb = load_workbook(sys.argv[1])
ws = wb["Acceptance"]
print(json.dumps([[c for c in row] for row in ws.iter_rows(values_only=True)]))
)");
  const TRun read = [&] {
    TRun r;
    FILE* pipe =
        popen((std::string(VEK_PYTHON3) + " " + (Dir->path / "read.py").string() + " " + sheet.string()).c_str(), "r");
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) r.Out.append(buf, n);
    r.Code = pclose(pipe);
    return r;
  }();
  ASSERT_EQ(read.Code, 0) << read.Out;
  const json rows = json::parse(read.Out);
  ASSERT_GT(rows.size(), 7u);
  EXPECT_EQ(rows[0][0], "Acceptance");
  EXPECT_EQ(rows[1][0], "Date and time");
  EXPECT_EQ(rows[1][1].get<std::string>().size(), 16u) << rows[1][1];  // YYYY-MM-DD HH:MM
  EXPECT_EQ(rows[2][1], "Vek Service, Eva Rossi");
  EXPECT_EQ(rows[3][1], "Plant North");
  EXPECT_EQ(rows[4][1], Format("%d checks: %d passed, %d warnings, 1 failed",
                               doc["passed"].get<int>() + doc["warnings"].get<int>() + 1, doc["passed"].get<int>(),
                               doc["warnings"].get<int>()));
  EXPECT_EQ(rows[6], json({"Device", "Address", "Check", "Result", "Reason"}));
  // Every check of the run, in its order, with its result and reason.
  size_t r = 7;
  for (const json& d : doc["devices"])
    for (const json& c : d["checks"]) {
      ASSERT_LT(r, rows.size());
      EXPECT_EQ(rows[r], json({d["name"], std::to_string(d["unit"].get<int>()), c["check"], c["result"], c["reason"]}));
      ++r;
    }
  EXPECT_EQ(r, rows.size());
}

}  // namespace
