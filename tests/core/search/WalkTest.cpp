// SPDX-License-Identifier: GPL-3.0-or-later
// The wildcard walk against a scripted M-Bus line that makes every collision look as bad as it can: the
// devices selected together acknowledge one after another, and their identification answers, ANDed bit by
// bit, come back as a long frame with a correct check sum. Only one whole valid frame of one device may
// count as a number.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/comm/CommThread.h"
#include "core/search/CombinationScan.h"
#include "core/search/Search.h"
#include "tests/core/comm/CommTestSupport.h"

namespace {

uint8_t Sum(const TBytes& b, size_t from, size_t to) {
  uint8_t s = 0;
  for (size_t i = from; i < to; ++i) s = uint8_t(s + b[i]);
  return s;
}

bool Matches(uint32_t mask, uint32_t number) {
  for (int digit = 0; digit < 8; ++digit) {
    const uint32_t want = (mask >> (4 * digit)) & 0xF;
    if (want != 0xF && want != ((number >> (4 * digit)) & 0xF)) return false;
  }
  return true;
}

// Devices by identification number; each answers with the number it reports (a stale or confused device may
// report another). Manufacturer ABB, so the search does not switch them to Modbus.
class TWalkLine {
public:
  explicit TWalkLine(std::map<uint32_t, uint32_t> devices)
      : Devices(std::move(devices)), Peer([this](const TBytes& f) { return Answer(f); }) {}
  const std::string& PortPath() const { return Peer.PortPath(); }
  TLineClock& Clock() { return Peer.LineClock(); }

private:
  TScriptedSerialPeer::TReply Answer(const TBytes& f) {
    if (f.size() == 17 && f[0] == 0x68 && f[4] == 0x53 && f[5] == 0xFD && f[6] == 0x52) {
      const uint32_t mask = f[7] | f[8] << 8 | f[9] << 16 | uint32_t(f[10]) << 24;
      Selected.clear();
      for (const auto& [number, reported] : Devices)
        if (Matches(mask, number)) Selected.push_back(reported);
      return {TBytes(Selected.size(), 0xE5)};
    }
    if (f.size() == 5 && f[0] == 0x10 && (f[1] & 0x4F) == 0x4B && f[2] == 0xFD && !Selected.empty()) {
      TBytes user = {0x08, 0x00, 0x72, 0xFF, 0xFF, 0xFF, 0xFF, 0x42, 0x04, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00};
      for (uint32_t reported : Selected)
        for (int i = 0; i < 4; ++i) user[3 + i] &= uint8_t(reported >> (8 * i));
      TBytes frame = {0x68, uint8_t(user.size()), uint8_t(user.size()), 0x68};
      frame.insert(frame.end(), user.begin(), user.end());
      frame.push_back(Sum(frame, 4, frame.size()));
      frame.push_back(0x16);
      return {frame};
    }
    return {};
  }

  std::map<uint32_t, uint32_t> Devices;
  std::vector<uint32_t> Selected;
  TScriptedSerialPeer Peer;
};

}  // namespace

TEST(WildcardWalk, OnlyOneWholeValidFrameOfOneDeviceCountsAsANumber) {
  TWalkLine line({{0x55500001, 0x55500001}, {0x55500002, 0x55500002}, {0x55500003, 0x55500003},
                  {0x55500004, 0x55500004}, {0x55500005, 0x55500005}, {0x55500006, 0x55500006},
                  {0x55500007, 0x55500000}});  // answers with a number its selection cannot have chosen
  TModbusClientParams channel;
  channel.Kind = ckMBus;
  channel.ComPort = line.PortPath();
  channel.BaudRate = 9600;
  channel.Parity = 2;
  channel.SecondaryAddressing = true;
  TFieldStructure results;
  TGetFieldStructureData job;
  TCombinationScan scan(TSearchParams{channel, {0}}, results, job);
  // The search on the line's time, so that the scripted devices are heard within their windows however loaded the
  // machine is: what is tested is what the walk makes of the answers.
  scan.Start = [&line](const TModbusClientParams& c, TGetFieldStructureData& j) {
    j.Finished = false;
    j.State = stProbing;
    auto* thread = new TCommThread(
        c, true, true,
        [](TCommThread&, void* context) { static_cast<TGetFieldStructureData*>(context)->Finished = true; }, &j,
        [](TCommThread& t, void* context) { return SearchPoll(t, *static_cast<TGetFieldStructureData*>(context)); });
    thread->SetClock(line.Clock());
    thread->Start();
  };
  scan.RunToEnd();
  EXPECT_EQ(job.State, stEnded);
  std::set<uint32_t> found;
  for (int i = 0; i < results.Count; ++i) found.insert(results.Entries[i].IdentificationNo);
  EXPECT_EQ(found, (std::set<uint32_t>{0x55500001, 0x55500002, 0x55500003, 0x55500004, 0x55500005, 0x55500006}));
  EXPECT_EQ(results.Count, 6);
}

TEST(CombinationScan, OneStepPerSearchWhateverThePairsPassedOver) {
  // Searches that find nothing and end at once: the scan needs one step to start each search and one more to
  // end, however many pairs lie outside the sets (with all combinations, 12 of the 27 pairs are searched).
  struct TCase {
    int kind, baudRate, parity;
    std::vector<std::pair<int, int>> searched;
  } cases[] = {
      {ckModbusRtu, -1, -1, {}},
      {ckModbusRtu, 9600, 2, {{9600, 2}}},
      {ckMBus, 2400, 2, {{2400, 2}}},
  };
  for (int baud : {4800, 9600, 19200, 38400})
    for (int parity : {0, 1, 2}) cases[0].searched.emplace_back(baud, parity);
  for (const TCase& c : cases) {
    TModbusClientParams channel;
    channel.Kind = static_cast<TChannelKind>(c.kind);
    channel.BaudRate = c.baudRate;
    channel.Parity = c.parity;
    TFieldStructure results;
    TGetFieldStructureData job;
    TCombinationScan scan(TSearchParams{channel, {1}}, results, job);
    std::vector<std::pair<int, int>> searched;
    scan.Start = [&](const TModbusClientParams& p, TGetFieldStructureData& j) {
      searched.emplace_back(p.BaudRate, p.Parity);
      j.State = stEnded;
      j.Finished = true;
    };
    int steps = 0;
    while (scan.Step()) ++steps;
    EXPECT_EQ(searched, c.searched) << c.kind << " " << c.baudRate;
    EXPECT_EQ(steps, static_cast<int>(c.searched.size())) << c.kind << " " << c.baudRate;
    EXPECT_EQ(results.Channel.BaudRate, c.baudRate == -1 ? 38400 * 2 : c.baudRate);
  }
}
