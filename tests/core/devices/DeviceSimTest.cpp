// SPDX-License-Identifier: GPL-3.0-or-later
// Devices against the simulator over a real Modbus TCP gateway and a simulated M-Bus line: what a polling
// pass asks, what it makes of the answers, and the write sequences of protected devices.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/base/DeviceConstants.h"
#include "core/base/FmtException.h"
#include "core/comm/CommLog.h"
#include "core/comm/CommThread.h"
#include "core/devices/CreateDevice.h"
#include "core/devices/Devices.h"
#include "core/devices/Models.h"
#include "tests/TestUtil.h"
#include "tests/core/devices/EveryClass.h"
#include "tests/sim/SimTestUtil.h"

using simtest::TSimProcess;

namespace {

TModbusClientParams Gateway(int port) {
  TModbusClientParams p;
  p.Kind = ckModbusTcp;
  p.Host = "127.0.0.1";
  p.Port = port;
  p.ReadTimeout = 1500;
  return p;
}

// A communication thread whose client the test drives itself, as the jobs do on their thread.
std::unique_ptr<TCommThread> OpenChannel(const TModbusClientParams& params) {
  // EXPECT rather than ASSERT: a failed Open is recorded, but the thread is still returned, so the
  // caller's own checks report what goes wrong next.
  auto thread = std::make_unique<TCommThread>(params, false, true, nullptr, nullptr, nullptr);
  EXPECT_TRUE(thread->Client()->Open());
  return thread;
}

// Every test gets a catalogue with one model per class from EveryClass.h, plus a row for object
// code 7011, which the M-Bus test looks up.
struct DeviceSim : ::testing::Test {
  TModels models;
  void SetUp() override { models.LoadCatalogue(EveryClassCatalogue() + "7011;T3M;mbus\n"); }
};

}  // namespace

// One simulator serves all classes, and each device sits at the unit id equal to its class number.
// Each loop pass builds a fresh device and checks one full read of it.
TEST_F(DeviceSim, FirstPassReadsEveryBlockOnceOnEveryClass) {
  TSimProcess sim(EveryClassGatewayScenario());
  auto thread = OpenChannel(Gateway(sim.Port("gw")));
  for (const auto& entry : kEveryClass) {
    SCOPED_TRACE("class " + std::to_string(entry.Class));
    auto d = CreateDevice("", models.Find(entry.Code), static_cast<uint8_t>(entry.Class), 0, 0, 0);
    ASSERT_TRUE(d);
    // Setting every poll group bit means DueBlocks counts each configuration block at its fast
    // period, as the device does.
    d->PollMode = 0xFFFF;
    // Clears the simulator's counters, so the request count compared with DueBlocks belongs to
    // this device's pass alone.
    sim.Command("reset");
    ASSERT_EQ(d->PollVariables(*thread, true, true), prDone);
    // The request count must equal DueBlocks exactly: one request per due block, with no block
    // read twice and none skipped.
    EXPECT_EQ(sim.DeviceStats(entry.Class)["requests"].get<int>(), DueBlocks(*d));
    EXPECT_EQ(d->CommStatus, 1);
    int valid = 0;
    for (const auto& v : d->Variables) {
      // Entries with BlockCount 0 are not the first entry of a block, so only block heads are
      // checked.
      if (v->Spec->BlockCount == 0 || v->ReadStatus == 0) continue;
      EXPECT_EQ(v->ReadStatus, 1) << v->Spec->Name;  // optional blocks are absent without an error
      EXPECT_EQ(v->ReadError, 0) << v->Spec->Name;
      valid += v->Valid;
    }
    // At least one variable must come back valid, so a pass that sent its requests but decoded
    // nothing still fails.
    EXPECT_GT(valid, 0);
    // The wiring the simulator was given comes back through the device's own rules.
    const int32_t connection = d->GetConnection();
    // A non-positive connection means the class reports none, so it is skipped. Every device in
    // the scenario was given wiring "3n-3E", which comes back as 0x11 on class 6 and as 0x43 on
    // the others.
    if (connection > 0) {
      EXPECT_EQ(connection, entry.Class == 6 ? 0x11 : 0x43);
    }
  }
}

// The first pass learns the stored pulse weight. The test then picks a different value (before 2
// gives wanted 3, anything else gives 2), so each write is a real change.
TEST_F(DeviceSim, ProtectedWriteSurvivesPowerCycleOnlyAfterCommit) {
  TSimProcess sim(EveryClassGatewayScenario());
  auto thread = OpenChannel(Gateway(sim.Port("gw")));
  auto d = CreateDevice("", models.Find(0x702C), 7, 0, 0, 0);
  d->PollMode = 0xFFFF;
  ASSERT_EQ(d->PollVariables(*thread, true, true), prDone);
  TVariable* header = d->FindVariable("#Setup vars");
  TVariable* unlock = d->FindVariable("Write unlock");
  TVariable* save = d->FindVariable("Save in EEPROM");
  TVariable* weight = d->FindVariable("Pulse weight");
  ASSERT_TRUE(header && unlock && save && weight);
  const int64_t before = weight->GetRaw(0xFFFF);
  const int32_t wanted = before == 2 ? 3 : 2;

  // Each run clears the counters, stages the value, then writes the unlock followed by the whole
  // setup group. With commit, it also writes a second unlock and the save. After a simulated power
  // cycle it reads the device back.
  auto writeWeight = [&](bool commit) {
    sim.Command("reset");
    weight->SetPending(wanted);
    // Each protected write in the sequence is preceded by its own unlock write.
    ASSERT_TRUE(unlock->WriteMasked(kWriteUnlockCode, 0xFFFF, 3, thread.get()));
    ASSERT_TRUE(header->WriteGroup(0, 3, thread.get()));
    EXPECT_EQ(sim.DeviceStats(7)["functions"]["16"].get<int>(), 2);  // the unlock and the whole group
    if (commit) {
      ASSERT_TRUE(unlock->WriteMasked(kWriteUnlockCode, 0xFFFF, 3, thread.get()));
      ASSERT_TRUE(save->WriteMasked(kSaveEepromCode, 0xFFFF, 3, thread.get()));
    }
    sim.Command("power-cycle");
    // Once-mode passes skip entries already read (see the IsDue checks in DeviceTest). Clearing
    // ReadOnce on the weight and its group header makes the next pass read them from the device
    // again.
    weight->ReadOnce = false;
    header->ReadOnce = false;
    ASSERT_EQ(d->PollVariables(*thread, true, false), prDone);
  };
  // Without the save, the power cycle restores the old weight. With the save, the new weight
  // survives.
  writeWeight(false);
  EXPECT_EQ(weight->GetRaw(0xFFFF), before);
  writeWeight(true);
  EXPECT_EQ(weight->GetRaw(0xFFFF), wanted);

  // Without the unlock the device refuses the write.
  weight->SetPending(static_cast<int32_t>(before));
  EXPECT_FALSE(header->WriteGroup(0, 1, thread.get()));
}

// One M-Bus device at primary address 5, reached over the simulator's serial endpoint at 2400
// baud.
TEST_F(DeviceSim, MBusSwitchWrapsTheRequests) {
  TSimProcess sim(
      R"({"lines":[{"kind":"mbus","name":"m","baud":2400,"devices":[{"object_code":"0x7011","address":5,"identification_no":12345678}]}]})");
  TModbusClientParams p;
  p.Kind = ckMBus;
  p.ComPort = sim.Endpoint("m");
  p.BaudRate = 2400;
  p.Parity = 2;
  auto thread = OpenChannel(p);
  auto d = CreateDevice("", models.Find(0x7011), 5, 5, 0, 0);
  // Only bit 0x0100 is set, so DueBlocks takes the fast period for blocks whose mask has that bit
  // and the normal period for all others.
  d->PollMode = 0x0100;
  ASSERT_EQ(d->PollVariables(*thread, true, true), prDone);
  EXPECT_FALSE(d->ModbusModeActive);  // switched back after the pass
  auto stats = sim.DeviceStats(5);
  EXPECT_EQ(stats["requests"].get<int>(), DueBlocks(*d) + 1);  // the blocks and the switch back
  // A nonzero M-Bus frame count shows that the requests travelled wrapped in M-Bus frames.
  EXPECT_GT(stats["mbus_frames"].get<int>(), 0);
  EXPECT_EQ(d->GetConnection(), 0x43);
}

// Nothing listens on port 1, so the variables loop can never connect. It must force a
// disconnection and try again, and both steps appear in the comm log.
TEST_F(DeviceSim, ChannelFailureClosesAndReopensTheLine) {
  TTempDir logs;
  SetCommLogDir(logs.path.string());
  // Unbuffered logging lets the test read the log file while the loop is still writing it.
  SetCommLogNoBuf(true);
  TDevices project(models);
  project.Channel = Gateway(1);  // nobody listens there
  project.AddDevice(CreateDevice("", models.Find(0x7000), 1, 0, 0, 0), true);
  project.SetPollMode(nullptr, 0xFFFF);
  project.StartVariablesLoop(false, false);
  const std::string name = logs / "";
  std::string text;
  // Polls the log at most 100 times at 100 ms, about 10 s in all, and stops as soon as the
  // re-connection line appears.
  for (int i = 0; i < 100 && text.find("- Channel re-connection") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    text = ReadFileText(CommLogFileName());
  }
  project.StopVariablesLoop();
  // Rereads the log after the loop has stopped, so the closing line is present too.
  text = ReadFileText(CommLogFileName());
  EXPECT_NE(text.find("BEGIN VARIABLES LOOP (channel=Modbus TCP: 127.0.0.1:1,1500)"), std::string::npos);
  EXPECT_NE(text.find("- Force channel disconnection"), std::string::npos);
  EXPECT_NE(text.find("- Channel re-connection"), std::string::npos);
  EXPECT_NE(text.find("END VARIABLES LOOP"), std::string::npos);
  // Restores the global log settings so that later tests do not log into the temporary directory,
  // which is removed.
  ResetCommLog();
  SetCommLogDir("");
}

// A device moves to a free, settable unit id, written at once; a taken or unsettable one is refused unsent.
TEST_F(DeviceSim, MoveDeviceToAnotherUnitId) {
  TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
    {"name":"feeder","object_code":"0x7029","address":5},{"name":"other","object_code":"0x7029","address":9}]}]})");
  const int port = sim.Port("gw");
  // Sums the Modbus write functions 5, 6, 15 and 16 over all simulated devices. A device with no
  // "functions" entry counts as 0.
  auto writes = [&sim] {
    int n = 0;
    const nlohmann::json stats = sim.Stats();
    for (const auto& d : stats["devices"])
      for (const char* f : {"5", "6", "15", "16"}) n += d.value("functions", nlohmann::json::object()).value(f, 0);
    return n;
  };
  TDevices devices(models);
  devices.Channel = Gateway(port);
  for (int unit : {5, 9}) {
    devices.AddDevice(CreateDevice("", models.Find(0x7029), static_cast<uint8_t>(unit), 0, 0, 0), true);
    // The set is indexed by unit id minus one: unit 5 sets bit 4.
    devices.UsedUnitIds.set(unit - 1);
  }
  TDevice& feeder = *devices.Item(0);
  devices.StartVariablesLoop(false, true);

  // Unit 9 belongs to the other device. Units 0, 248 and 255 are refused as unsettable. Each
  // refusal must leave the unit id at 5 and send nothing.
  for (int refused : {9, 0, 248, 255}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(devices.MoveDevice(feeder, refused));
    EXPECT_EQ(feeder.UnitId, 5);
  }
  EXPECT_EQ(writes(), 0);
  EXPECT_TRUE(devices.UnitIdTaken(5));
  EXPECT_TRUE(devices.UnitIdTaken(9));

  // A move to free unit 12 must change the device's id and the taken set, and send exactly one
  // write.
  EXPECT_TRUE(devices.MoveDevice(feeder, 12));
  devices.StopVariablesLoop();
  EXPECT_EQ(feeder.UnitId, 12);
  EXPECT_TRUE(devices.UnitIdTaken(12));
  EXPECT_FALSE(devices.UnitIdTaken(5));
  EXPECT_TRUE(devices.UnitIdTaken(9));
  EXPECT_EQ(writes(), 1);
  // A separate channel, opened after the loop has stopped, reads the register back directly: unit
  // 12 answers with 12.
  auto thread = OpenChannel(Gateway(port));
  uint16_t word = 0;
  ASSERT_EQ(thread->Client()->ReadRegisters(12, 3, 0x002B, 1, &word), 0);
  EXPECT_EQ(word, 12);
  EXPECT_NE(thread->Client()->ReadRegisters(5, 3, 0x002B, 1, &word), 0) << "nothing answers at the old unit id";
}
