// SPDX-License-Identifier: GPL-3.0-or-later
// vekcfg-cli backup and restore against veksim: what reaches the devices' registers, what they keep over a power
// cycle, what a refused or dry restore leaves untouched (the simulator's request counters), and Ctrl-C.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>

#include "core/base/DeviceConstants.h"
#include "core/base/FmtException.h"
#include "core/devices/CreateDevice.h"
#include "core/devices/Device.h"
#include "core/devices/Models.h"
#include "tests/TestUtil.h"
#include "tests/sim/SimTestUtil.h"
#include "tests/tools/ProgramRun.h"
#include "tools/BackupCommand.h"

using nlohmann::json;
using simtest::TSimProcess;

namespace {

// Cli forwards to RunCli. The Ctrl-C test passes "restoring unit 2" as interruptAt.
TRun Cli(const std::string& args, const std::string& interruptAt = "") { return RunCli(args, interruptAt); }

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Holding registers read straight from the simulator (MBAP header, function, count, then the words).
std::vector<uint16_t> ReadWords(int port, int unit, uint16_t start, uint16_t count) {
  // A TCP read answer has the function at index 7, the byte count at 8 and the words from 9. An
  // exception answer (function 0x83) or no answer gives an empty vector, which tests use to show
  // that nothing answers at a unit id. The byte count is not checked, and an odd trailing byte is
  // dropped.
  const simtest::Bytes a = simtest::TcpTransact(port, static_cast<uint8_t>(unit), simtest::ReadPdu(3, start, count));
  std::vector<uint16_t> words;
  if (a.size() < 9 || a[7] != 3) return words;
  for (size_t i = 9; i + 1 < a.size(); i += 2) words.push_back(static_cast<uint16_t>(a[i] << 8 | a[i + 1]));
  return words;
}

// The unlock write of kWriteUnlockCode to 0x2700 is sent first when asked, and its answer is not
// checked. Only the function 16 answer must be at least 8 bytes with 0x10 at index 7; an exception
// answer (0x90) fails.
void WriteWords(int port, int unit, uint16_t start, const std::vector<uint16_t>& values, bool unlock) {
  if (unlock) simtest::TcpTransact(port, static_cast<uint8_t>(unit), simtest::WritePdu(0x2700, {kWriteUnlockCode}));
  const simtest::Bytes a = simtest::TcpTransact(port, static_cast<uint8_t>(unit), simtest::WritePdu(start, values));
  ASSERT_GE(a.size(), 8u);
  ASSERT_EQ(a[7], 0x10) << "write refused";
}

// Writes (function 6 or 16) the simulator counted for the device at a unit since the last reset.
int Writes(TSimProcess& sim, int unit) {
  // Sums the counters under keys "6" and "16" of the device's functions. A key that is absent adds
  // nothing, so a device never written counts 0.
  const json d = sim.DeviceStats(unit);
  int n = 0;
  for (const char* fc : {"6", "16"})
    if (d["functions"].contains(fc)) n += d["functions"][fc].get<int>();
  return n;
}

// A model and the parameters the test changes on the source device, with their registers.
struct TModelCase {
  const char* Name;
  uint16_t Code;
  bool Legacy;
  struct TChange {
    const char* Parameter;
    // 0 means the register is looked up with RegisterOf.
    uint16_t Register;
    uint16_t Value;
  };
  std::vector<TChange> Changes;
};

// The legacy model writes its changes unlocked and saves them to EEPROM in SetUpSource. Its KTA
// register comes from the program's table. The modern model writes without unlocking.
const TModelCase kModels[] = {
    {"legacy", 0x711F, true, {{"Power int. time", 0x200A, 30}, {"KTA", 0, 10}}},
    {"modern", 0x7000, false, {{"Run hours Thrsh", 0x50D8, 2500}}},
};

// The register of a parameter as the program's table has it (0 in the case: look it up).
uint16_t RegisterOf(uint16_t code, const char* parameter) {
  // Builds a one-row catalogue for the code, e.g. 0x711F becomes "711F;M;d" under the header
  // "objCode;n;d". It then creates a device of that model and finds the parameter. It returns 0
  // when the model or parameter is unknown, which SetUpSource asserts against.
  TModels models;
  models.LoadCatalogue(Format("objCode;n;d\n%04X;M;d\n", code));
  auto device = CreateDevice("", models.Find(code), 1, 0, 0, 0);
  const TVariable* v = device ? device->FindVariable(parameter) : nullptr;
  return v ? v->Spec->Register : 0;
}

// Source at unit 1, three of its model at 2-4, a device of another model at 5.
std::string Scenario(uint16_t code, const std::string& faults = "") {
  // Only units 2-4 get the faults text, so the source at unit 1 always answers normally. The text
  // must start with a comma because it is spliced into the object. Unit 5 gets 0x711F when the
  // code is 0x7000, and 0x7000 for any other code.
  std::string devices;
  for (int unit = 1; unit <= 4; ++unit)
    devices += Format("{\"name\":\"d%d\",\"object_code\":\"0x%04X\",\"address\":%d%s},", unit, code, unit,
                      unit > 1 ? faults.c_str() : "");
  devices += Format("{\"name\":\"other\",\"object_code\":\"0x%04X\",\"address\":5}", code == 0x7000 ? 0x711F : 0x7000);
  return "{\"lines\":[{\"kind\":\"tcp\",\"name\":\"gw\",\"port\":0,\"devices\":[" + devices + "]}]}";
}

json ReadJson(const std::string& path) { return json::parse(ReadFileText(path)); }

class BackupRestore : public testing::TestWithParam<TModelCase> {
protected:
  // Changes the source's parameters (committed, on a protected device) and backs it up.
  void SetUpSource(TSimProcess& sim, const std::string& file) {
    // Each change is written to unit 1, after an unlock for legacy models. Its register is kept by
    // parameter name, so later reads check the same address.
    const TModelCase& m = GetParam();
    Port = sim.Port("gw");
    for (const auto& c : m.Changes) {
      const uint16_t reg = c.Register ? c.Register : RegisterOf(m.Code, c.Parameter);
      ASSERT_NE(reg, 0) << c.Parameter;
      WriteWords(Port, 1, reg, {c.Value}, m.Legacy);
      Registers[c.Parameter] = reg;
    }
    // For legacy models, unlock again and write kSaveEepromCode to 0x2600 with a 300 ms wait and
    // no check of the answer. The backup then runs, and it must exit 0.
    if (m.Legacy) simtest::TcpTransact(Port, 1, simtest::WritePdu(0x2700, {kWriteUnlockCode}));
    if (m.Legacy) simtest::TcpTransact(Port, 1, simtest::WritePdu(0x2600, {kSaveEepromCode}), 300);
    const TRun backup = Cli(Format("backup --tcp 127.0.0.1:%d --unit 1 --out ", Port) + file + " --quiet");
    ASSERT_EQ(backup.Code, 0) << backup.Err;
  }
  int Port = 0;
  std::map<std::string, uint16_t> Registers;
};

TEST_P(BackupRestore, RestoreOntoThreeDevicesWritesCommitsAndSurvivesAPowerCycle) {
  const TModelCase& m = GetParam();
  TTempDir dir;
  TSimProcess sim(Scenario(m.Code));
  SetUpSource(sim, dir / "b.json");
  const json backup = ReadJson(dir / "b.json");
  EXPECT_EQ(backup["object_code"], m.Code);
  EXPECT_EQ(backup["unit"], 1);
  EXPECT_EQ(backup["firmware"], "1.2.3");
  EXPECT_FALSE(backup["model"].get<std::string>().empty());
  std::map<std::string, int64_t> raws;
  // Raw values are collected by parameter name, so each changed parameter can be checked against
  // the value SetUpSource wrote.
  for (const auto& p : backup["parameters"]) raws[p["name"]] = p["raw"];
  for (const auto& c : m.Changes) EXPECT_EQ(raws[c.Parameter], c.Value) << c.Parameter;

  const TRun restore = Cli(Format("restore --tcp 127.0.0.1:%d --units 2-4 --format json --in ", Port) + (dir / "b.json"));
  ASSERT_EQ(restore.Code, 0) << restore.Err;
  const json result = json::parse(restore.Out);
  ASSERT_EQ(result["devices"].size(), 3u);
  for (const auto& d : result["devices"]) {
    EXPECT_EQ(d["result"], "restored");
    // Legacy devices must report a committed write and modern ones that no commit was needed.
    // Every parameter the test changed must be "written" on each target.
    EXPECT_EQ(d["commit"], m.Legacy ? "done" : "not needed");
    for (const auto& p : d["parameters"])
      if (Registers.count(p["name"])) {
        EXPECT_EQ(p["result"], "written") << p["name"];
      }
  }
  // The first pass reads the targets right after the restore. The second pass reads them after a
  // power cycle, so values held only until power-off would fail there. Each pass also requires
  // every target to be locked again with no uncommitted writes.
  for (bool cycled : {false, true}) {
    if (cycled) {
      ASSERT_EQ(sim.Command("power-cycle"), "OK");
    }
    for (int unit = 2; unit <= 4; ++unit) {
      SCOPED_TRACE(Format("unit %d%s", unit, cycled ? " after a power cycle" : ""));
      for (const auto& c : m.Changes)
        EXPECT_EQ(ReadWords(Port, unit, Registers[c.Parameter], 1), std::vector<uint16_t>{c.Value}) << c.Parameter;
      const json stats = sim.DeviceStats(unit);
      EXPECT_EQ(stats["uncommitted"], 0);
      EXPECT_EQ(stats["unlocked"], false);
    }
  }
  // Every parameter, read back by a backup of each device, equals the source's.
  for (int unit = 2; unit <= 4; ++unit) {
    const std::string file = dir / Format("t%d.json", unit);
    ASSERT_EQ(Cli(Format("backup --tcp 127.0.0.1:%d --unit %d --quiet --out ", Port, unit) + file).Code, 0);
    EXPECT_EQ(ReadJson(file)["parameters"], backup["parameters"]) << unit;
  }
}

TEST_P(BackupRestore, AnotherModelIsRefusedAndNothingIsWritten) {
  TTempDir dir;
  TSimProcess sim(Scenario(GetParam().Code));
  SetUpSource(sim, dir / "b.json");
  // Resetting the counters drops the setup's traffic, so any write counted afterwards comes from
  // the restore.
  ASSERT_EQ(sim.Command("reset"), "OK");
  // Units 2-5 include unit 5, which has the other model. Exit code 3 and no write on any of units
  // 2-5 show the refusal comes before the first device is touched, not on reaching unit 5.
  const TRun restore = Cli(Format("restore --tcp 127.0.0.1:%d --units 2-5 --in ", Port) + (dir / "b.json"));
  EXPECT_EQ(restore.Code, 3);
  EXPECT_TRUE(Has(restore.Err, "unit 5 is a ")) << restore.Err;
  EXPECT_TRUE(Has(restore.Err, "restore refused, nothing written")) << restore.Err;
  for (int unit = 2; unit <= 5; ++unit) EXPECT_EQ(Writes(sim, unit), 0) << unit;
}

TEST_P(BackupRestore, DryRunListsTheDifferencesAndWritesNothing) {
  const TModelCase& m = GetParam();
  TTempDir dir;
  TSimProcess sim(Scenario(m.Code));
  SetUpSource(sim, dir / "b.json");
  ASSERT_EQ(sim.Command("reset"), "OK");
  // Each CSV row starts with the unit and the parameter name. Both "differs" rows (changed
  // parameters) and "unchanged" rows must appear, while the device counters show no write.
  const TRun dry = Cli(Format("restore --tcp 127.0.0.1:%d --units 2-4 --dry-run --format csv --in ", Port) + (dir / "b.json"));
  ASSERT_EQ(dry.Code, 0) << dry.Err;
  for (int unit = 2; unit <= 4; ++unit) {
    EXPECT_EQ(Writes(sim, unit), 0) << unit;
    for (const auto& c : m.Changes)
      EXPECT_TRUE(Has(dry.Out, Format("%d,%s,", unit, c.Parameter))) << dry.Out;
  }
  EXPECT_TRUE(Has(dry.Out, ",differs\r\n")) << dry.Out;
  EXPECT_TRUE(Has(dry.Out, ",unchanged\r\n")) << dry.Out;
  EXPECT_FALSE(Has(dry.Out, "Save in EEPROM")) << "nothing to commit in a dry run";
}

// Each instance is named after the case's Name, e.g. legacy or modern.
INSTANTIATE_TEST_SUITE_P(Families, BackupRestore, testing::ValuesIn(kModels),
                         [](const auto& param) { return std::string(param.param.Name); });

// Ctrl-C while devices are being restored: the restore stops between two devices, so none is left unlocked or with
// writes it did not commit.
TEST(BackupRestoreInterrupt, CtrlCLeavesNoDeviceBetweenUnlockAndCommit) {
  TTempDir dir;
  // Slow answers keep each device's sequence long enough for the signal to arrive inside one.
  TSimProcess sim(Scenario(0x711F, ",\"faults\":{\"delay_ms\":40}"));
  const int port = sim.Port("gw");
  // Only 0x200A is changed on the source, with an unlock first, so the restore has something to
  // write.
  WriteWords(port, 1, 0x200A, {30}, true);
  ASSERT_EQ(Cli(Format("backup --tcp 127.0.0.1:%d --unit 1 --quiet --out ", port) + (dir / "b.json")).Code, 0);
  ASSERT_EQ(sim.Command("reset"), "OK");
  const TRun restore =
      Cli(Format("restore --tcp 127.0.0.1:%d --units 2-4 --in ", port) + (dir / "b.json"), "restoring unit 2");
  EXPECT_EQ(restore.Code, 130) << restore.Err;
  EXPECT_TRUE(Has(restore.Err, "stopped after 1 of 3 devices")) << restore.Err;
  EXPECT_TRUE(Has(restore.Out, "Save in EEPROM")) << restore.Out;
  for (int unit = 2; unit <= 4; ++unit) {
    SCOPED_TRACE(unit);
    const json stats = sim.DeviceStats(unit);
    EXPECT_EQ(stats["unlocked"], false);
    EXPECT_EQ(stats["uncommitted"], 0);
  }
  // Unit 2 was finished and committed. Units 3 and 4 saw no write at all, and all three ended
  // locked with nothing uncommitted.
  EXPECT_GT(Writes(sim, 2), 0) << "the device under way was finished";
  EXPECT_EQ(Writes(sim, 3), 0);
  EXPECT_EQ(Writes(sim, 4), 0);
  // The port was released: the gateway serves the next command.
  EXPECT_EQ(Cli(Format("backup --tcp 127.0.0.1:%d --unit 3 --quiet --out ", port) + (dir / "c.json")).Code, 0);
}

// The unit id row moves the device (committed) only when asked, never onto a unit id in use; the name goes into the
// project with the device's new unit id.
TEST(BackupRestoreUnitId, WithUnitIdAndNameTheDeviceMovesAndTheProjectFollows) {
  TTempDir dir;
  // Two devices of one model, at units 1 and 2. The project file from the search lists unit 2,
  // whose entry the restore later updates.
  TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
    {"name":"src","object_code":"0x7029","address":1},{"name":"dst","object_code":"0x7029","address":2}]}]})");
  const int port = sim.Port("gw");
  const std::string gw = Format("--tcp 127.0.0.1:%d ", port);
  ASSERT_EQ(Cli("backup " + gw + "--unit 1 --quiet --out " + (dir / "b.json")).Code, 0);
  ASSERT_EQ(Cli("search " + gw + "--from 2 --to 2 --quiet --project " + (dir / "p.xml")).Code, 0);

  // The unchanged backup carries unit id 1. Moving unit 2 onto it is refused because unit 1
  // answers on the line.
  const TRun taken = Cli("restore " + gw + "--unit 2 --with-unit-id --in " + (dir / "b.json"));
  EXPECT_EQ(taken.Code, 3);
  EXPECT_TRUE(Has(taken.Err, "unit 1 is in use on the line: restore refused, nothing written")) << taken.Err;

  json backup = ReadJson(dir / "b.json");
  // The copy's unit id becomes 9 and its name "Feeder 7". The reset then clears the counters left
  // by the refused attempt.
  for (auto& p : backup["parameters"])
    if (p["name"] == "Unit id") p["raw"] = 9;
  backup["name"] = "Feeder 7";
  WriteFileText(dir / "b9.json", backup.dump());
  ASSERT_EQ(sim.Command("reset"), "OK");
  // Without --with-unit-id the "Unit id" row is skipped, and register 0x002B at unit 2 still reads
  // 2.
  const TRun plain = Cli("restore " + gw + "--unit 2 --in " + (dir / "b9.json"));
  EXPECT_EQ(plain.Code, 0) << plain.Err;
  EXPECT_FALSE(Has(plain.Out, "Unit id")) << "left out unless asked";
  EXPECT_EQ(ReadWords(port, 2, 0x002B, 1), std::vector<uint16_t>{2});

  // With both flags the device moves to 9 and nothing answers at 2. The move survives a power
  // cycle, and the project gets the new name.
  const TRun moved =
      Cli("restore " + gw + "--unit 2 --with-unit-id --with-name --project " + (dir / "p.xml") + " --in " + (dir / "b9.json"));
  ASSERT_EQ(moved.Code, 0) << moved.Err;
  EXPECT_TRUE(Has(moved.Out, "Unit id")) << moved.Out;
  EXPECT_EQ(ReadWords(port, 9, 0x002B, 1), std::vector<uint16_t>{9});
  EXPECT_TRUE(ReadWords(port, 2, 0x002B, 1).empty()) << "nothing answers at the old unit id";
  ASSERT_EQ(sim.Command("power-cycle"), "OK");
  EXPECT_EQ(ReadWords(port, 9, 0x002B, 1), std::vector<uint16_t>{9}) << "committed";
  const std::string project = ReadFileText(dir / "p.xml");
  EXPECT_TRUE(Has(project, "Feeder 7")) << project;
}

TEST(BackupRestoreJson, PythonReadsTheBackupAndTheRestoreResult) {
  TTempDir dir;
  TSimProcess sim(Scenario(0x7000));
  const int port = sim.Port("gw");
  ASSERT_EQ(Cli(Format("backup --tcp 127.0.0.1:%d --unit 1 --quiet --out ", port) + (dir / "b.json")).Code, 0);
  const TRun restore =
      Cli(Format("restore --tcp 127.0.0.1:%d --unit 2 --format json --quiet --in ", port) + (dir / "b.json"));
  ASSERT_EQ(restore.Code, 0) << restore.Err;
  WriteFileText(dir / "r.json", restore.Out);
  // Prints the backup's format, version, object code (0x7000 is 28672), unit and the type of a raw
  // value. It also prints the restore's dry_run, per-device results and the set of parameter
  // results, checking the JSON is usable outside C++.
  WriteFileText(dir / "read.py",
                "import json, sys\n"
                "b = json.load(open(sys.argv[1])); r = json.load(open(sys.argv[2]))\n"
                "print(b['format'], b['version'], b['object_code'], b['unit'], type(b['parameters'][0]['raw']).__name__)\n"
                "print(r['dry_run'], [(d['unit'], d['result'], d['commit']) for d in r['devices']])\n"
                "print(sorted(set(p['result'] for d in r['devices'] for p in d['parameters'])))\n");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const TRun python = [&] {
    TRun run;
    // The child sends its standard output into the pipe and exits 127 if python3 cannot be
    // started. The parent closes its write end so the read loop ends when the child exits. A child
    // killed by a signal gives code -1.
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      execlp("python3", "python3", (dir / "read.py").c_str(), (dir / "b.json").c_str(), (dir / "r.json").c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) run.Out.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }();
  ASSERT_EQ(python.Code, 0);
  EXPECT_EQ(python.Out,
            "vekcfg-backup 1 28672 1 int\n"
            "False [(2, 'unchanged', 'not needed')]\n"
            "['unchanged']\n");
}

TEST(BackupArguments, RefusedCombinationsSayWhy) {
  struct TCase {
    bool Restore;
    std::string Args, Reason;
  };
  const TCase cases[] = {
      {true, "--tcp 127.0.0.1:1 --units 2-4 --with-unit-id --in b.json", "--with-unit-id makes no sense with --units"},
      {true, "--tcp 127.0.0.1:1 --units 2-4 --with-name --project p.xml --in b.json", "--with-name makes no sense"},
      {true, "--tcp 127.0.0.1:1 --unit 2 --with-name --in b.json", "--with-name needs --project FILE"},
      {true, "--tcp 127.0.0.1:1 --unit 2 --units 3-4 --in b.json", "give --unit N or --units A-B"},
      {true, "--tcp 127.0.0.1:1 --units 4-2 --in b.json", "bad unit range 4-2"},
      {true, "--tcp 127.0.0.1:1 --unit 2", "--in FILE is missing"},
      {false, "--tcp 127.0.0.1:1 --units 2-4 --out b.json", "unknown argument --units"},
      {false, "--tcp 127.0.0.1:1 --unit 0 --out b.json", "bad unit"},
      {false, "--tcp 127.0.0.1:1 --unit 2 --out b.json --dry-run", "unknown argument --dry-run"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args);
    std::vector<std::string> args;
    // Splits the case text at each single blank, e.g. "--unit 2" gives "--unit" and "2". When no
    // blank is left, npos - at takes the rest of the string.
    for (size_t at = 0; at < c.Args.size();) {
      const size_t blank = c.Args.find(' ', at);
      args.push_back(c.Args.substr(at, blank - at));
      at = blank == std::string::npos ? c.Args.size() : blank + 1;
    }
    std::string error;
    // Restore cases must fail for the reasons shown. Backup (Restore false) accepts neither
    // --units nor --dry-run, and rejects unit 0.
    EXPECT_FALSE(ParseBackupArguments(args, c.Restore, &error));
    EXPECT_TRUE(Has(error, c.Reason)) << error;
  }
  std::string error;
  // A valid restore with a unit range and --dry-run yields From 2, To 4 and DryRun set.
  const auto ok = ParseBackupArguments({"--tcp", "127.0.0.1:1", "--units", "2-4", "--in", "b.json", "--dry-run"}, true,
                                       &error);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(ok->From, 2);
  EXPECT_EQ(ok->To, 4);
  EXPECT_TRUE(ok->DryRun);
}

TEST(BackupRestoreFile, ABrokenBackupIsRefusedBeforeTheBusIsOpened) {
  TTempDir dir;
  TSimProcess sim(Scenario(0x7000));
  // "model" is a number, so the file fails validation. Zero requests counted at unit 2 shows no
  // request was sent to it.
  WriteFileText(dir / "b.json", R"({"format":"vekcfg-backup","version":1,"model":5})");
  const TRun restore = Cli(Format("restore --tcp 127.0.0.1:%d --unit 2 --in ", sim.Port("gw")) + (dir / "b.json"));
  EXPECT_EQ(restore.Code, 3);
  EXPECT_TRUE(Has(restore.Err, "member \"model\" must be a string")) << restore.Err;
  EXPECT_EQ(sim.DeviceStats(2)["requests"], 0);
}

}  // namespace
