// The search over the lines as installers meet them: serial lines through a transparent gateway, adapters that
// echo, stray bytes before answers. Each is compared with the same devices on a plain serial line.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/FmtException.h"
#include "core/comm/CommLog.h"
#include "core/comm/ModbusClient.h"
#include "core/devices/Models.h"
#include "core/search/CombinationScan.h"
#include "core/search/Search.h"
#include "tests/sim/SimTestUtil.h"

using simtest::TSimProcess;

namespace {

struct LinesSim : ::testing::Test {
  TModels models;

  void SetUp() override {
    models.LoadCatalogue("objCode;name;d\n7000;Tarn 3F80;a\n7011;Tarn 3F80 M;a\n702C;Tarn R6X L;a\n7114;NxS D;a\n");
    ClearCommNotes();
  }

  // What the search found, one text per entry, in order.
  std::vector<std::string> Search(const TModbusClientParams& channel, std::vector<uint8_t> addresses) {
    TFieldStructure results;
    TGetFieldStructureData job;
    job.Models = &models;
    TSearchParams params;
    params.Channel = channel;
    params.Addresses = std::move(addresses);
    TCombinationScan scan(params, results, job);
    scan.RunToEnd();
    EXPECT_EQ(job.State, stEnded) << DescribeChannel(channel);
    std::vector<std::string> found;
    for (int i = 0; i < results.Count; ++i) {
      const TFieldDevice& e = results.Entries[i];
      found.push_back(Format("%d/%d kind %d status %d object %04X id %08X fw %06X no %08X", e.Address, e.Part, e.Kind,
                             e.Status, e.ObjectCode, e.IdCode, e.FwVersion, e.IdentificationNo));
    }
    return found;
  }

  static TModbusClientParams Serial(int32_t kind, const std::string& port, int baud) {
    TModbusClientParams p;
    p.kind = kind;
    p.comPort = port;
    p.baudRate = baud;
    p.parity = kind == ckMBus ? 2 : 0;
    p.timeout = 1000;
    return p;
  }
  static TModbusClientParams OverTcp(int32_t kind, int port, int baud) {
    TModbusClientParams p = Serial(kind, "", baud);
    p.overTcp = true;
    p.host = "127.0.0.1";
    p.port = port;
    return p;
  }
};

const char* const kRtuDevices = R"([
  {"object_code":"0x7000","address":1,"firmware":"1.2.3"},
  {"object_code":"0x702C","address":2},
  {"object_code":"0x7114","address":4}])";

const char* const kMBusDevices = R"([
  {"object_code":"0x7011","address":1,"identification_no":12345678},
  {"object_code":"0x7011","address":3,"identification_no":12345679}])";

std::string Scenario(const std::string& lines) { return R"({"lines":[)" + lines + "]}"; }

}  // namespace

TEST_F(LinesSim, RtuOverTcpFindsWhatTheSerialLineFinds) {
  TSimProcess sim(Scenario(std::string(R"({"kind":"rtu","name":"pty","baud":19200,"devices":)") + kRtuDevices +
                           R"(},{"kind":"rtu","name":"gw","baud":19200,"over_tcp":true,"timing":true,"devices":)" +
                           kRtuDevices + "}"));
  const std::vector<std::string> serial = Search(Serial(ckModbusRtu, sim.Endpoint("pty"), 19200), {1, 2, 3, 4, 5});
  const std::vector<std::string> tcp = Search(OverTcp(ckModbusRtu, sim.Port("gw"), 19200), {1, 2, 3, 4, 5});
  ASSERT_EQ(serial.size(), 4u);  // the double meter counts twice
  EXPECT_EQ(tcp, serial);
  EXPECT_TRUE(CommNotes().empty());
}

TEST_F(LinesSim, MBusOverTcpFindsWhatTheSerialLineFinds) {
  TSimProcess sim(Scenario(std::string(R"({"kind":"mbus","name":"pty","baud":2400,"devices":)") + kMBusDevices +
                           R"(},{"kind":"mbus","name":"gw","baud":2400,"over_tcp":true,"devices":)" + kMBusDevices +
                           "}"));
  const std::vector<std::string> serial = Search(Serial(ckMBus, sim.Endpoint("pty"), 2400), {1, 2, 3});
  const std::vector<std::string> tcp = Search(OverTcp(ckMBus, sim.Port("gw"), 2400), {1, 2, 3});
  ASSERT_EQ(serial.size(), 2u);
  EXPECT_EQ(tcp, serial);
}

TEST_F(LinesSim, EchoingAndNoisyLinesAreSearchedCompletelyAndNamed) {
  struct TCase {
    const char* Fault;
    const char* Note;
  };
  for (const TCase& c : {TCase{R"("echo":true)", "the adapter echoes what it sends"},
                         TCase{R"("noise":[0])", "stray bytes come before the answers"},
                         TCase{R"("noise":[255,0])", "stray bytes come before the answers"}}) {
    ClearCommNotes();
    TSimProcess sim(Scenario(std::string(R"({"kind":"rtu","name":"pty","baud":19200,"devices":)") + kRtuDevices +
                             R"(},{"kind":"rtu","name":"bad","baud":19200,)" + c.Fault + R"(,"devices":)" +
                             kRtuDevices + "}"));
    const std::vector<std::string> clean = Search(Serial(ckModbusRtu, sim.Endpoint("pty"), 19200), {1, 2, 3, 4});
    EXPECT_TRUE(CommNotes().empty()) << c.Fault;
    const std::vector<std::string> faulty = Search(Serial(ckModbusRtu, sim.Endpoint("bad"), 19200), {1, 2, 3, 4});
    EXPECT_EQ(faulty, clean) << c.Fault;
    EXPECT_EQ(CommNotes(), std::vector<std::string>{c.Note}) << c.Fault;
  }
}
