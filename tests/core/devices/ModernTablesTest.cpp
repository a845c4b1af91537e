// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/devices/ModernTables.h"

namespace {

// Each modern class with the number of entries its variable table must have.
struct TModernClass {
  TDeviceClass Class;
  const char* Name;
  int Count;
};

const TModernClass kModernClasses[] = {
    {dcTarn3ph, "Tarn3ph", 100},
    {dcTarn1ph, "Tarn1ph", 52},
    {dcTarnR6X, "TarnR6X", 68},
    {dcVelaNxBasic, "VelaNxBasic", 74},
    {dcVelaNxStandard, "VelaNxStandard", 161},
};

// A placeholder is recognised only by a leading '-' in its name.
bool IsPlaceholder(const TVariableSpec& spec) { return spec.Name[0] == '-'; }

// Linear search that returns the first entry with the name, or nullptr. Names of real entries are
// unique per table, which the uniqueness test checks.
const TVariableSpec* Find(TDeviceClass deviceClass, const std::string& name) {
  TVariableTable table = ModernVariableTable(deviceClass);
  for (int i = 0; i < table.Count; ++i)
    if (name == table.Specs[i].Name) return &table.Specs[i];
  return nullptr;
}

}  // namespace

TEST(ModernTables, VariableCountPerClass) {
  for (const auto& c : kModernClasses) {
    TVariableTable table = ModernVariableTable(c.Class);
    EXPECT_NE(table.Specs, nullptr) << c.Name;
    EXPECT_EQ(table.Count, c.Count) << c.Name;
  }
  // Classes outside the modern families get an empty table: a null pointer and a count of 0.
  for (TDeviceClass other : {dcNone, dcLegacyTarnR1, dcLegacyVelaH9A}) {
    TVariableTable table = ModernVariableTable(other);
    EXPECT_EQ(table.Specs, nullptr);
    EXPECT_EQ(table.Count, 0);
  }
}

TEST(ModernTables, NamesAreUniqueAndGapsArePlaceholders) {
  for (const auto& c : kModernClasses) {
    TVariableTable table = ModernVariableTable(c.Class);
    std::set<std::string> names;
    for (int i = 0; i < table.Count; ++i) {
      const TVariableSpec& spec = table.Specs[i];
      SCOPED_TRACE(std::string(c.Name) + " entry " + std::to_string(i) + " " + spec.Name);
      // Three marks of a gap must coincide: a register type between rtGap(1) and rtGap(12), a '-'
      // name, and kind vkNone. Only placeholders may repeat a name.
      bool gap = spec.RegType >= rtGap(1) && spec.RegType <= rtGap(12);
      EXPECT_EQ(gap, IsPlaceholder(spec));
      EXPECT_EQ(gap, spec.Kind == vkNone);
      if (!IsPlaceholder(spec)) {
        EXPECT_TRUE(names.insert(spec.Name).second) << "duplicate";
      }
    }
  }
}

// Walks the blocks: a first entry with BlockCount n is followed by its n - 1 members, whose
// addresses follow from the sizes before them; anything outside a block is a virtual entry.
TEST(ModernTables, BlocksAreConsistent) {
  for (const auto& c : kModernClasses) {
    TVariableTable table = ModernVariableTable(c.Class);
    int i = 0;
    while (i < table.Count) {
      const TVariableSpec& first = table.Specs[i];
      SCOPED_TRACE(std::string(c.Name) + " block at entry " + std::to_string(i) + " " + first.Name);
      EXPECT_EQ(first.PostWriteDelay, 0);
      EXPECT_TRUE(first.Flags == 0 || first.Flags == vfSaved);
      // A BlockCount of 0 where a block could start marks a virtual entry. It is never read from
      // the device, so it has no access, register or polling.
      if (first.BlockCount == 0) {
        EXPECT_EQ(first.RegType, rtVirtual);
        EXPECT_EQ(first.Access, 0);
        EXPECT_EQ(first.Register, 0);
        EXPECT_EQ(first.Period, 0);
        EXPECT_EQ(first.PollMask, 0);
        EXPECT_EQ(first.FastPeriod, 0);
        ++i;
        continue;
      }
      // Masking removes flag bits such as acReadTolerant, leaving the Modbus function.
      int function = first.Access & acFunctionMask;
      EXPECT_TRUE(function == acDiscreteInputs || function == acHolding || function == acInput);
      EXPECT_TRUE(first.Period > 0 || first.PollMask != 0) << "never polled";
      // FastPeriod is 1 exactly when the block has a poll mask, and 0 for blocks polled only by
      // Period.
      EXPECT_EQ(first.FastPeriod, first.PollMask != 0 ? 1 : 0);
      // Fatal here, because the member loop below would otherwise index past the end of the table.
      ASSERT_LE(i + first.BlockCount, table.Count);
      bool bits = function == acDiscreteInputs;
      int bytes = 0;
      for (int k = 0; k < first.BlockCount; ++k) {
        const TVariableSpec& spec = table.Specs[i + k];
        SCOPED_TRACE(spec.Name);
        if (k > 0) {
          EXPECT_EQ(spec.BlockCount, 0);
        }
        EXPECT_EQ(spec.Access, first.Access);
        EXPECT_EQ(spec.Period, first.Period);
        EXPECT_EQ(spec.PollMask, first.PollMask);
        EXPECT_EQ(spec.FastPeriod, first.FastPeriod);
        EXPECT_EQ(spec.PostWriteDelay, 0);
        // Discrete inputs take one address per entry. Register entries are placed by the bytes
        // before them: a U32 at 0x5005 puts the next entry at 0x5007.
        if (bits) {
          EXPECT_EQ(spec.RegType, rtBit);
          EXPECT_EQ(spec.Register, first.Register + k);
        } else {
          EXPECT_GT(RegTypeSize(spec.RegType), 0);
          EXPECT_EQ(spec.Register, first.Register + bytes / 2);
          bytes += RegTypeSize(spec.RegType);
        }
      }
      // 125 registers is the most one Modbus read-registers request returns. Bit blocks leave
      // bytes at 0, so they pass this check.
      EXPECT_LE(bytes / 2, 125) << "more than one request can read";
      // Jumps over the whole block, so the next entry examined is again a block head or a virtual
      // entry.
      i += first.BlockCount;
    }
  }
}

TEST(ModernTables, OnlyOptionalRegistersAreReadTolerantly) {
  const std::map<TDeviceClass, std::set<std::string>> expected = {
      {dcTarn3ph, {"Ext input Cfg", "Ea+ (sec)", "Ea+ Part (sec)", "Pulse unit"}},
      {dcTarn1ph, {"Ext input Cfg", "Pulse unit"}},
      {dcTarnR6X, {}},
      {dcVelaNxBasic, {}},
      {dcVelaNxStandard, {}},
  };
  for (const auto& [deviceClass, firsts] : expected) {
    TVariableTable table = ModernVariableTable(deviceClass);
    std::set<std::string> found;
    for (int i = 0; i < table.Count; ++i)
      if (table.Specs[i].BlockCount > 0 && (table.Specs[i].Access & acReadTolerant)) found.insert(table.Specs[i].Name);
    EXPECT_EQ(found, firsts) << deviceClass;
  }
}

// The family shares one register map: a quantity has the same address in every class, except
// that the single-phase meter reads its totals from the phase-1 registers.
TEST(ModernTables, SharedNamesShareTheirRegister) {
  // Tarn1ph reads these totals from phase-1 registers, so they are excluded from the
  // shared-address rule.
  const std::set<std::string> singlePhaseTotals = {"P", "Q", "S", "PF", "PF±"};
  std::map<std::string, std::pair<int, int>> seen;  // name -> function code, register
  for (const auto& c : kModernClasses) {
    TVariableTable table = ModernVariableTable(c.Class);
    for (int i = 0; i < table.Count; ++i) {
      const TVariableSpec& spec = table.Specs[i];
      // Placeholders and virtual entries have no address to compare.
      if (IsPlaceholder(spec) || spec.RegType == rtVirtual) continue;
      if (c.Class == dcTarn1ph && singlePhaseTotals.count(spec.Name)) continue;
      std::pair<int, int> where{spec.Access & acFunctionMask, spec.Register};
      // The first class that holds a name fixes its function and register, and every later class
      // must agree.
      auto [it, inserted] = seen.emplace(spec.Name, where);
      if (!inserted) {
        EXPECT_EQ(it->second, where) << c.Name << " " << spec.Name;
      }
    }
  }
}

TEST(ModernTables, SpotChecks) {
  const TVariableSpec* s = Find(dcTarn3ph, "Connection");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Access, acHolding);
  EXPECT_EQ(s->Register, 0x5000);
  EXPECT_EQ(s->RegType, rtU16);
  EXPECT_EQ(s->Kind, vkUInt);
  EXPECT_EQ(s->Flags, vfSaved);
  EXPECT_EQ(s->PollMask, pgAll);
  EXPECT_EQ(s->BlockCount, 5);

  s = Find(dcTarn1ph, "PF");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Access, acInput);
  EXPECT_EQ(s->Register, 0x5065);
  EXPECT_EQ(s->RegType, rtSM16);
  EXPECT_EQ(s->Kind, vkReal);
  EXPECT_DOUBLE_EQ(s->Scale, 0.001);
  EXPECT_EQ(s->Decimals, 3);

  s = Find(dcTarn1ph, "S");  // past the ten-register gap
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Register, 0x5059);
  EXPECT_EQ(s->RegType, rtU32);

  for (const auto& c : kModernClasses) {
    SCOPED_TRACE(c.Name);
    s = Find(c.Class, "Active tariff 1/2");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Access, acDiscreteInputs);
    EXPECT_EQ(s->Register, 0x1000);
    EXPECT_EQ(s->RegType, rtBit);
    EXPECT_EQ(s->Kind, vkBool);
    EXPECT_EQ(s->PollMask, pgInstant | pgEnergy);
    // Only the VelaNx classes, which come after the Tarn classes in TDeviceClass, also poll this
    // bit on a period of 5.
    EXPECT_EQ(s->Period, c.Class >= dcVelaNxBasic ? 5 : 0);

    s = Find(c.Class, "MD calc settings");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Register, 0x5005);
    EXPECT_EQ(s->RegType, rtU32);

    s = Find(c.Class, "*KTV");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Register, 0x5004);
    EXPECT_DOUBLE_EQ(s->Scale, 0.01);

    s = Find(c.Class, "Run hours Thrsh");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Access, acHolding);
    EXPECT_EQ(s->Register, 0x50D8);
    EXPECT_EQ(s->PollMask, pgConfig);
    EXPECT_EQ(s->Decimals, 2);
    EXPECT_EQ(s->Flags, vfSaved);

    // The unstarred KTA and KTV are virtual saved entries, kept alongside the register-backed *KTA
    // and *KTV.
    for (const char* derived : {"KTA", "KTV"}) {
      s = Find(c.Class, derived);
      ASSERT_NE(s, nullptr) << derived;
      EXPECT_EQ(s->RegType, rtVirtual);
      EXPECT_EQ(s->Access, 0);
      EXPECT_EQ(s->Flags, vfSaved);
    }
    EXPECT_NE(Find(c.Class, "*KTA"), nullptr);
    EXPECT_NE(Find(c.Class, "Connection"), nullptr);
  }

  s = Find(dcTarn3ph, "Modbus table");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Register, 0x0000);
  EXPECT_EQ(s->Period, 5);
  // Polled by Period alone: with no poll mask, FastPeriod must be 0, as the block rule requires.
  EXPECT_EQ(s->PollMask, 0);
  EXPECT_EQ(s->FastPeriod, 0);
  EXPECT_EQ(Find(dcVelaNxBasic, "Modbus table"), nullptr);

  s = Find(dcTarn3ph, "Pulse counter");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Access, acHolding | acReadTolerant);
  EXPECT_EQ(s->Register, 0x7402);
  EXPECT_EQ(s->PollMask, pgEnergy | pgConfig);

  s = Find(dcTarnR6X, "PulseOut duration");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Register, 0x7603);

  s = Find(dcVelaNxStandard, "Active tariff 3/4");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Register, 0x1001);
  // A member of the block that starts at "Active tariff 1/2", one bit address after it.
  EXPECT_EQ(s->BlockCount, 0);

  s = Find(dcVelaNxStandard, "H V3 r15");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Register, 0x517E);
  EXPECT_EQ(s->PollMask, pgHarmonics);
}
