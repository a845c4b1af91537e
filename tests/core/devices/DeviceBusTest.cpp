// SPDX-License-Identifier: GPL-3.0-or-later
// Polling and writes of a device against a scripted client: which requests go out, and what the variables
// make of the answers.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "core/comm/CommThread.h"
#include "core/devices/CreateDevice.h"
#include "core/devices/Device.h"
#include "core/devices/Devices.h"
#include "core/devices/Models.h"
#include "core/devices/Readings.h"
#include "tests/FakeClock.h"

namespace {

// Answers requests from a function; records every request PDU.
class TScriptedClient : public TModbusClient {
public:
  std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> Answer;
  std::vector<std::vector<uint8_t>> Requests;
  int Connects = 0, Releases = 0;
  int32_t Failure = 0;  // a transport result to return instead of answering
  int32_t ConnectResult = 0;  // what the switch to Modbus gives

  bool Open() override { return true; }
  void Close() override {}
  bool IsOpen() override { return true; }
  int32_t ConnectDevice(uint8_t, uint32_t, int, bool) override { return ++Connects, ConnectResult; }
  int32_t ReleaseDevice(uint8_t, int) override { return ++Releases, 0; }
  int32_t Transact(uint8_t, const uint8_t* request, size_t length, uint8_t* response, size_t capacity,
                   size_t& responseLength, size_t, size_t) override {
    Requests.emplace_back(request, request + length);
    if (Failure) return Failure;
    std::vector<uint8_t> a = Answer(Requests.back());
    if (a.empty()) return 0x0201;
    if (a.size() > capacity) return 0x0206;
    std::copy(a.begin(), a.end(), response);
    responseLength = a.size();
    if (a[0] == (request[0] | 0x80)) return 0x0300 + a[1];
    return 0;
  }
};

// A register space: reads return the words at their addresses, writes store them.
struct TRegisters {
  std::map<uint16_t, uint16_t> Words;
  std::set<uint16_t> Missing;  // reads starting here answer exception 2
  std::vector<uint8_t> operator()(const std::vector<uint8_t>& r) {
    const uint8_t fc = r[0];
    const uint16_t start = static_cast<uint16_t>(r[1] << 8 | r[2]);
    if (Missing.count(start)) return {static_cast<uint8_t>(fc | 0x80), 2};
    if (fc == 3 || fc == 4) {
      const uint16_t n = static_cast<uint16_t>(r[3] << 8 | r[4]);
      std::vector<uint8_t> a = {fc, static_cast<uint8_t>(2 * n)};
      for (uint16_t i = 0; i < n; ++i) {
        uint16_t w = Words[static_cast<uint16_t>(start + i)];
        a.push_back(static_cast<uint8_t>(w >> 8));
        a.push_back(static_cast<uint8_t>(w));
      }
      return a;
    }
    if (fc == 2 || fc == 1) {
      const uint16_t n = static_cast<uint16_t>(r[3] << 8 | r[4]);
      std::vector<uint8_t> a = {fc, static_cast<uint8_t>((n + 7) / 8)};
      for (int i = 0; i < (n + 7) / 8; ++i) a.push_back(static_cast<uint8_t>(Words[start] >> (8 * i)));
      return a;
    }
    if (fc == 16) {
      const uint16_t n = static_cast<uint16_t>(r[3] << 8 | r[4]);
      for (uint16_t i = 0; i < n; ++i) Words[static_cast<uint16_t>(start + i)] = static_cast<uint16_t>(r[6 + 2 * i] << 8 | r[7 + 2 * i]);
      return {r.begin(), r.begin() + 5};
    }
    return {static_cast<uint8_t>(fc | 0x80), 1};
  }
};

struct DeviceBus : ::testing::Test {
  TModels models;
  TScriptedClient* client = nullptr;
  std::unique_ptr<TCommThread> thread;
  TRegisters regs;
  TFakeClock clock;  // pauses after writes cost no time
  TWriteRequestSlot requests;  // a project's hand-over slot

  void SetUp() override {
    models.LoadCatalogue("objCode;n;d\n7000;T3;a\n702C;L6X;a\n71A2;H9A;a\n");
    auto c = std::make_unique<TScriptedClient>();
    client = c.get();
    client->Answer = std::ref(regs);
    thread = std::make_unique<TCommThread>(TModbusClientParams{}, std::move(c), false, true, nullptr, nullptr, nullptr);
    thread->SetClock(clock);
  }
  // Number of block-reading requests of a table.
  static int Blocks(const TDevice& d, int32_t pollMode) {
    int n = 0;
    for (const auto& v : d.Variables)
      if (v->Spec->BlockCount > 0 && ((v->Spec->PollMask & pollMode) ? v->Spec->FastPeriod : v->Spec->Period) > 0) ++n;
    return n;
  }
};

}  // namespace

TEST_F(DeviceBus, FirstPassReadsEveryBlockOnce) {
  auto d = CreateDevice("", models.Find(0x7000), 5, 0, 0, 0);
  d->PollMode = 0xFFFF;
  regs.Words[0x5000] = 0x4300;        // Connection 3n-3E
  regs.Words[0x5000 + 0x1D] = 0x0003; // V1 high word
  regs.Words[0x5000 + 0x1E] = 0x8270; // V1 = 230.000 V
  regs.Missing.insert(0x1001);        // no external input on this model
  ASSERT_EQ(d->PollVariables(*thread, true, true), prDone);
  EXPECT_EQ(static_cast<int>(client->Requests.size()), Blocks(*d, 0xFFFF));
  EXPECT_EQ(d->CommStatus, 1);
  EXPECT_EQ(d->GetConnection(), 0x43);
  EXPECT_EQ(d->FindVariable("V1")->FormatValue("V"), "230.0 V");
  const TVariable* ext = d->FindVariable("Ext input Cfg");
  EXPECT_FALSE(ext->Valid);
  EXPECT_EQ(ext->ReadStatus, 1);  // tolerated: no error recorded
  // Once mode: nothing is due a second time.
  client->Requests.clear();
  ASSERT_EQ(d->PollVariables(*thread, true, false), prDone);
  EXPECT_TRUE(client->Requests.empty());
}

TEST_F(DeviceBus, ChannelFailureEndsThePass) {
  auto d = CreateDevice("", models.Find(0x7000), 5, 0, 0, 0);
  d->PollMode = 0xFFFF;
  client->Failure = 0x0101;
  EXPECT_EQ(d->PollVariables(*thread, true, true), prChannelFailure);
  EXPECT_EQ(client->Requests.size(), 1u);  // no retries after a transport failure
  EXPECT_EQ(d->CommStatus, 2);
  client->Failure = 0x0201;  // no answer: three attempts per block, then the next block
  client->Requests.clear();
  EXPECT_EQ(d->PollVariables(*thread, true, true), prDone);
  EXPECT_EQ(static_cast<int>(client->Requests.size()), 3 * Blocks(*d, 0xFFFF));
}

TEST_F(DeviceBus, GroupWriteSendsTheWholeSetupGroupInOneRequest) {
  auto d = CreateDevice("", models.Find(0x71A2), 7, 0, 0, 0);
  TVariable* header = d->FindVariable("#Setup vars 1");
  ASSERT_NE(header, nullptr);
  TVariable* connection = d->FindVariable("Connection");
  ASSERT_EQ(connection->Group, header);
  connection->SetPending(3);
  ASSERT_TRUE(header->WriteGroup(0, 3, thread.get()));
  ASSERT_EQ(client->Requests.size(), 1u);
  const auto& r = client->Requests[0];
  EXPECT_EQ(r[0], 16);
  EXPECT_EQ(r[1] << 8 | r[2], header->Spec->Register);
  int registers = 0;
  for (int k = 1; k < header->Spec->BlockCount; ++k) registers += RegTypeSize(d->Variables[header->Index + k]->Spec->RegType) / 2;
  EXPECT_EQ(r[3] << 8 | r[4], registers);
  EXPECT_EQ(connection->GetRaw(0xFFFF), 3);
  EXPECT_EQ(connection->WriteStatus, 1);
  EXPECT_FALSE(connection->WritePending);
}

TEST_F(DeviceBus, WritesAndTheirTolerances) {
  auto d = CreateDevice("", models.Find(0x702C), 7, 0, 0, 0);
  TVariable* unlock = d->FindVariable("Write unlock");
  ASSERT_NE(unlock, nullptr);
  ASSERT_TRUE(unlock->WriteMasked(0xA55A, 0xFFFF, 3, thread.get()));
  EXPECT_EQ(regs.Words[0x2700], 0xA55A);
  // An input register cannot be written: nothing is sent.
  client->Requests.clear();
  for (const auto& v : d->Variables) {
    if (v->FunctionCode == 4) {
      EXPECT_FALSE(v->Write(3, thread.get()));
    }
  }
  EXPECT_TRUE(client->Requests.empty());
  // "Save in EEPROM" tolerates no answer (the device resets while saving), once; others retry.
  TVariable* save = d->FindVariable("Save in EEPROM");
  ASSERT_NE(save, nullptr);
  client->Failure = 0x0201;
  EXPECT_TRUE(save->WriteMasked(0x5AA5, 0xFFFF, 3, thread.get()));
  EXPECT_EQ(client->Requests.size(), 1u);
  client->Requests.clear();
  EXPECT_FALSE(unlock->WriteMasked(0xA55A, 0xFFFF, 3, thread.get()));
  EXPECT_EQ(client->Requests.size(), 3u);
  EXPECT_EQ(unlock->WriteStatus, 2);
  EXPECT_EQ(unlock->WriteError, 0x0201);
}

TEST_F(DeviceBus, PostWriteDelayWaitsByTheThreadsClockAndEndsOnStop) {
  auto d = CreateDevice("", models.Find(0x702C), 7, 0, 0, 0);
  TVariable* save = d->FindVariable("Save in EEPROM");
  ASSERT_NE(save, nullptr);
  ASSERT_EQ(save->Spec->PostWriteDelay, 5000);
  const auto before = clock.Now();
  ASSERT_TRUE(save->WriteMasked(0x5AA5, 0xFFFF, 3, thread.get()));
  EXPECT_GE(clock.Now() - before, std::chrono::milliseconds(5000));
  const auto pauses = clock.Pauses();
  ASSERT_FALSE(pauses.empty());
  for (auto p : pauses) EXPECT_LE(p, std::chrono::milliseconds(100));  // short steps, so a stop is seen soon
  // Asked to stop: the write still goes out, the wait does not happen.
  thread->Terminate();
  ASSERT_TRUE(save->WriteMasked(0x5AA5, 0xFFFF, 3, thread.get()));
  EXPECT_EQ(clock.Pauses().size(), pauses.size());
}

TEST_F(DeviceBus, HandedOverWriteIsServedBetweenVariables) {
  auto d = CreateDevice("", models.Find(0x702C), 7, 0, 0, 0);
  d->WriteRequests = &requests;
  TVariable* unlock = d->FindVariable("Write unlock");
  std::atomic<bool> done{false};
  bool ok = false;
  std::thread ui([&] {
    ok = unlock->WriteMasked(0x1234, 0xFFFF, 3, nullptr);
    done = true;
  });
  while (!done) {
    d->PollVariables(*thread, false, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ui.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(regs.Words[0x2700], 0x1234);
  EXPECT_EQ(requests.Variable.load(), nullptr);
}

TEST_F(DeviceBus, HandedOverWriteWhoseSwitchFailsReportsItAndDropsTheValue) {
  auto d = CreateDevice("", models.Find(0x702C), 7, 5, 0, 0);
  d->WriteRequests = &requests;
  TVariable* unlock = d->FindVariable("Write unlock");
  auto handOver = [&](int32_t value) {
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread ui([&] {
      ok = unlock->WriteMasked(value, 0xFFFF, 3, nullptr);
      done = true;
    });
    while (!done) {
      ServeWriteRequest(requests, *thread, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ui.join();
    return ok;
  };
  ASSERT_TRUE(handOver(0x1234));
  ASSERT_EQ(unlock->WriteStatus, 1);

  // The device fell back to M-Bus and does not switch again.
  d->ModbusModeActive = false;
  client->ConnectResult = 0x0201;
  const size_t sent = client->Requests.size();
  EXPECT_FALSE(handOver(0x5678));
  EXPECT_EQ(client->Requests.size(), sent);  // nothing went out
  EXPECT_EQ(unlock->WriteStatus, 2);
  EXPECT_EQ(unlock->WriteError, 0x0201);
  EXPECT_FALSE(unlock->WritePending);
  EXPECT_EQ(unlock->Pending().Int, 0x1234);  // the unsent value is gone; a later group write sends what is there
  EXPECT_EQ(regs.Words[0x2700], 0x1234);
}

// The blocks of one reading fall due a few milliseconds apart and so are read in several passes: a reading is
// complete, once, when every fast block has been read again, and not while one of them fails.
TEST_F(DeviceBus, AReadingIsCompleteOnceEveryFastBlockWasReadAgain) {
  SetDeviceClock(&clock);
  const std::unique_ptr<TFakeClock, void (*)(TFakeClock*)> restore(&clock, [](TFakeClock*) { SetDeviceClock(nullptr); });
  auto d = CreateDevice("", models.Find(0x7000), 5, 0, 0, 0);
  d->PollMode = 0xFFFF;
  regs.Missing.insert(0x1001);  // tolerated: read all the same
  auto advance = [&](int ms) { clock.SleepUntil(clock.Now() + std::chrono::milliseconds(ms)); };
  std::vector<TVariable*> heads;
  for (const auto& v : d->Variables)
    if (v->Spec->BlockCount > 0 && (v->Spec->PollMask & 0xFFFF) && v->Spec->FastPeriod > 0) heads.push_back(v.get());
  ASSERT_GE(heads.size(), 4u);

  advance(1000);
  ASSERT_EQ(d->PollVariables(*thread, false, false), prDone);
  EXPECT_EQ(CompleteReadings(*d), 1u);
  // The later half of the blocks was read half a second after the first half.
  for (size_t k = heads.size() / 2; k < heads.size(); ++k) heads[k]->LastReadTick += 500;
  advance(1000);
  uint32_t reads = d->Reads;
  ASSERT_EQ(d->PollVariables(*thread, false, false), prDone);
  EXPECT_GT(d->Reads, reads) << "the first half was due";
  EXPECT_EQ(CompleteReadings(*d), 1u) << "half a reading is none";
  advance(500);
  reads = d->Reads;
  ASSERT_EQ(d->PollVariables(*thread, false, false), prDone);
  EXPECT_EQ(d->Reads - reads, heads.size() - heads.size() / 2) << "only the later half was due";
  EXPECT_EQ(CompleteReadings(*d), 2u);
  ASSERT_EQ(d->PollVariables(*thread, false, false), prDone);
  EXPECT_EQ(CompleteReadings(*d), 2u) << "a pass with nothing due completes nothing";

  // A block that fails keeps the reading open until it is read.
  const uint16_t failing = static_cast<uint16_t>(heads.back()->Spec->Register);
  regs.Missing.insert(failing);
  ASSERT_FALSE(heads.back()->ReadTolerant) << "exception 2 must fail this block";
  for (int k = 0; k < 2; ++k) {
    advance(1000);
    d->PollVariables(*thread, false, false);
  }
  EXPECT_EQ(CompleteReadings(*d), 2u);
  regs.Missing.erase(failing);
  advance(1000);
  ASSERT_EQ(d->PollVariables(*thread, false, false), prDone);
  EXPECT_EQ(CompleteReadings(*d), 3u);
}

// Every project hands its writes over through its own slot; a device outside a project has none, and a write
// without a thread fails there at once instead of waiting for a polling thread that does not exist.
TEST_F(DeviceBus, WritesAreHandedOverThroughTheProjectsOwnSlot) {
  TDevices first(models), second(models);
  first.AddDevice(CreateDevice("a", models.Find(0x702C), 7, 0, 0, 0), true);
  second.AddDevice(CreateDevice("b", models.Find(0x702C), 7, 0, 0, 0), true);
  EXPECT_EQ(first.Item(0)->WriteRequests, &first.WriteRequests);
  EXPECT_EQ(second.Item(0)->WriteRequests, &second.WriteRequests);

  auto alone = CreateDevice("", models.Find(0x702C), 7, 0, 0, 0);
  EXPECT_FALSE(alone->FindVariable("Write unlock")->WriteMasked(0x1234, 0xFFFF, 3, nullptr));
  EXPECT_TRUE(client->Requests.empty());
}
