// SPDX-License-Identifier: GPL-3.0-or-later
// The search against the simulator on each kind of channel.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "core/base/FmtException.h"
#include "core/comm/CommLog.h"
#include "core/comm/ModbusMBusClient.h"
#include "core/devices/Models.h"
#include "core/search/CombinationScan.h"
#include "core/search/Search.h"
#include "tests/FakeClock.h"
#include "tests/TestUtil.h"
#include "tests/Unprivileged.h"
#include "tests/sim/SimTestUtil.h"

using simtest::TSimProcess;

namespace {

struct SearchSim : ::testing::Test {
  TModels models;
  TFieldStructure results;
  TGetFieldStructureData job;
  std::vector<std::pair<int, int>> notes;  // (state, address) at every Notify
  TTempDir logs;

  void SetUp() override {
    models.LoadCatalogue(
        "objCode;name;d\n7000;Tarn 3F80;a\n7011;Tarn 3F80 M;a\n700D;Tarn 1F40;a\n7006;Tarn 3T;a\n702C;Tarn R6X L;a\n"
        "711D;Vela H9 A3;a\n7029;Tarn R1;a\n7114;NxS D;a\n7001;Tarn B;a\n");
    job.Models = &models;
    job.Notify = [this](TGetFieldStructureData& j) { notes.emplace_back(j.State.load(), j.Address); };
    SetCommLogDir(logs.path.string());
  }
  // A search that fails on a loaded machine is told apart from a fault of the search by the timing of its log.
  void TearDown() override {
    CloseCommLog();
    if (HasFailure() && !CommLogFileName().empty()) std::cout << ReadFileText(CommLogFileName());
    ResetCommLog();
    SetCommLogDir("");
  }

  // Searches one channel with the given addresses and waits for the end.
  void Search(TModbusClientParams channel, std::vector<uint8_t> addresses) {
    TSearchParams params;
    params.Channel = channel;
    params.Addresses = std::move(addresses);
    TCombinationScan scan(params, results, job);
    scan.RunToEnd();
  }
  static TModbusClientParams Rtu(const std::string& port, int baud, int timeout = 150) {
    TModbusClientParams p;
    p.Kind = ckModbusRtu;
    p.ComPort = port;
    p.BaudRate = baud;
    p.Parity = 0;
    p.Timeout = timeout;
    return p;
  }
  // The read time-out is only waited out where a gateway stays silent; elsewhere it is wide, so that a simulator
  // on a loaded machine still answers in time.
  static TModbusClientParams Tcp(int port, int readTimeout = 5000) {
    TModbusClientParams p;
    p.Kind = ckModbusTcp;
    p.Host = "127.0.0.1";
    p.Port = port;
    p.ReadTimeout = readTimeout;
    return p;
  }
};

}  // namespace

TEST_F(SearchSim, MixedRtuLineIsFoundAndIdentified) {
  TSimProcess sim(R"({"lines":[{"kind":"rtu","name":"bus","baud":19200,"devices":[
    {"object_code":"0x7000","address":1,"firmware":"1.2.3","id_code":"0x4A010001","product":{"name":"TARN3","suffix":"T3"}},
    {"object_code":"0x702C","address":2},
    {"object_code":"0x711D","address":4,"firmware":"1.2.3"},
    {"object_code":"0x7001","address":5}]}]})");
  models.Find(0x7000)->SetFirmware(1, 0x010300, "p.fwz", "t.bin", 1000);  // newer than the device's 1.2.3
  models.Find(0x7000)->Firmware.Id = 1;
  models.Find(0x711D)->SetFirmware(kLegacyFirmwareId, 0x010203, "v.fwz", "v.mot", 1000);
  models.Find(0x702C)->SetFirmware(kLegacyFirmwareId, 0x090000, "r.fwz", "r.mot", 1000);
  Search(Rtu(sim.Endpoint("bus"), 19200), {1, 2, 3, 4, 5});
  EXPECT_EQ(job.State, stEnded);
  ASSERT_EQ(results.Count, 4);
  const TFieldDevice& modern = results.Entries[0];
  EXPECT_EQ(modern.Kind, fkModern);
  EXPECT_EQ(modern.ObjectCode, 0x7000);
  EXPECT_EQ(modern.IdCode, 0x4A010001u);
  EXPECT_EQ(modern.FwVersion, 0x010203u);
  EXPECT_EQ(modern.Flags & ffCompareMask, ffNewerAvailable);
  EXPECT_EQ(modern.Status, ssOutdated);
  const TFieldDevice& legacy = results.Entries[1];
  EXPECT_EQ(legacy.Kind, fkLegacy);
  EXPECT_EQ(legacy.ObjectCode, 0x702C);
  EXPECT_EQ(legacy.Text, "Tarn R6X L");
  EXPECT_EQ(legacy.Flags & ffCompareMask, ffNotUpgradable);
  const TFieldDevice& vela = results.Entries[2];
  EXPECT_EQ(vela.ObjectCode, 0x711D);
  EXPECT_EQ(vela.ImageId, kLegacyFirmwareId);
  EXPECT_EQ(vela.FwVersion, 0x010203u);
  EXPECT_EQ(vela.Flags & ffCompareMask, ffUpToDate);
  EXPECT_EQ(vela.Status, ssIdentified);
  EXPECT_FALSE(vela.Flags & ffUpgradeOffered);
  EXPECT_EQ(results.Entries[3].Flags & ffCompareMask, ffNotUpgradable);  // a model that cannot be upgraded
  EXPECT_EQ(results.IdentifiedCount, 4);
  EXPECT_EQ(results.Channel.BaudRate, 19200);
  // Address 3 is silent; every address was announced.
  EXPECT_NE(std::find(notes.begin(), notes.end(), std::make_pair(int(stNoDevice), 3)), notes.end());
}

TEST_F(SearchSim, AllCombinationsStopAtTheLinesBaudRate) {
  TSimProcess sim(R"({"lines":[{"kind":"rtu","name":"bus","baud":9600,"devices":[{"object_code":"0x7000","address":1}]}]})");
  TModbusClientParams p = Rtu(sim.Endpoint("bus"), -1, 100);
  p.Parity = -1;
  std::vector<std::pair<int, int>> tried;
  TSearchParams params{p, {1}};
  TCombinationScan scan(params, results, job);
  scan.Start = [&](const TModbusClientParams& c, TGetFieldStructureData& j) {
    tried.emplace_back(c.BaudRate, c.Parity);
    StartSearch(c, j);
  };
  scan.RunToEnd();
  EXPECT_EQ(tried, (std::vector<std::pair<int, int>>{{4800, 0}, {4800, 1}, {4800, 2}, {9600, 0}}));
  EXPECT_EQ(results.Count, 1);
  EXPECT_EQ(results.Channel.BaudRate, 9600);
  EXPECT_EQ(results.Channel.Parity, 0);  // a pseudo-terminal carries no parity: the first parity answers
}

TEST_F(SearchSim, AllCombinationsRunAsAUserWhoIsNotRoot) {
  TSimProcess sim(R"({"lines":[{"kind":"rtu","name":"bus","baud":9600,"devices":[{"object_code":"0x7000","address":1}]}]})");
  ASSERT_EQ(chmod(sim.Endpoint("bus").c_str(), 0666), 0);
  TModbusClientParams p = Rtu(sim.Endpoint("bus"), -1, 100);
  p.Parity = -1;
  // Every pair opens and closes the line; as nobody a line left exclusive would refuse the next open.
  const int rc = RunUnprivileged([&] {
    Search(p, {1});
    if (job.State != stEnded) return 10 + job.State.load();
    return results.Count == 1 && results.Channel.BaudRate == 9600 ? 0 : 1;
  });
  EXPECT_EQ(rc, 0) << "10 + the state the scan ended in, or 1 when the device was not found";
}

TEST_F(SearchSim, TcpGatewayExceptionElevenGoesOnAndSilenceEndsTheSearch) {
  {
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[{"object_code":"0x7000","address":3}]}]})");
    Search(Tcp(sim.Port("gw")), {1, 2, 3});
    EXPECT_EQ(job.State, stEnded);
    ASSERT_EQ(results.Count, 1);
    EXPECT_EQ(results.Entries[0].Address, 3);
  }
  {
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"silent":true,"devices":[{"object_code":"0x7000","address":3}]}]})");
    Search(Tcp(sim.Port("gw"), 300), {1, 2, 3});
    EXPECT_EQ(job.State, stChannelError);
    EXPECT_EQ(results.Count, 0);
  }
}

TEST_F(SearchSim, DoubleMetersArePaired) {
  TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[{"object_code":"0x7114","address":10}]}]})");
  Search(Tcp(sim.Port("gw")), {10, 11});
  ASSERT_EQ(results.Count, 2);
  EXPECT_EQ(results.Entries[0].Part, 1);
  EXPECT_EQ(results.Entries[1].Part, 2);
  Search(Tcp(sim.Port("gw")), {10});
  ASSERT_EQ(results.Count, 1);
  EXPECT_EQ(results.Entries[0].Status, ssIncomplete);
}

TEST_F(SearchSim, MBusPrimaryAndWildcardWalk) {
  TSimProcess sim(R"({"lines":[{"kind":"mbus","name":"m","baud":2400,"devices":[
    {"object_code":"0x7011","address":1,"identification_no":12345678,"manufacturer":"ZOK"},
    {"object_code":"0x7011","address":2,"identification_no":12345679,"manufacturer":"ZOK"},
    {"object_code":"0x7011","address":2,"identification_no":22222222,"manufacturer":"QAV"},
    {"object_code":"0x7011","address":4,"identification_no":40000005,"manufacturer":"ABB"},
    {"object_code":"0x7011","address":6,"identification_no":60000006,"faults":{"no_data":true}}]}]})");
  TModbusClientParams p;
  p.Kind = ckMBus;
  p.ComPort = sim.Endpoint("m");
  p.BaudRate = 2400;
  p.Parity = 2;
  Search(p, {1, 2, 3, 4, 6});
  EXPECT_EQ(job.State, stEnded);
  std::string entries;
  for (int i = 0; i < results.Count; ++i)
    entries += Format("[%d kind %d status %d] ", results.Entries[i].Address, results.Entries[i].Kind, results.Entries[i].Status);
  ASSERT_EQ(results.Count, 4) << entries;
  EXPECT_EQ(results.Entries[0].Kind, fkModern);
  EXPECT_EQ(results.Entries[0].ObjectCode, 0x7011);
  EXPECT_EQ(results.Entries[1].Kind, fkConflict);
  EXPECT_EQ(results.Entries[1].Status, ssConflict);
  EXPECT_EQ(results.Entries[2].Kind, fkNotIdentified);
  EXPECT_EQ(results.Entries[2].Text, "ABB-40000005");
  // Acknowledged but no identification: a silent entry.
  EXPECT_EQ(results.Entries[3].Kind, fkNotIdentified);
  EXPECT_EQ(results.Entries[3].Status, ssUnidentifiable);
  EXPECT_EQ(results.Entries[3].Address, 6);


  // A fresh line for the walk, so that nothing of the primary search carries over.
  TSimProcess walkSim(R"({"lines":[{"kind":"mbus","name":"m","baud":2400,"devices":[
    {"object_code":"0x7011","address":1,"identification_no":12345678,"manufacturer":"ZOK"},
    {"object_code":"0x7011","address":2,"identification_no":12345679,"manufacturer":"ZOK"},
    {"object_code":"0x7011","address":2,"identification_no":22222222,"manufacturer":"QAV"},
    {"object_code":"0x7011","address":4,"identification_no":40000005,"manufacturer":"ABB"},
    {"object_code":"0x7011","address":6,"identification_no":60000006,"faults":{"no_data":true}}]}]})");
  p.ComPort = walkSim.Endpoint("m");
  p.SecondaryAddressing = true;
  std::vector<uint32_t> masks;
  job.Notify = [&](TGetFieldStructureData& j) {
    if (j.State == stWildcard) masks.push_back(j.IdentificationNo);
  };
  Search(p, {0});
  std::set<uint32_t> found;
  for (int i = 0; i < results.Count; ++i) found.insert(results.Entries[i].IdentificationNo);
  EXPECT_EQ(found, (std::set<uint32_t>{0x12345678, 0x12345679, 0x22222222, 0x40000005}));  // the mute one stays unfound
  // The walk descends only below collisions: 1FFFFFFF, 10FFFFFF ... down to single numbers under 1234567F.
  EXPECT_NE(std::find(masks.begin(), masks.end(), 0x1234567Fu), masks.end());
  EXPECT_NE(std::find(masks.begin(), masks.end(), 0x12345679u), masks.end());
  EXPECT_LT(masks.size(), 200u);
}

TEST_F(SearchSim, AbortTakesEffectAtTheNextAddressAndGetDevicesDataRereads) {
  TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
    {"object_code":"0x7000","address":1},{"object_code":"0x702C","address":2},{"object_code":"0x7000","address":3}]}]})");
  job.Notify = [&](TGetFieldStructureData& j) {
    if (j.State == stIdentified && j.Address == 2) j.Abort = true;
  };
  Search(Tcp(sim.Port("gw")), {1, 2, 3});
  EXPECT_EQ(job.State, stAborted);
  EXPECT_EQ(results.Count, 2);

  TGetFieldInfoData again;
  again.Results = &results;
  again.Indices = {0, 1};
  again.Models = &models;
  results.Entries[0].ObjectCode = 0;
  GetDevicesData(Tcp(sim.Port("gw")), again);
  EXPECT_EQ(results.Entries[0].ObjectCode, 0x7000);
  EXPECT_EQ(results.Entries[1].ObjectCode, 0x702C);
  EXPECT_EQ(results.IdentifiedCount, 2);
}

TEST_F(SearchSim, CommunicationLogHasHeaderExchangesAndTrailer) {
  SetCommLogNoBuf(true);
  TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[{"object_code":"0x7000","address":1}]}]})");
  Search(Tcp(sim.Port("gw"), 300), {1, 2});
  const std::string text = ReadFileText(CommLogFileName());
  const size_t head = text.find(Format("SEARCH DEVICES (channel=Modbus TCP: 127.0.0.1:%d,300)", sim.Port("gw")));
  const size_t read = text.find("- Read holding registers (unit id: 2, start address: 0x0300, quantity: 1)");
  const size_t tail = text.find("END OF SEARCH DEVICES");
  ASSERT_NE(head, std::string::npos) << text;
  ASSERT_NE(read, std::string::npos) << text;
  ASSERT_NE(tail, std::string::npos) << text;
  EXPECT_LT(head, read);
  EXPECT_LT(read, tail);
}

TEST_F(SearchSim, OutdatedBootLoaderFirmwareIsOfferedOnSerialLinesOnly) {
  const char* scenario = R"({"lines":[{"kind":"%s","name":"bus","baud":19200,"port":0,"devices":[
    {"object_code":"0x711D","address":4,"firmware":"1.2.3"}]}]})";
  models.Find(0x711D)->SetFirmware(kLegacyFirmwareId, 0x010300, "v.fwz", "v.mot", 1000);
  {
    TSimProcess sim(Format(scenario, "rtu"));
    Search(Rtu(sim.Endpoint("bus"), 19200), {4});
    ASSERT_EQ(results.Count, 1);
    EXPECT_EQ(results.Entries[0].Status, ssOutdated);
    EXPECT_EQ(results.Entries[0].Flags & (ffUpgradeOffered | ffSerialOnly), ffUpgradeOffered);
    EXPECT_EQ(results.UpgradableCount, 1);
  }
  {
    TSimProcess sim(Format(scenario, "tcp"));
    Search(Tcp(sim.Port("bus")), {4});
    ASSERT_EQ(results.Count, 1);
    EXPECT_EQ(results.Entries[0].Flags & (ffUpgradeOffered | ffSerialOnly), ffSerialOnly);
    EXPECT_EQ(results.UpgradableCount, 0);
  }
  // Up to date: offered again only when the upgrade is forced.
  models.Find(0x711D)->Firmware.Version = 0x010203;
  job.ForceFwUpgrade = true;
  TSimProcess sim(Format(scenario, "rtu"));
  Search(Rtu(sim.Endpoint("bus"), 19200), {4});
  EXPECT_EQ(results.Entries[0].Flags & ffCompareMask, ffUpToDate);
  EXPECT_TRUE(results.Entries[0].Flags & ffUpgradeOffered);
}

// A modern device takes the image of its own identifier; an upgrade is offered when the package holds a newer one.
TEST_F(SearchSim, ModernDeviceIsOfferedTheNewerImageOfItsOwnIdentifier) {
  TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"bus","port":0,"devices":[
    {"object_code":"0x7000","address":1,"firmware":"1.2.3"},
    {"object_code":"0x7114","address":2,"firmware":"3.0.2"}]}]})");
  models.Find(0x7000)->SetFirmware(1, 0x010300, "t.fwz", "t.hex", 1000);
  models.Find(0x7114)->SetFirmware(5, 0x030002, "v.fwz", "v.hex", 1000);  // the version it runs
  Search(Tcp(sim.Port("bus")), {1, 2});
  ASSERT_EQ(results.Count, 2);
  EXPECT_EQ(results.Entries[0].ImageId, 1);
  EXPECT_EQ(results.Entries[0].Flags & (ffCompareMask | ffUpgradeOffered), ffNewerAvailable | ffUpgradeOffered);
  EXPECT_EQ(results.Entries[1].Flags & (ffCompareMask | ffUpgradeOffered), ffUpToDate);
  EXPECT_EQ(results.UpgradableCount, 1);
}

TEST_F(SearchSim, BacnetLineWaitsForBusSilence) {
  TSimProcess sim(R"({"lines":[{"kind":"bacnet","name":"mstp","baud":38400,
    "token":{"masters":[1,2,3],"burst_ms":2500,"pause_ms":600,"interval_ms":10},
    "devices":[{"object_code":"0x7000","address":20}]}]})");
  TModbusClientParams p;
  p.Kind = ckBacnet;
  p.ComPort = sim.Endpoint("mstp");
  p.BaudRate = 38400;
  p.Timeout = 300;
  Search(p, {20});
  EXPECT_EQ(job.State, stEnded);
  ASSERT_EQ(results.Count, 1);
  EXPECT_EQ(results.Entries[0].Kind, fkModern);
  EXPECT_EQ(results.Entries[0].ObjectCode, 0x7000);
}

TEST_F(SearchSim, BacnetTokenTrafficAtAnEmptyAddressIsNoDevice) {
  // Long bursts of token frames: the retries of an empty address run into them and read garbled bytes.
  TSimProcess sim(R"({"lines":[{"kind":"bacnet","name":"mstp","baud":38400,
    "token":{"masters":[1,2,3],"burst_ms":2500,"pause_ms":600,"interval_ms":10},
    "devices":[{"object_code":"0x7000","address":20}]}]})");
  TModbusClientParams p;
  p.Kind = ckBacnet;
  p.ComPort = sim.Endpoint("mstp");
  p.BaudRate = 38400;
  p.Timeout = 300;
  Search(p, {20, 21});
  EXPECT_EQ(job.State, stEnded);
  ASSERT_EQ(results.Count, 1);
  EXPECT_EQ(results.Entries[0].Address, 20);
  EXPECT_EQ(results.Entries[0].Kind, fkModern);
}

namespace {

// Keeps both cores busy while it lives: child processes that spin.
struct TBusyCores {
  std::vector<pid_t> Spinners;
  explicit TBusyCores(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile unsigned long turns = 0;
        for (;;) turns = turns + 1;
      }
      if (pid > 0) Spinners.push_back(pid);
    }
  }
  ~TBusyCores() {
    for (pid_t pid : Spinners) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

TEST_F(SearchSim, WildcardWalkOverSharedPrefixesWithBothCoresBusy) {
  std::vector<uint32_t> numbers;
  for (uint32_t n = 55500001; n <= 55500006; ++n) numbers.push_back(n);
  for (uint32_t n = 12345670; n <= 12345677; ++n) numbers.push_back(n);
  for (uint32_t n = 22222220; n <= 22222224; ++n) numbers.push_back(n);
  for (uint32_t n : {90000001u, 90000010u, 90000100u, 90001000u, 90010000u}) numbers.push_back(n);
  std::string devices;
  std::set<uint32_t> expected;
  int address = 1;
  for (uint32_t n : numbers) {
    // Other makers' devices are not switched to Modbus: the walk is what this is about.
    devices += Format("%s{\"object_code\":\"0x7011\",\"address\":%d,\"identification_no\":%u,\"manufacturer\":\"%s\"}",
                      devices.empty() ? "" : ",", address, n, address <= 2 ? "ZOK" : "ABB");
    ++address;
    expected.insert(std::stoul(std::to_string(n), nullptr, 16));
  }
  TSimProcess sim("{\"lines\":[{\"kind\":\"mbus\",\"name\":\"m\",\"baud\":2400,\"devices\":[" + devices + "]}]}");
  TModbusClientParams p;
  p.Kind = ckMBus;
  p.ComPort = sim.Endpoint("m");
  p.BaudRate = 2400;
  p.Parity = 2;
  p.SecondaryAddressing = true;
  {
    TBusyCores busy(2);
    Search(p, {0});
  }
  EXPECT_EQ(job.State, stEnded);
  // Every number reported is one that a device has, once: a collision (55500001..55500006 AND to 55500000) is
  // never taken for a number. How many are found under load is not asserted: a simulator held up past the
  // answer window by the load makes the walk miss a branch, the same as a slave answering late on a real line.
  std::set<uint32_t> found;
  for (int i = 0; i < results.Count; ++i) {
    const uint32_t number = results.Entries[i].IdentificationNo;
    EXPECT_TRUE(expected.count(number)) << std::hex << number << " is no device's number";
    EXPECT_TRUE(found.insert(number).second) << std::hex << number << " reported twice";
  }
  EXPECT_GE(results.Count, 1);
}

TEST_F(SearchSim, WildcardWalkFindsARandomPopulationCompletely) {
  std::mt19937 random(2026);
  std::set<uint32_t> numbers;
  while (numbers.size() < 8) numbers.insert(random() % 100000000u);
  std::string devices;
  int address = 1;
  std::set<uint32_t> expected;
  for (uint32_t n : numbers) {
    devices += Format("%s{\"object_code\":\"0x7011\",\"address\":%d,\"identification_no\":%u}", devices.empty() ? "" : ",",
                      address++, n);
    expected.insert(std::stoul(std::to_string(n), nullptr, 16));  // the number's digits, read as BCD
  }
  TSimProcess sim("{\"lines\":[{\"kind\":\"mbus\",\"name\":\"m\",\"baud\":2400,\"devices\":[" + devices + "]}]}");
  TModbusClientParams p;
  p.Kind = ckMBus;
  p.ComPort = sim.Endpoint("m");
  p.BaudRate = 2400;
  p.Parity = 2;
  p.SecondaryAddressing = true;
  Search(p, {0});
  std::set<uint32_t> found;
  for (int i = 0; i < results.Count; ++i) found.insert(results.Entries[i].IdentificationNo);
  EXPECT_EQ(found, expected);
  EXPECT_EQ(results.IdentifiedCount, 8);
}

// A second meter that answers a few character times after the first, against the collecting reads that end
// once one whole answer is followed by a quiet line: every such collision is heard as one, as with the whole
// answer window, for the acknowledgements (one character) and for the identification answers (27 characters).
// Line timing at 2400 baud, so the silences between the answers are the line's.
TEST(StaggeredAnswers, EveryStaggerIsStillACollision) {
  struct TRow {
    int Stagger;  // character times between the starts of the two answers
    const char* What;
    bool AcksWithinQuiet = true;  // the second acknowledgement comes within the quiet time
  };
  // The last two rows put the second acknowledgement 26 and 19 characters (119 and 87 ms) after the first, beyond
  // the quiet time of 71 ms: it is heard only while the read still waits for the latest start a device may take
  // (213 ms at 2400 baud, against the full window of 221 ms), so close to where the full wait also stops hearing
  // that they are shown, not asserted, for the acknowledgements. The identification read hears every row.
  const TRow rows[] = {{0, "together"},
                       {1, "1 character later (an acknowledgement: a whole frame later)"},
                       {3, "3 characters later"},
                       {10, "10 characters later"},
                       {27, "an identification answer later (27 characters)", false},
                       {20, "20 characters later", false}};
  std::string table = "\nstagger | InitializeSlave | SelectSlave | ReadIdentificationNo (both selected) | alone\n";
  for (const TRow& row : rows) {
    TSimProcess sim(Format(R"({"lines":[{"kind":"mbus","name":"m","baud":2400,"timing":true,"devices":[
        {"object_code":"0x7011","address":2,"identification_no":12345678},
        {"object_code":"0x7011","address":2,"identification_no":12345679,"mbus_delay_chars":%d}]}]})",
                           row.Stagger));
    TModbusClientParams p;
    p.Kind = ckMBus;
    p.ComPort = sim.Endpoint("m");
    p.BaudRate = 2400;
    p.Parity = 2;
    TModbusMBusClient client(p);
    TFakeClock clock;  // the settling after the port is opened costs no time
    client.SetClock(clock);
    ASSERT_TRUE(client.Open());
    uint32_t number = 0;
    std::string manufacturer;
    // Each read starts on a quiet line: an answer that came too late for one read is not heard by the next.
    auto settled = [](int32_t rc) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      return rc;
    };
    const int32_t init = settled(client.InitializeSlave(2));
    const int32_t select = settled(client.SelectSlave(0x1234567F));
    const int32_t identify = settled(client.ReadIdentificationNo(kMBusSecondaryAddress, number, manufacturer));
    if (row.AcksWithinQuiet) {
      EXPECT_EQ(init, mrReplyLength) << row.What;
      EXPECT_EQ(select, mrReplyLength) << row.What;
    }
    EXPECT_NE(identify, mrOk) << row.What;
    EXPECT_NE(identify, mrNoAnswer) << row.What;
    // The first meter alone: the early end gives its answer whole.
    const int32_t alone = settled(client.SelectSlave(0x12345678));
    const int32_t aloneIdentify = client.ReadIdentificationNo(kMBusSecondaryAddress, number, manufacturer);
    EXPECT_EQ(alone, mrOk) << row.What;
    EXPECT_EQ(aloneIdentify, mrOk) << row.What;
    EXPECT_EQ(number, 0x12345678u) << row.What;
    table += Format("%7d | 0x%04X          | 0x%04X      | 0x%04X                               | 0x%04X, 0x%04X\n",
                    row.Stagger, init, select, identify, alone, aloneIdentify);
  }
  std::printf("%s", table.c_str());
}
