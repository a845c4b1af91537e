// SPDX-License-Identifier: GPL-3.0-or-later
// Answers of several devices at once never reach the master as a valid frame, even when their bytes ANDed
// happen to form one.
#include <gtest/gtest.h>

#include "sim/Checksums.h"
#include "sim/PtyLine.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes MBusLong(const Bytes& userData) {
  Bytes f = {0x68, uint8_t(userData.size()), uint8_t(userData.size()), 0x68};
  f.insert(f.end(), userData.begin(), userData.end());
  f.push_back(MBusChecksum(userData.data(), userData.size()));
  f.push_back(0x16);
  return f;
}

bool ValidMBusLong(const Bytes& f) {
  return f.size() >= 9 && f[0] == 0x68 && f[3] == 0x68 && f[1] == f[2] && f.size() == f[1] + 6u && f.back() == 0x16 &&
         MBusChecksum(&f[4], f[1]) == f[f.size() - 2];
}

Bytes Rtu(Bytes f) {
  const uint16_t crc = ModbusCrc(f.data(), f.size());
  f.push_back(uint8_t(crc));
  f.push_back(uint8_t(crc >> 8));
  return f;
}

}  // namespace

TEST(Collisions, MBusAnswersThatAndToAValidFrameStillCollide) {
  // Identification answers of 55500000 and 55500001 with an even check sum: ANDed byte by byte they give
  // the first answer again, check sum included.
  Bytes first = {0x08, 0x00, 0x72, 0x00, 0x00, 0x50, 0x55, 0x6B, 0x3D, 0x01, 0x02, 0x07, 0x00, 0x00, 0x00};
  Bytes second = first;
  second[3] = 0x01;
  if (MBusChecksum(first.data(), first.size()) & 1) first[11] = second[11] = 0x08;
  ASSERT_TRUE(ValidMBusLong(MBusLong(first)));
  ASSERT_EQ(sim::Collide({MBusLong(first), MBusLong(second)}), MBusLong(first)) << "the premise: the AND is valid";
  for (const auto& answers : {std::vector<Bytes>{MBusLong(first), MBusLong(second)},
                              std::vector<Bytes>{MBusLong(first), MBusLong(first)},
                              std::vector<Bytes>{MBusLong(second), MBusLong(first), MBusLong(second)}}) {
    const Bytes heard = sim::CollideMBus(answers);
    EXPECT_EQ(heard.size(), answers[0].size());
    EXPECT_FALSE(ValidMBusLong(heard));
  }
  EXPECT_EQ(sim::CollideMBus({MBusLong(second)}), MBusLong(second)) << "one answer alone is heard as sent";
}

TEST(Collisions, RtuAnswersThatAndToAValidFrameStillCollide) {
  const Bytes answer = Rtu({0x01, 0x03, 0x02, 0x12, 0x34});
  const Bytes heard = sim::CollideRtu({answer, answer});
  EXPECT_EQ(heard.size(), answer.size());
  EXPECT_NE(ModbusCrc(heard.data(), heard.size()), 0) << "a collision never checks";
  EXPECT_EQ(sim::CollideRtu({answer}), answer);
}

TEST(Collisions, StaggeredMBusAnswers) {
  // A second device that answers a few character times after the first: what the master hears, as runs of
  // characters with their start (in character times) and silence between them.
  Bytes user = {0x08, 0x02, 0x72, 0x78, 0x56, 0x34, 0x12, 0x6B, 0x3D, 0x01, 0x02, 0x07, 0x00, 0x00, 0x00};
  const Bytes first = MBusLong(user);
  user[3] = 0x79;
  const Bytes second = MBusLong(user);
  const size_t frame = first.size();
  using Runs = std::vector<sim::TLineRun>;
  const Bytes ack = {0xE5};
  struct TCase {
    size_t stagger;
    Runs acks;  // both devices acknowledge
  } cases[] = {
      {0, {{0, {0xE5, 0xE5}}}},           // one after another, as ever
      {1, {{0, {0xE5, 0xE5}}}},           // a whole acknowledgement later: back to back
      {3, {{0, {0xE5}}, {3, {0xE5}}}},    // two characters of silence between them
      {10, {{0, {0xE5}}, {10, {0xE5}}}},  // nine
      {frame, {{0, {0xE5}}, {frame, {0xE5}}}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(sim::StaggerMBus({{0, ack}, {c.stagger, ack}}), c.acks) << "acknowledgements, stagger " << c.stagger;
    const Runs frames = sim::StaggerMBus({{c.stagger, second}, {0, first}});
    if (c.stagger == frame) {
      // A whole frame later: the two frames back to back, never one valid frame.
      ASSERT_EQ(frames.size(), 1u);
      Bytes both = first;
      both.insert(both.end(), second.begin(), second.end());
      EXPECT_EQ(frames[0], (sim::TLineRun{0, both}));
    } else {
      // Overlapping: one garbled run, as long as both together, that never checks.
      ASSERT_EQ(frames.size(), 1u) << c.stagger;
      EXPECT_EQ(frames[0].AtChars, 0u);
      EXPECT_EQ(frames[0].Bytes.size(), frame + c.stagger);
      EXPECT_FALSE(ValidMBusLong(frames[0].Bytes)) << c.stagger;
    }
  }
  // One answer alone, late or not, is heard as sent; all answers at once are CollideMBus.
  EXPECT_EQ(sim::StaggerMBus({{5, first}}), (Runs{{5, first}}));
  EXPECT_EQ(sim::StaggerMBus({{0, first}, {0, second}}), (Runs{{0, sim::CollideMBus({first, second})}}));
  EXPECT_TRUE(sim::StaggerMBus({}).empty());
}
