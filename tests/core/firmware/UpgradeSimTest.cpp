// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware-upgrade engine against the simulator's boot loaders, over a terminal and over a gateway.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "core/base/DeviceConstants.h"
#include "core/comm/ModbusMBusClient.h"
#include "core/devices/Models.h"
#include "core/firmware/FirmwareImage.h"
#include "core/firmware/MBusLineSteps.h"
#include "core/firmware/UPDFRW.h"
#include "core/search/CombinationScan.h"
#include "core/search/Search.h"
#include "tests/FakeClock.h"
#include "tests/TestUtil.h"
#include "tests/sim/SimTestUtil.h"

using simtest::TSimProcess;

namespace {

// These are the load addresses of the two families, the same range starts the image tests use. An
// image placed elsewhere is refused as outside the device's range.
constexpr uint32_t kModernBase = 0x00010000, kLegacyBase = 0x8000;

// What the engine told: steps, progress and the end, waited for on the test's thread.
struct TEvents {
  // Lock guards every field below. The engine's callbacks write them on its worker thread, and the
  // test reads them after WaitEnd.
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::string> Steps;
  // These come from the last progress call. LastCurrent equals Total when every block was
  // reported.
  int32_t LastCurrent = 0, Total = 0, ProgressCalls = 0;
  // Set by any trace that is not a step and cleared by WaitEnd, so each end is taken once. Type
  // and Text keep the last end until the next one arrives.
  bool Ended = false;
  int32_t Type = 0;
  std::string Text;
  // Called after Lock is released, so it may block or call into the engine, as StopUpgrade does,
  // without deadlocking the trace callback.
  std::function<void(int32_t)> OnProgress;  // runs on the worker thread

  // Replaces both engine callbacks, so it must run before a start. SetUp calls it first, and a
  // test that wraps TraceActivity afterwards keeps this handler as its inner call.
  void Attach(TUPDFRW& engine) {
    engine.ProgressPackUpgrade = [this](int32_t current, int32_t total) {
      {
        std::lock_guard<std::mutex> g(Lock);
        LastCurrent = current;
        Total = total;
        ++ProgressCalls;
      }
      if (OnProgress) OnProgress(current);
    };
    // Step texts are only collected. Any other type counts as the end of the run, and its type and
    // text are kept for the assertions.
    engine.TraceActivity = [this](const std::string& text, int32_t type) {
      std::lock_guard<std::mutex> g(Lock);
      if (type == ttStep) {
        Steps.push_back(text);
        return;
      }
      Ended = true;
      Type = type;
      Text = text;
      Changed.notify_all();
    };
  }
  // The end type; 0 when none came within the wait.
  int32_t WaitEnd(int seconds = 120) {
    // The predicate form returns at once if the end has already arrived. A wait of 0 therefore
    // only checks, and a timeout returns 0.
    std::unique_lock<std::mutex> g(Lock);
    Changed.wait_for(g, std::chrono::seconds(seconds), [this] { return Ended; });
    const int32_t type = Ended ? Type : 0;
    Ended = false;
    return type;
  }
};

// Each test gets a fresh temporary folder for logs, application data and image files, so nothing
// carries over between tests.
struct UpgradeSim : ::testing::Test {
  TTempDir dir;
  TUPDFRW engine;
  TEvents events;
  TModels models;

  void SetUp() override {
    events.Attach(engine);
    engine.ProtocolMode = pmModbus;
    engine.FileXMLConf = VEK_BIN_DIR "/Ravel/DeviceDescription.xml";
    engine.PathLogging = dir.path.string();
    engine.Logging = true;
    engine.PathCommonApplicationData = dir.path.string();
    engine.UICulture = "en-US";
    engine.Timeout = 1000;
    // The rows give hex object codes and names for the models the simulator's lines carry, so
    // searches can name what they find.
    models.LoadCatalogue("objCode;name;d\n7000;Tarn 3F80;a\n7114;NxS D;a\n711D;Vela H9 A3;a\n719E;Vela K4;a\n");
  }
  void OnSerial(const std::string& port, int baud) {
    engine.MediaType = mtSerial;
    engine.CommPort = port;
    engine.BaudRate = static_cast<enBaudRate>(baud);
    engine.Parity = paNone;
    // An ASSERT inside a void helper ends only the helper. The calling test goes on, so a failed
    // Init shows here but does not stop the test.
    ASSERT_EQ(engine.Init(), inReady);
  }
  void OnGateway(int port) {
    engine.MediaType = mtTcp;
    engine.IPAddress = "127.0.0.1";
    engine.IPPortModBus = port;
    ASSERT_EQ(engine.Init(), inReady);
  }
  // An image file for a device; legacy images as S-records, modern ones as Intel HEX.
  std::string Image(uint16_t objectCode, uint8_t id, uint32_t version, uint32_t size) {
    // Whether an image is legacy depends only on the id. The id chooses both the load address and
    // the file format.
    const bool legacy = id == kLegacyFirmwareId;
    const TFirmwareImage image = MakeImage(legacy ? kLegacyBase : kModernBase, size, {objectCode, id, version});
    char name[64];
    // Example: object code 0x7000 with version 0x010300 becomes 7000-010300.hex. A second image
    // with the same code and version overwrites the first.
    std::snprintf(name, sizeof name, "%04X-%06X.%s", objectCode, version, legacy ? "mot" : "hex");
    WriteFileText(dir / name, legacy ? WriteSRecords(image) : WriteIntelHex(image));
    return dir / name;
  }
  // The search's re-read of the given addresses.
  TFieldStructure Search(const TModbusClientParams& channel, std::vector<uint8_t> addresses) {
    TFieldStructure results;
    TGetFieldStructureData job;
    job.Models = &models;
    TSearchParams params{channel, std::move(addresses)};
    TCombinationScan scan(params, results, job);
    scan.RunToEnd();
    return results;
  }
  // RTU with a 300 ms answer timeout.
  static TModbusClientParams Rtu(const std::string& port, int baud) {
    TModbusClientParams p;
    p.Kind = ckModbusRtu;
    p.ComPort = port;
    p.BaudRate = baud;
    p.Timeout = 300;
    return p;
  }
  // Modbus TCP to the local simulator with a 3000 ms read timeout.
  static TModbusClientParams Tcp(int port) {
    TModbusClientParams p;
    p.Kind = ckModbusTcp;
    p.Host = "127.0.0.1";
    p.Port = port;
    p.ReadTimeout = 3000;
    return p;
  }
  // Linear search by address; nullptr when nothing answered there.
  static const TFieldDevice* At(const TFieldStructure& r, int address) {
    for (int i = 0; i < r.Count; ++i)
      if (r.Entries[i].Address == address) return &r.Entries[i];
    return nullptr;
  }
};

// The same three devices sit on an RTU line at 19200 baud and behind a TCP gateway. The gateway's
// port is given as 0 and read back through sim.Port.
const char kThreeDevices[] = R"({"lines":[
  {"kind":"rtu","name":"bus","baud":19200,"devices":[
    {"name":"tarn","object_code":"0x7000","address":1,"firmware":"1.2.3"},
    {"name":"nxs","object_code":"0x7114","address":3,"firmware":"2.0.0"},
    {"name":"vela","object_code":"0x711D","address":5,"firmware":"1.2.3"}]},
  {"kind":"tcp","name":"gw","port":0,"devices":[
    {"name":"tarn","object_code":"0x7000","address":1,"firmware":"1.2.3"},
    {"name":"nxs","object_code":"0x7114","address":3,"firmware":"2.0.0"},
    {"name":"vela","object_code":"0x711D","address":5,"firmware":"1.2.3"}]}]})";

}  // namespace

TEST_F(UpgradeSim, ThreeDevicesAreUpgradedAndFoundWithTheirNewVersions) {
  TSimProcess sim(kThreeDevices);
  const std::string tarn = Image(0x7000, 1, 0x010300, 3000);
  const std::string nxs = Image(0x7114, 5, 0x020100, 5000);
  const std::string vela = Image(0x711D, kLegacyFirmwareId, 0x010400, 2000);
  // Both media run the same three upgrades in turn on one engine, each started only after the
  // previous end was received.
  for (const char* line : {"bus", "gw"}) {
    SCOPED_TRACE(line);
    const bool serial = std::string(line) == "bus";
    if (serial)
      OnSerial(sim.Endpoint(line), 19200);
    else
      OnGateway(sim.Port(line));
    // A successful start only means the worker has begun. The outcome arrives through the trace
    // callback and WaitEnd.
    ASSERT_EQ(engine.RunActionWithBooloaderVersion(1, "1.2.3", "1.0.0", tarn, 0x7000, 1, 0), raStarted);
    EXPECT_EQ(events.WaitEnd(), ttSuccess) << events.Text;
    EXPECT_EQ(events.Text, "Firmware upgrade completed");
    EXPECT_EQ(events.LastCurrent, events.Total);
    // 3000 / 240 is 12.5, so the last of the 13 blocks is partial.
    EXPECT_EQ(events.Total, 13);  // 3000 bytes in blocks of 240
    ASSERT_EQ(engine.RunActionWithBooloaderVersion(5, "2.0.0", "1.0.0", nxs, 0x7114, 3, 0), raStarted);
    EXPECT_EQ(events.WaitEnd(), ttSuccess) << events.Text;
    // The legacy boot loader listens at 9600 baud: the engine follows it there and leaves the port after.
    ASSERT_EQ(engine.RunActionOldDeviceOru(kLegacyFirmwareId, vela, 0x711D, 5, false), raStarted);
    EXPECT_EQ(events.WaitEnd(), ttSuccess) << events.Text;
    // 2000 / 128 is 15.6, so there are 16 blocks.
    EXPECT_EQ(events.Total, 16);  // 2000 bytes in blocks of 128

    // Address 4 is searched although no device is configured there, because the device at 3
    // answers there as well.
    const TFieldStructure found = Search(serial ? Rtu(sim.Endpoint(line), 19200) : Tcp(sim.Port(line)), {1, 3, 4, 5});
    ASSERT_EQ(found.Count, 4);
    ASSERT_TRUE(At(found, 1) && At(found, 3) && At(found, 4) && At(found, 5));
    EXPECT_EQ(At(found, 1)->FwVersion, 0x010300u);
    EXPECT_EQ(At(found, 3)->FwVersion, 0x020100u);
    EXPECT_EQ(At(found, 4)->FwVersion, 0x020100u);  // the second measuring part runs the same firmware
    EXPECT_EQ(At(found, 5)->FwVersion, 0x010400u);
    EXPECT_EQ(At(found, 5)->Kind, fkLegacy);
  }
  // The log is written under PathLogging because Logging is on. Only the presence of the
  // completion line is checked.
  const std::string log = ReadFileText(dir / "UPDFRW.log");
  EXPECT_NE(log.find("Firmware upgrade completed (3)"), std::string::npos);
}

TEST_F(UpgradeSim, MBusDeviceRaisedTo9600IsUpgradedOverModbusAndComesBackInMBus) {
  TSimProcess sim(R"({"lines":[{"kind":"mbus","name":"m","baud":2400,"devices":[
    {"name":"tarn","object_code":"0x7011","address":7,"firmware":"1.2.3"}]}]})");
  models.LoadCatalogue("objCode;name;d\n7011;Tarn 3F80 M;a\n");
  TModbusClientParams p;
  p.Kind = ckMBus;
  p.ComPort = sim.Endpoint("m");
  p.BaudRate = 2400;
  p.Timeout = 500;
  // The line steps of the upgrade: select, raise the rate (device first, then port), switch to Modbus.
  TFakeClock clock;
  {
    TMBusLineSteps line(p, clock);
    ASSERT_EQ(line.SelectDevice(0, 7, 250, nullptr), 0);
    ASSERT_EQ(line.ChangeBaudRate(7, 9600, nullptr), 0);
    ASSERT_EQ(line.SwitchToModbus(7, nullptr), 0);
  }
  // The device was given its time to move to the new rate, on the clock (and the port its settling after the open).
  const auto pauses = clock.Pauses();
  // One pause is the device's rate change and one is the port settling after it was opened; both
  // have the same length.
  EXPECT_EQ(std::count(pauses.begin(), pauses.end(), std::chrono::milliseconds(TMBusLineSteps::kBaudChangeMs)), 2);
  const std::string tarn = Image(0x7011, 1, 0x010300, 3000);
  // The device now speaks Modbus at 9600, so the engine must open the port at that rate.
  OnSerial(sim.Endpoint("m"), 9600);
  ASSERT_EQ(engine.RunActionWithBooloaderVersion(1, "1.2.3", "1.0.0", tarn, 0x7011, 7, 0), raStarted);
  ASSERT_EQ(events.WaitEnd(), ttSuccess) << events.Text;
  // Back in M-Bus by itself, still at 9600 until the restore step sets it back.
  {
    // A new client at 9600 selects the device with a 2000 ms pause and lowers it to 2400. Only
    // then does the search at the line's 2400 find the new version.
    p.BaudRate = 9600;
    TMBusLineSteps line(p, clock);
    ASSERT_EQ(line.SelectDevice(0, 7, 2000, nullptr), 0);
    ASSERT_EQ(line.ChangeBaudRate(7, 2400, nullptr), 0);
  }
  p.BaudRate = 2400;
  const TFieldStructure found = Search(p, {7});
  ASSERT_EQ(found.Count, 1);
  EXPECT_EQ(found.Entries[0].ObjectCode, 0x7011);
  EXPECT_EQ(found.Entries[0].FwVersion, 0x010300u);
}

TEST_F(UpgradeSim, LegacyMBusDeviceReachedByItsIdentificationNumberIsUpgradedAndSwitchedBack) {
  TSimProcess sim(R"({"lines":[{"kind":"mbus","name":"m","baud":2400,"parity":"even","devices":[
    {"name":"vela","object_code":"0x711D","address":5,"identification_no":30000005,"manufacturer":"ORU",
     "firmware":"1.2.3"}]}]})");
  models.LoadCatalogue("objCode;name;d\n711D;Vela H9 A3;a\n");
  TModbusClientParams p;
  p.Kind = ckMBus;
  p.ComPort = sim.Endpoint("m");
  p.BaudRate = 2400;
  p.Parity = 2;
  p.Timeout = 500;
  p.SecondaryAddressing = true;
  // The line steps of the upgrade, on one client: select the device by its number, switch it to Modbus, where it
  // answers at 253, and close the port for the engine.
  TFakeClock clock;
  TMBusLineSteps line(p, clock);
  // The identification number is passed in its BCD digits, so the configured 30000005 is given as
  // 0x30000005.
  ASSERT_EQ(line.SelectDevice(0x30000005, kMBusSecondaryAddress, 250, nullptr), 0);
  ASSERT_EQ(line.SwitchToModbus(kMBusSecondaryAddress, nullptr), 0);
  // Releases the port for the engine. The same object reopens its client later for the restore
  // step.
  line.Close();

  const std::string vela = Image(0x711D, kLegacyFirmwareId, 0x010400, 2000);
  OnSerial(sim.Endpoint("m"), 2400);
  // Set after Init, so the engine's run uses the line's even parity.
  engine.Parity = paEven;
  ASSERT_EQ(engine.RunActionOldDeviceOru(kLegacyFirmwareId, vela, 0x711D, kMBusSecondaryAddress, false), raStarted);
  ASSERT_EQ(events.WaitEnd(), ttSuccess) << events.Text;
  EXPECT_EQ(events.LastCurrent, events.Total);
  EXPECT_GT(events.Total, 0);
  // This count is taken so the restore step can be shown to cost exactly one request.
  const uint64_t requestsBefore = sim.DeviceStats(5)["requests"].get<uint64_t>();

  // The new image runs at the line's rate and parity, still in Modbus at 253: the restore step reopens the
  // client, which starts in the M-Bus phase, and switches the device back. Once is enough.
  EXPECT_EQ(line.SwitchToMBus(kMBusSecondaryAddress, nullptr), 0);
  EXPECT_EQ(sim.DeviceStats(5)["requests"].get<uint64_t>(), requestsBefore + 1);
  line.Close();

  // Back in M-Bus: the walk by identification numbers finds it (it answers the M-Bus selection again) ...
  TFieldStructure found = Search(p, {0});
  ASSERT_EQ(found.Count, 1);
  EXPECT_EQ(found.Entries[0].IdentificationNo, 0x30000005u);
  // ... and the re-read that follows an upgrade identifies it with its new version. The walk alone cannot tell
  // this legacy model on M-Bus, before the upgrade as after: it does not read the key register there, and the
  // model's row needs it. The re-read starts from the legacy entry the upgrade was chosen from.
  found.Entries[0].Kind = fkLegacy;
  TGetFieldInfoData reread;
  reread.Results = &found;
  reread.Indices = {0};
  reread.Models = &models;
  // Fills the entries named by Indices in place in found, which is why found is asserted
  // afterwards.
  GetDevicesData(p, reread);
  EXPECT_EQ(found.Entries[0].Status, ssIdentified);
  EXPECT_EQ(found.Entries[0].ObjectCode, 0x711D);
  EXPECT_EQ(found.Entries[0].FwVersion, 0x010400u);
  EXPECT_EQ(found.IdentifiedCount, 1);
}

TEST_F(UpgradeSim, BrokenModernTransferKeepsTheOldVersionRunning) {
  TSimProcess sim(kThreeDevices);
  const std::string tarn = Image(0x7000, 1, 0x010300, 3000);
  OnSerial(sim.Endpoint("bus"), 19200);
  // The device stops answering in the middle, or stores a damaged block that only the final check finds.
  for (const char* control : {"break-transfer tarn 4", "break-transfer tarn 6 corrupt"}) {
    SCOPED_TRACE(control);
    ASSERT_EQ(sim.Command(control), "OK");
    ASSERT_EQ(engine.RunActionWithBooloaderVersion(1, "1.2.3", "1.0.0", tarn, 0x7000, 1, 0), raStarted);
    EXPECT_EQ(events.WaitEnd(), ttFailRunning);
    const bool corrupt = std::string(control).find("corrupt") != std::string::npos;
    // The break at 4 surfaces as block 5 of 13, 13 being 3000 / 240 rounded up. The corrupt case
    // fails only at the final verification.
    EXPECT_NE(events.Text.find(corrupt ? "verification failed" : "Block 5 of 13 not accepted"), std::string::npos)
        << events.Text;
    const TFieldStructure found = Search(Rtu(sim.Endpoint("bus"), 19200), {1});
    ASSERT_EQ(found.Count, 1);
    // 0x010203 is the simulator's configured 1.2.3, so the old image still runs and is identified.
    EXPECT_EQ(found.Entries[0].FwVersion, 0x010203u);
    EXPECT_EQ(found.Entries[0].Status, ssIdentified);
  }
  // Mended, the same image goes in.
  ASSERT_EQ(sim.Command("break-transfer tarn -1"), "OK");
  ASSERT_EQ(engine.RunActionWithBooloaderVersion(1, "1.2.3", "1.0.0", tarn, 0x7000, 1, 0), raStarted);
  EXPECT_EQ(events.WaitEnd(), ttSuccess) << events.Text;
}

TEST_F(UpgradeSim, BrokenLegacyTransferLeavesTheBootLoaderWhereOnlyRecoveryFindsIt) {
  TSimProcess sim(kThreeDevices);
  const std::string vela = Image(0x711D, kLegacyFirmwareId, 0x010400, 2000);
  OnSerial(sim.Endpoint("bus"), 19200);
  ASSERT_EQ(sim.Command("break-transfer vela 3"), "OK");
  ASSERT_EQ(engine.RunActionOldDeviceOru(kLegacyFirmwareId, vela, 0x711D, 5, false), raStarted);
  // A broken legacy transfer ends in the boot loader rather than in the running image.
  EXPECT_EQ(events.WaitEnd(), ttFailInBoot);
  EXPECT_NE(events.Text.find("Block 4 of 16"), std::string::npos) << events.Text;

  // The search finds nothing at its address, at the line's rate or at the boot loader's.
  EXPECT_EQ(Search(Rtu(sim.Endpoint("bus"), 19200), {5}).Count, 0);
  EXPECT_EQ(Search(Rtu(sim.Endpoint("bus"), 9600), {5}).Count, 0);
  // A power cycle does not bring it back either: its image is gone.
  ASSERT_EQ(sim.Command("power-cycle vela"), "OK");
  EXPECT_EQ(Search(Rtu(sim.Endpoint("bus"), 19200), {5}).Count, 0);

  // Recovery: address 255, the port already at 9600 baud without parity.
  ASSERT_EQ(sim.Command("break-transfer vela -1"), "OK");
  // BaudRate and Parity are changed without a new Init before this start. The final true argument
  // goes with the boot address.
  engine.BaudRate = br9600;
  engine.Parity = paNone;
  ASSERT_EQ(engine.RunActionOldDeviceOru(kLegacyFirmwareId, vela, 0x711D, kLegacyBootAddress, true), raStarted);
  EXPECT_EQ(events.WaitEnd(), ttSuccess) << events.Text;
  const TFieldStructure found = Search(Rtu(sim.Endpoint("bus"), 19200), {5});
  ASSERT_EQ(found.Count, 1);
  EXPECT_EQ(found.Entries[0].ObjectCode, 0x711D);
  EXPECT_EQ(found.Entries[0].FwVersion, 0x010400u);
}

TEST_F(UpgradeSim, StopDuringTheTransferEndsItAndTheDeviceKeepsRunning) {
  TSimProcess sim(kThreeDevices);
  // 24000 / 240 gives 100 blocks, leaving room to stop at block 10.
  const std::string tarn = Image(0x7000, 1, 0x010300, 24000);  // 100 blocks
  OnGateway(sim.Port("gw"));
  // Runs on the worker thread, outside the events lock. Stopping at block 10 must leave
  // LastCurrent at 10, so no further block is reported.
  events.OnProgress = [this](int32_t current) {
    if (current == 10) engine.StopUpgrade();
  };
  ASSERT_EQ(engine.RunActionWithBooloaderVersion(1, "1.2.3", "1.0.0", tarn, 0x7000, 1, 0), raStarted);
  // The worker may already have ended by the time of this check, so either state is accepted.
  EXPECT_TRUE(engine.IsRunning() || events.Ended);
  EXPECT_EQ(events.WaitEnd(), ttFailRunning);
  EXPECT_EQ(events.Text, "Firmware upgrade stopped by the user");
  EXPECT_EQ(events.LastCurrent, 10);
  EXPECT_FALSE(engine.IsRunning());
  const TFieldStructure found = Search(Tcp(sim.Port("gw")), {1});
  ASSERT_EQ(found.Count, 1);
  EXPECT_EQ(found.Entries[0].FwVersion, 0x010203u);

  // A legacy device stopped after its erase stays in its boot loader.
  const std::string vela = Image(0x711D, kLegacyFirmwareId, 0x010400, 12800);
  ASSERT_EQ(engine.RunActionOldDeviceOru(kLegacyFirmwareId, vela, 0x711D, 5, false), raStarted);
  EXPECT_EQ(events.WaitEnd(), ttFailInBoot);
  EXPECT_EQ(Search(Tcp(sim.Port("gw")), {5}).Count, 0);
}

TEST_F(UpgradeSim, StopBeforeTheErasePutsALegacyDeviceBackToItsImage) {
  TSimProcess sim(kThreeDevices);
  const std::string vela = Image(0x711D, kLegacyFirmwareId, 0x010400, 2000);
  OnGateway(sim.Port("gw"));
  // Copies the handler set by Attach into the wrapper, so steps and the end are still recorded.
  // The stop is asked for when the boot-loader entry step is announced, before any erase.
  engine.TraceActivity = [this, inner = engine.TraceActivity](const std::string& text, int32_t type) {
    if (type == ttStep && text == "Entering boot loader...") engine.StopUpgrade();
    inner(text, type);
  };
  ASSERT_EQ(engine.RunActionOldDeviceOru(kLegacyFirmwareId, vela, 0x711D, 5, false), raStarted);
  // Entered but not erased: it goes back to its image.
  EXPECT_EQ(events.WaitEnd(), ttFailRunning);
  EXPECT_EQ(events.Text, "Firmware upgrade stopped by the user");
  const TFieldStructure found = Search(Tcp(sim.Port("gw")), {5});
  ASSERT_EQ(found.Count, 1);
  EXPECT_EQ(found.Entries[0].FwVersion, 0x010203u);
}

TEST_F(UpgradeSim, MissingImageFileIsRefusedWithoutARequest) {
  TSimProcess sim(kThreeDevices);
  OnSerial(sim.Endpoint("bus"), 19200);
  // A missing file is refused synchronously, with no worker and no request.
  EXPECT_EQ(engine.RunActionWithBooloaderVersion(1, "1.2.3", "1.0.0", dir / "absent.hex", 0x7000, 1, 0), raMotNotFound);
  EXPECT_EQ(engine.RunActionOldDeviceOru(kLegacyFirmwareId, dir / "absent.mot", 0x711D, 5, false), raMotNotFound);
  EXPECT_EQ(sim.DeviceStats(1)["requests"], 0);
  EXPECT_EQ(sim.DeviceStats(5)["requests"], 0);
}

// Damaged images still start, but fail through the end event with ttFailRunning. The devices'
// request counters, checked after the loop, prove none was contacted.
TEST_F(UpgradeSim, CorruptImagesAreRefusedBeforeAnyRequest) {
  TSimProcess sim(kThreeDevices);
  OnSerial(sim.Endpoint("bus"), 19200);
  const std::string hex = WriteIntelHex(MakeImage(kModernBase, 2000, {0x7000, 1, 0x010300}));
  const std::string srec = WriteSRecords(MakeImage(kLegacyBase, 2000, {0x711D, kLegacyFirmwareId, 0x010400}));
  std::string badSum = hex;
  // Flips the low bit of the last character of the second record, the final checksum digit.
  badSum[hex.find('\n', hex.find('\n') + 1) - 1] ^= 0x01;  // the checksum of the second record
  struct Case {
    const char* name;
    bool legacy;
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {"bad HEX checksum", false, badSum, "line 2: record checksum mismatch"},
      {"truncated S-records", true, srec.substr(0, srec.size() / 2), "truncated"},
      {"HEX outside the range", false, WriteIntelHex(MakeImage(0x8000, 100, {0x7000, 1, 0x010300})),
       "outside the device's range"},
      {"S-records outside the range", true, WriteSRecords(MakeImage(0x20000, 100, {0x711D, kLegacyFirmwareId, 1})),
       "outside the device's range"},
      {"oversized HEX", false, WriteIntelHex(MakeImage(kModernBase, 0x40000 + 240, {0x7000, 1, 0x010300})),
       "at most 262144 bytes"},
      {"oversized S-records", true, WriteSRecords(MakeImage(kLegacyBase, 0x18000 + 1, {0x711D, kLegacyFirmwareId, 1})),
       "at most 98304 bytes"},
      {"image of another model", false, WriteIntelHex(MakeImage(kModernBase, 100, {0x7006, 1, 0x010300})),
       "for object code 7006"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One path per format, overwritten by every case.
    const std::string path = dir / (std::string("image.") + (c.legacy ? "mot" : "hex"));
    WriteFileText(path, c.text);
    const enRunActionResult started =
        c.legacy ? engine.RunActionOldDeviceOru(kLegacyFirmwareId, path, 0x711D, 5, false)
                 : engine.RunActionWithBooloaderVersion(1, "1.2.3", "1.0.0", path, 0x7000, 1, 0);
    ASSERT_EQ(started, raStarted);
    EXPECT_EQ(events.WaitEnd(), ttFailRunning);
    EXPECT_NE(events.Text.find(c.reason), std::string::npos) << events.Text;
  }
  EXPECT_EQ(sim.DeviceStats(1)["requests"], 0);
  EXPECT_EQ(sim.DeviceStats(5)["requests"], 0);
}

TEST_F(UpgradeSim, StartResultsRefuseAtOnce) {
  TSimProcess sim(kThreeDevices);
  const std::string tarn = Image(0x7000, 1, 0x010300, 300);
  const std::string vela = Image(0x711D, kLegacyFirmwareId, 0x010400, 300);
  // Starting before Init is refused with raWrongParameter.
  EXPECT_EQ(engine.RunActionWithBooloaderVersion(1, "1.2.3", "1.0.0", tarn, 0x7000, 1, 0), raWrongParameter);  // no Init
  OnSerial(sim.Endpoint("bus"), 19200);
  struct Case {
    const char* name;
    std::function<enRunActionResult()> start;
    enRunActionResult result;
  };
  const Case cases[] = {
      {"unknown image id", [&] { return engine.RunActionWithBooloaderVersion(9, "1.2.3", "1.0.0", tarn, 0x7000, 1, 0); }, raIdFrwNotFound},
      {"model not upgradable", [&] { return engine.RunActionWithBooloaderVersion(1, "1.2.3", "1.0.0", tarn, 0x7001, 1, 0); }, raIdFrwNotFound},
      {"legacy image by the modern method", [&] { return engine.RunActionWithBooloaderVersion(0x11, "1.2.3", "1.0.0", vela, 0x711D, 5, 0); }, raWrongIdFrw},
      {"modern image by the legacy method", [&] { return engine.RunActionOldDeviceOru(1, tarn, 0x7000, 1, false); }, raWrongIdFrw},
      {"version text", [&] { return engine.RunActionWithBooloaderVersion(1, "1.2", "1.0.0", tarn, 0x7000, 1, 0); }, raMismatchedVersion},
      {"old boot loader", [&] { return engine.RunActionWithBooloaderVersion(1, "1.2.3", "0.9.0", tarn, 0x7000, 1, 0); }, raWrongBootVersion},
      {"address 0", [&] { return engine.RunActionWithBooloaderVersion(1, "1.2.3", "1.0.0", tarn, 0x7000, 0, 0); }, raWrongParameter},
      {"legacy address 250", [&] { return engine.RunActionOldDeviceOru(0x11, vela, 0x711D, 250, false); }, raWrongParameter},
      {"empty path", [&] { return engine.RunActionOldDeviceOru(0x11, "", 0x711D, 5, false); }, raWrongParameter},
  };
  // Every refusal here is returned synchronously, so none of these starts reaches device 1.
  for (const Case& c : cases) EXPECT_EQ(c.start(), c.result) << c.name;
  EXPECT_EQ(sim.DeviceStats(1)["requests"], 0);

  // Init accepts a port that does not exist; the failed open shows only at the start, as
  // raComOpenError.
  engine.CommPort = dir / "no-such-port";
  ASSERT_EQ(engine.Init(), inReady);
  EXPECT_EQ(engine.RunActionWithBooloaderVersion(1, "1.2.3", "1.0.0", tarn, 0x7000, 1, 0), raComOpenError);
}

// The test holds gate from the beginning. The worker's first progress callback blocks on it, so
// the second start surely meets a running upgrade; unlocking releases the worker to finish.
TEST_F(UpgradeSim, OneFirmwareAtATime) {
  TSimProcess sim(kThreeDevices);
  const std::string tarn = Image(0x7000, 1, 0x010300, 24000);
  OnGateway(sim.Port("gw"));
  std::mutex gate;
  gate.lock();
  events.OnProgress = [&](int32_t current) {
    if (current == 1) {
      gate.lock();  // held until the second start has been refused
      gate.unlock();
    }
  };
  ASSERT_EQ(engine.RunActionWithBooloaderVersion(1, "1.2.3", "1.0.0", tarn, 0x7000, 1, 0), raStarted);
  // A second start while one runs is refused with raWrongFirmwareCount, even for another model and
  // address.
  EXPECT_EQ(engine.RunActionWithBooloaderVersion(5, "2.0.0", "1.0.0", tarn, 0x7114, 3, 0), raWrongFirmwareCount);
  gate.unlock();
  EXPECT_EQ(events.WaitEnd(), ttSuccess) << events.Text;
}

TEST_F(UpgradeSim, CleanUpStopsARunningTransfer) {
  TSimProcess sim(kThreeDevices);
  const std::string tarn = Image(0x7000, 1, 0x010300, 24000);
  OnGateway(sim.Port("gw"));
  ASSERT_EQ(engine.RunActionWithBooloaderVersion(1, "1.2.3", "1.0.0", tarn, 0x7000, 1, 0), raStarted);
  engine.CleanUp();  // returns once the worker has ended
  EXPECT_FALSE(engine.IsRunning());
  // CleanUp has already joined the worker, so a wait of 0 only reads the end it left.
  EXPECT_EQ(events.WaitEnd(0), ttFailRunning);
  // After CleanUp the engine refuses starts as it does before Init.
  EXPECT_EQ(engine.RunActionWithBooloaderVersion(1, "1.2.3", "1.0.0", tarn, 0x7000, 1, 0), raWrongParameter);
}

// With UICulture set to it-IT, both the step texts and the end text come out in Italian.
TEST_F(UpgradeSim, StepTextsFollowTheLanguage) {
  TSimProcess sim(kThreeDevices);
  const std::string tarn = Image(0x7000, 1, 0x010300, 300);
  engine.UICulture = "it-IT";
  OnGateway(sim.Port("gw"));
  ASSERT_EQ(engine.RunActionWithBooloaderVersion(1, "1.2.3", "1.0.0", tarn, 0x7000, 1, 0), raStarted);
  EXPECT_EQ(events.WaitEnd(), ttSuccess);
  EXPECT_EQ(events.Text, "Aggiornamento del firmware completato");
  ASSERT_FALSE(events.Steps.empty());
  EXPECT_EQ(events.Steps.front(), "Verifica del file firmware...");
}

// Each case starts from a configuration that Init accepts and changes one thing. Logging is on
// unless a case turns it off, so a missing log folder matters only then. The port name needs only
// to be non-empty.
TEST(UpgradeInit, ResultsNameWhatIsMissing) {
  TTempDir dir;
  const std::string xml = VEK_BIN_DIR "/Ravel/DeviceDescription.xml";
  WriteFileText(dir / "broken.xml", "<DeviceDescription><Device");
  struct Case {
    const char* name;
    std::function<void(TUPDFRW&)> change;
    enInit result;
  };
  const Case cases[] = {
      {"ready", [](TUPDFRW&) {}, inReady},
      {"no port", [](TUPDFRW& e) { e.CommPort.clear(); }, inInvalidComPort},
      {"no log folder", [&](TUPDFRW& e) { e.PathLogging = dir / "none"; }, inLogDirNotExist},
      {"no log folder needed without logging", [&](TUPDFRW& e) { e.PathLogging = dir / "none"; e.Logging = false; }, inReady},
      {"no data folder", [&](TUPDFRW& e) { e.PathCommonApplicationData = dir / "none"; }, inWorkDirNotExist},
      {"no description", [&](TUPDFRW& e) { e.FileXMLConf = dir / "none.xml"; }, inXmlNotExist},
      {"broken description", [&](TUPDFRW& e) { e.FileXMLConf = dir / "broken.xml"; }, inXmlReadError},
      {"no gateway", [](TUPDFRW& e) { e.MediaType = mtTcp; }, inInvalidIpAddress},
      {"gateway", [](TUPDFRW& e) { e.MediaType = mtTcp; e.IPAddress = "127.0.0.1"; }, inReady},
  };
  for (const Case& c : cases) {
    TUPDFRW e;
    e.CommPort = "ttyUSB0";
    e.FileXMLConf = xml;
    e.PathLogging = dir.path.string();
    e.PathCommonApplicationData = dir.path.string();
    c.change(e);
    EXPECT_EQ(e.Init(), c.result) << c.name;
  }
}
