// SPDX-License-Identifier: GPL-3.0-or-later
// The plan that brings a line into order, made from what the searches found: which devices keep their place,
// which move and where to, which cannot move and why, and which addresses are collisions.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/devices/Models.h"
#include "core/search/Harmonise.h"

namespace {

// Object codes for the cases: Inventory treats kModern as a modern device, any other non-zero code
// as legacy, and 0 as not identified.
constexpr uint16_t kModern = 0x7000, kLegacyR1 = 0x7029, kLegacyH9E = 0x71A3;
// Parity bit mask with bits 0, 1 and 2 set, one bit per parity index, so a device with this mask
// answered at every parity.
constexpr unsigned kAllParities = 7;

// The catalogue is built on the first call and kept for the whole run, so the Model pointers that
// Inventory stores stay valid in every case.
TModels& Catalogue() {
  static TModels models = [] {
    TModels m;
    // Its rows carry the same codes as the constants above, so Find resolves each of them.
    m.LoadCatalogue("objCode;n;d\n7000;T3;a\n7029;R1;a\n71A3;H9E;a\n");
    return m;
  }();
  return models;
}

// A device as a search at one rate saw it; code 0: answered but not identified.
struct TFound {
  uint16_t Code;
  int Unit, Baud;
  // Bit p set means the device answered at parity p; the default says it answered at all three.
  unsigned Parities = kAllParities;
  uint32_t IdCode = 0;
};

// Builds the inventory directly rather than through AddSearchResults, so a case can state each
// device's place and parity mask exactly.
TLineInventory Inventory(const std::vector<TFound>& found, const std::vector<TLineSettings>& collisions = {}) {
  TLineInventory inventory;
  for (const TFound& f : found) {
    TLineDevice d;
    // Code 0 gives a not-identified device, 0x7000 a modern one, and everything else a legacy one.
    d.Entry.Kind = f.Code == 0 ? fkNotIdentified : f.Code == kModern ? fkModern : fkLegacy;
    d.Entry.Address = static_cast<uint8_t>(f.Unit);
    d.Entry.ObjectCode = f.Code;
    d.Entry.IdCode = f.IdCode;
    // An unidentified device gets no model and the unidentifiable status, which is what the
    // NotIdentified case relies on.
    d.Entry.Model = f.Code ? Catalogue().Find(f.Code) : nullptr;
    d.Entry.Status = f.Code ? ssIdentified : ssUnidentifiable;
    // Takes the lowest set bit as the parity the device was first seen at, so Parities must have
    // at least one bit. For example, 5 (binary 101) gives 0 and 2 gives 1.
    int parity = 0;
    while (!(f.Parities & (1u << parity))) ++parity;
    // At holds only that first parity, while Parities keeps the whole mask for the planner.
    d.At = {f.Unit, f.Baud, parity};
    d.Parities = f.Parities;
    inventory.Devices.push_back(d);
  }
  inventory.Collisions = collisions;
  return inventory;
}

// A step in short: "move 5@4800 -> 1@9600", "keep 2@9600", "cannot 5@4800: reason", "collision 7@9600".
std::string Short(const THarmoniseStep& s) {
  // The text shows unit and baud but no parity, so the expected strings cannot tell parities
  // apart.
  const auto at = [](const TLineSettings& x) { return std::to_string(x.UnitId) + "@" + std::to_string(x.Baud); };
  switch (s.Action) {
    case haKeep: return "keep " + at(s.Device.At);
    case haMove: return "move " + at(s.Device.At) + " -> " + at(s.To);
    case haCannotMove: return "cannot " + at(s.Device.At) + ": " + s.Reason;
    // A collision is printed by its target address s.To, not by a device's place.
    case haCollision: return "collision " + at(s.To);
  }
  // Reached only when Action holds none of the four handled values.
  return {};
}

// Keeps the planner's step order, so each case compares the whole plan as an ordered list.
std::vector<std::string> Plan(const TLineInventory& inventory, int baud, int parity = 0, int from = 1) {
  std::vector<std::string> steps;
  for (const THarmoniseStep& s : PlanHarmonisation(inventory, baud, parity, from).Steps) steps.push_back(Short(s));
  return steps;
}

// Name is also the generated test name, so it must be unique and made of letters, digits or
// underscores.
struct TPlanCase {
  const char* Name;
  std::vector<TFound> Found;
  std::vector<TLineSettings> Collisions;
  int Baud, Parity, From;
  std::vector<std::string> Expected;
};

// Lets gtest show a failing parameter by its case name instead of a byte dump.
void PrintTo(const TPlanCase& c, std::ostream* os) { *os << c.Name; }

class HarmonisePlan : public ::testing::TestWithParam<TPlanCase> {};

TEST_P(HarmonisePlan, GivesEachDeviceAFreeAddressAndTheWantedSettings) {
  const TPlanCase& c = GetParam();
  EXPECT_EQ(Plan(Inventory(c.Found, c.Collisions), c.Baud, c.Parity, c.From), c.Expected);
}

// In every row, keeps come first, then moves, then cannot and collision steps. In
// TakenIdGetsTheLowestFreeOne, ids 1 and 5 stay at 9600, so the device at 5@4800 takes 2. In
// NewIdIsNoneThatAnswersAnywhere, 1 answers at 19200 and 2 at two rates, so the mover gets 3. With
// From 10, a device at 3 goes to 10, while 12 keeps 12.
const TPlanCase kCases[] = {
    {"KeepsAFreeUnitId", {{kLegacyR1, 3, 4800}}, {}, 9600, 0, 1, {"move 3@4800 -> 3@9600"}},
    {"AlreadyInPlace", {{kLegacyR1, 3, 9600}, {kModern, 4, 9600}}, {}, 9600, 0, 1, {"keep 3@9600", "keep 4@9600"}},
    {"TakenIdGetsTheLowestFreeOne",
     {{kModern, 1, 9600}, {kLegacyR1, 5, 4800}, {kModern, 5, 9600}},
     {},
     9600,
     0,
     1,
     {"keep 1@9600", "keep 5@9600", "move 5@4800 -> 2@9600"}},
    {"NewIdIsNoneThatAnswersAnywhere",
     {{kLegacyR1, 2, 4800}, {kLegacyR1, 2, 9600}, {kModern, 1, 19200}},
     {},
     9600,
     0,
     1,
     {"keep 2@9600", "move 2@4800 -> 3@9600", "cannot 1@19200: its model cannot change its baud rate"}},
    {"FromSetsTheFirstNewId",
     {{kLegacyR1, 3, 4800}, {kLegacyR1, 12, 4800}, {kModern, 2, 9600}},
     {},
     9600,
     0,
     10,
     {"keep 2@9600", "move 3@4800 -> 10@9600", "move 12@4800 -> 12@9600"}},
    {"FromPassesOverTakenIds",
     {{kLegacyR1, 3, 19200}, {kModern, 10, 9600}, {kLegacyR1, 11, 4800}},
     {},
     4800,
     0,
     10,
     {"keep 11@4800", "move 3@19200 -> 12@4800", "cannot 10@9600: its model cannot change its baud rate"}},
    {"RateTheModelDoesNotOffer",
     {{kLegacyR1, 3, 4800}},
     {},
     19200,
     0,
     1,
     {"cannot 3@4800: its model cannot be set to 19200 baud (only 4800 or 9600)"}},
    {"ModelWithoutBusSettings",
     {{kLegacyH9E, 6, 4800}},
     {},
     9600,
     0,
     1,
     {"cannot 6@4800: its model cannot change its baud rate"}},
    {"ParityTheModelCannotSet",
     {{kLegacyR1, 3, 9600, 2}, {kLegacyR1, 4, 4800, 2}},
     {},
     9600,
     0,
     1,
     {"cannot 3@9600: its model cannot change its parity (odd)",
      "cannot 4@4800: its model cannot change its parity (odd)"}},
    {"NotIdentified", {{0, 8, 4800}}, {}, 9600, 0, 1, {"cannot 8@4800: not identified: its model is unknown"}},
    {"CollisionIsNamedAndItsIdKept",
     {{kLegacyR1, 7, 4800}},
     {{7, 9600, 0}},
     9600,
     0,
     1,
     {"move 7@4800 -> 1@9600", "collision 7@9600"}},
    {"TakenIdOfAnUnmovableStaysTaken",
     {{kModern, 1, 4800}, {kLegacyR1, 1, 19200}},
     {},
     9600,
     0,
     1,
     {"move 1@19200 -> 2@9600", "cannot 1@4800: its model cannot change its baud rate"}},
};

// The generator names each instance after its Name field.
INSTANTIATE_TEST_SUITE_P(Cases, HarmonisePlan, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TPlanCase>& p) { return std::string(p.param.Name); });

// The same results are merged per address, rate and object code. R1@9600 seen at parities 0 to 2
// becomes one device with mask 7, and R1@4800 parity 1 has mask 2. Conflict 9 appears once per
// rate.
TEST(HarmoniseInventory, ADeviceAnsweringAtEveryParityIsOneDeviceAndACollisionOneCollision) {
  auto results = std::make_unique<TFieldStructure>();
  results->Count = 3;
  results->Entries[0].Kind = fkLegacy;
  results->Entries[0].Address = 4;
  results->Entries[0].ObjectCode = kLegacyR1;
  results->Entries[1].Kind = fkConflict;
  results->Entries[1].Address = 9;
  // A copy of entry 0 with its code and kind changed, at the same address and rate, must stay a
  // separate device.
  results->Entries[2] = results->Entries[0];
  results->Entries[2].ObjectCode = kModern;  // another device at the same address and rate is no merge
  results->Entries[2].Kind = fkModern;
  TLineInventory inventory;
  // The same results are added at 9600 for parities 0, 1 and 2, then once at 4800 for parity 1.
  for (int parity = 0; parity < 3; ++parity) AddSearchResults(inventory, *results, 9600, parity);
  AddSearchResults(inventory, *results, 4800, 1);
  ASSERT_EQ(inventory.Devices.size(), 4u);
  EXPECT_EQ(inventory.Devices[0].Parities, 7u);
  EXPECT_EQ(inventory.Devices[0].At, (TLineSettings{4, 9600, 0}));
  EXPECT_EQ(inventory.Devices[2].At, (TLineSettings{4, 4800, 1}));
  EXPECT_EQ(inventory.Devices[2].Parities, 2u);
  ASSERT_EQ(inventory.Collisions.size(), 2u);
  EXPECT_EQ(inventory.Collisions[0], (TLineSettings{9, 9600, 0}));
  EXPECT_EQ(inventory.Collisions[1], (TLineSettings{9, 4800, 1}));
}

TEST(HarmoniseInventory, TheWantedParityCountsWhenTheDeviceAnsweredAtIt) {
  // Found first at parity none, but it answered at even as well: it is in place at 9600 even.
  const TLineInventory inventory = Inventory({{kModern, 2, 9600, 5}});
  EXPECT_EQ(Plan(inventory, 9600, 2), std::vector<std::string>{"keep 2@9600"});
}

TEST(HarmoniseInventory, LegacyBaudCodesAreThoseOfTheRegisterMap) {
  // A rate with a legacy code maps to a small number; 19200 and 2400 have none and give a false
  // value.
  EXPECT_EQ(LegacyBaudCode(4800), 3);
  EXPECT_EQ(LegacyBaudCode(9600), 4);
  EXPECT_FALSE(LegacyBaudCode(19200));
  EXPECT_FALSE(LegacyBaudCode(2400));
}

}  // namespace
