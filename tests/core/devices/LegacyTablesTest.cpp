// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/devices/LegacyTables.h"

namespace {

const TDeviceClass kLegacyClasses[] = {
    dcLegacyTarnR1,       dcLegacyTarnR6X, dcLegacyTarnImp, dcLegacy9,       dcLegacyVelaK4Lx, dcLegacyVelaK4ETable,
    dcLegacyVelaH9ATable, dcLegacyVelaK4E, dcLegacy180,     dcLegacyVelaH9E, dcLegacyVelaH9A};

// Copies a class's table into a vector so that tests can slice, filter and compare it. A class
// without a table has a null Specs and a Count of 0, which gives an empty vector.
std::vector<TVariableSpec> Entries(TDeviceClass deviceClass) {
  TVariableTable table = LegacyVariableTable(deviceClass);
  return {table.Specs, table.Specs + table.Count};
}

// Scans the table in order and returns a pointer to the first entry whose name matches exactly, or
// nullptr. Gaps all share the name "-", so a lookup of "-" finds only the first gap; every other
// name is checked for uniqueness below.
const TVariableSpec* Find(TDeviceClass deviceClass, const std::string& name) {
  TVariableTable table = LegacyVariableTable(deviceClass);
  for (int i = 0; i < table.Count; ++i)
    if (name == table.Specs[i].Name) return &table.Specs[i];
  return nullptr;
}

// Entries whose RegType lies between 8 and 19 inclusive count as gaps. The tests require gaps to
// be named "-", to have Kind vkNone and no flags, and they leave gaps out of the unique-name
// check.
bool IsGap(const TVariableSpec& var) { return var.RegType >= 8 && var.RegType <= 19; }

// A run of entries read with one request, or a single entry that is never read.
struct TBlock {
  // Index into the entries vector of the block's first entry.
  int First;
  // Number of consecutive entries in the block; at least 1.
  int Count;
};

// Walks the table by jumping over each start entry's BlockCount. An entry with BlockCount 0 at a
// jump target becomes a block of one. For example, BlockCounts 2,0,0,1 give {0,2}, {2,1}, {3,1}.
// Members after a block's first entry are skipped, so their own BlockCount is not looked at here.
std::vector<TBlock> Blocks(const std::vector<TVariableSpec>& entries) {
  std::vector<TBlock> blocks;
  for (int i = 0; i < static_cast<int>(entries.size());) {
    int count = entries[i].BlockCount > 0 ? entries[i].BlockCount : 1;
    blocks.push_back({i, count});
    i += count;
  }
  return blocks;
}

// Keeps whole blocks, in order, unless drop returns true for the block's first entry. A block is
// therefore removed or kept as a unit. The captureless lambdas passed in below convert to this
// function pointer.
std::vector<TVariableSpec> WithoutBlocks(const std::vector<TVariableSpec>& entries,
                                         bool (*drop)(const TVariableSpec& first)) {
  std::vector<TVariableSpec> kept;
  for (const TBlock& block : Blocks(entries))
    if (!drop(entries[block.First]))
      kept.insert(kept.end(), entries.begin() + block.First, entries.begin() + block.First + block.Count);
  return kept;
}

// Compares every field one by one, with names compared by content. A size mismatch makes ASSERT_EQ
// return from this helper only, so the calling test still runs its later checks. Scale is compared
// for exact double equality.
void ExpectSameEntries(const std::vector<TVariableSpec>& actual, const std::vector<TVariableSpec>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    const TVariableSpec &a = actual[i], &e = expected[i];
    // Tags each failure with the index and the expected name, so a mismatch deep in a long table
    // can be located.
    SCOPED_TRACE(std::to_string(i) + " " + e.Name);
    EXPECT_STREQ(a.Name, e.Name);
    EXPECT_EQ(a.Kind, e.Kind);
    EXPECT_EQ(a.Decimals, e.Decimals);
    EXPECT_EQ(a.Scale, e.Scale);
    EXPECT_EQ(a.Access, e.Access);
    EXPECT_EQ(a.Register, e.Register);
    EXPECT_EQ(a.RegType, e.RegType);
    EXPECT_EQ(a.BlockCount, e.BlockCount);
    EXPECT_EQ(a.Period, e.Period);
    EXPECT_EQ(a.PollMask, e.PollMask);
    EXPECT_EQ(a.FastPeriod, e.FastPeriod);
    EXPECT_EQ(a.PostWriteDelay, e.PostWriteDelay);
    EXPECT_EQ(a.Flags, e.Flags);
  }
}

}  // namespace

// Counts include gaps, headers and virtual entries. The pairs that share an array, K4E/K4ETable at
// 107 and H9A/H9ATable at 194, have equal counts.
TEST(LegacyTables, VariableCountPerClass) {
  const std::map<TDeviceClass, int> expected = {
      {dcLegacyTarnR1, 12},        {dcLegacyTarnR6X, 73},       {dcLegacyTarnImp, 74}, {dcLegacy9, 9},
      {dcLegacyVelaK4Lx, 53},      {dcLegacyVelaK4ETable, 107}, {dcLegacyVelaH9ATable, 194},
      {dcLegacyVelaK4E, 107},      {dcLegacy180, 180},          {dcLegacyVelaH9E, 102}, {dcLegacyVelaH9A, 194}};
  for (const auto& [deviceClass, count] : expected) {
    TVariableTable table = LegacyVariableTable(deviceClass);
    EXPECT_NE(table.Specs, nullptr) << int(deviceClass);
    EXPECT_EQ(table.Count, count) << int(deviceClass);
  }
}

// Classes outside kLegacyClasses must yield a null pointer and a zero count. This includes a value
// with no enumerator, built here by casting 17.
TEST(LegacyTables, OtherClassesHaveNoTable) {
  for (TDeviceClass deviceClass : {dcNone, dcTarn3ph, dcTarn1ph, dcTarnR6X, dcVelaNxBasic, dcVelaNxStandard,
                                   static_cast<TDeviceClass>(17)}) {
    TVariableTable table = LegacyVariableTable(deviceClass);
    EXPECT_EQ(table.Specs, nullptr) << int(deviceClass);
    EXPECT_EQ(table.Count, 0) << int(deviceClass);
  }
}

// Pointer equality shows that the two class pairs are served from the same array rather than from
// equal copies.
TEST(LegacyTables, ClassesOfOneModelShareTheArray) {
  EXPECT_EQ(LegacyVariableTable(dcLegacyVelaK4ETable).Specs, LegacyVariableTable(dcLegacyVelaK4E).Specs);
  EXPECT_EQ(LegacyVariableTable(dcLegacyVelaH9ATable).Specs, LegacyVariableTable(dcLegacyVelaH9A).Specs);
  std::set<const TVariableSpec*> distinct;
  // The set keeps one pointer per distinct array, so the two shared pairs collapse eleven classes
  // to nine.
  for (TDeviceClass deviceClass : kLegacyClasses) distinct.insert(LegacyVariableTable(deviceClass).Specs);
  EXPECT_EQ(distinct.size(), 9u);  // eleven classes, two pairs sharing
}

// Names must be non-null and non-empty, because Find and the Name[0] checks throughout these tests
// dereference them. Header names starting with '#' take part in the uniqueness check.
TEST(LegacyTables, NamesAreUniqueExceptGaps) {
  for (TDeviceClass deviceClass : kLegacyClasses) {
    std::set<std::string> names;
    for (const TVariableSpec& var : Entries(deviceClass)) {
      ASSERT_NE(var.Name, nullptr);
      ASSERT_NE(var.Name[0], '\0');
      if (IsGap(var)) {
        EXPECT_STREQ(var.Name, "-") << int(deviceClass);
        continue;
      }
      EXPECT_TRUE(names.insert(var.Name).second) << int(deviceClass) << " " << var.Name;
    }
  }
}

// Every block: entries at start + offset, one function code, one poll setting, BlockCount only on the first entry.
TEST(LegacyTables, BlocksAreContiguousAndUniform) {
  for (TDeviceClass deviceClass : kLegacyClasses) {
    std::vector<TVariableSpec> entries = Entries(deviceClass);
    for (int i = 0; i < static_cast<int>(entries.size());) {
      const TVariableSpec& first = entries[i];
      SCOPED_TRACE(std::to_string(int(deviceClass)) + " " + first.Name);
      // At a block start, a BlockCount of 0 marks a standalone entry. Such an entry may not be a
      // '#' header, since headers must lead a block.
      if (first.BlockCount == 0) {
        // Never read: no address, no access, no polling.
        EXPECT_EQ(first.RegType, rtVirtual);
        EXPECT_EQ(first.Access, 0);
        EXPECT_EQ(first.Register, 0);
        EXPECT_EQ(first.PollMask, 0);
        EXPECT_EQ(first.Period, 0);
        EXPECT_EQ(first.FastPeriod, 0);
        EXPECT_NE(first.Name[0], '#');
        ++i;
        continue;
      }
      // The block must fit inside the table before entries[i + k] is indexed. ASSERT stops this
      // test instead of reading past the vector.
      ASSERT_LE(i + first.BlockCount, static_cast<int>(entries.size()));
      // acFunctionMask isolates the function bits. Every block must read holding registers, while
      // other access bits such as acReadTolerant may still be set.
      EXPECT_EQ(first.Access & acFunctionMask, acHolding);
      // bytes accumulates RegTypeSize over the block, and each Modbus register is two bytes. For
      // example, a block starting at 0x1000 whose first two entries are 4 bytes each puts the
      // third entry at 0x1000 + 8/2 = 0x1004.
      int bytes = 0;
      for (int k = 0; k < first.BlockCount; ++k) {
        const TVariableSpec& entry = entries[i + k];
        SCOPED_TRACE(entry.Name);
        // Bit-typed entries cannot sit inside a holding-register block.
        EXPECT_NE(entry.RegType, rtBit);
        EXPECT_EQ(entry.Register, first.Register + bytes / 2);
        if (k > 0) {
          // Only the first entry carries the count, and '#' headers may appear only at a block
          // start.
          EXPECT_EQ(entry.BlockCount, 0);
          EXPECT_NE(entry.Name[0], '#');
        }
        // Only the function and read-tolerance bits must match the first entry; write-related bits
        // may differ. In R1, "Unit id" at 0x002B carries acWriteTolerantWrongUnit inside the
        // two-entry "Baud rate" block that starts at 0x002A.
        EXPECT_EQ(entry.Access & (acFunctionMask | acReadTolerant), first.Access & (acFunctionMask | acReadTolerant));
        EXPECT_EQ(entry.PollMask, first.PollMask);
        EXPECT_EQ(entry.Period, first.Period);
        // FastPeriod is 1 exactly when the entry is polled, and 0 otherwise.
        EXPECT_EQ(entry.FastPeriod, entry.PollMask != 0 ? 1 : 0);
        if (IsGap(entry) || entry.Name[0] == '#') {
          EXPECT_EQ(entry.Flags, 0);
        }
        if (IsGap(entry)) {
          EXPECT_EQ(entry.Kind, vkNone);
        } else if (entry.Name[0] != '#') {
          EXPECT_NE(entry.Kind, vkNone);
        }
        // A header's own RegTypeSize is added to bytes like any other entry's, so it decides which
        // register the next member must sit at.
        if (entry.RegType == rtVirtual) {
          EXPECT_EQ(entry.Name[0], '#');  // only headers are virtual inside a block
        }
        bytes += RegTypeSize(entry.RegType);
      }
      EXPECT_GT(bytes, 0);
      // The limit is applied to bytes / 2, the number of registers the block spans.
      EXPECT_LE(bytes / 2, 125);  // one Modbus read
      i += first.BlockCount;
    }
  }
}

TEST(LegacyTables, SetupGroupsSpanTheirMembers) {
  // Count is the header's BlockCount and includes the header itself. Registers is the span of the
  // members after the header. LastMember is the name of the final entry in the group.
  struct TGroup {
    TDeviceClass Class;
    const char* Header;
    uint16_t Register;
    int Count;
    int32_t PollMask;
    int Registers;
    const char* LastMember;
  };
  const TGroup groups[] = {
      {dcLegacyTarnR6X, "#Setup vars", 0x2000, 9, pgConfig, 10, "-3"},
      {dcLegacyVelaK4E, "#Setup vars 1", 0x2000, 14, pgAll, 16, "-9"},
      {dcLegacyVelaK4E, "#Setup vars 2", 0x2200, 20, pgConfig, 24, "-25"},
      {dcLegacyVelaH9A, "#Setup vars 1", 0x2000, 14, pgAll, 16, "-9"},
      {dcLegacyVelaH9A, "#Setup vars 2", 0x2200, 20, pgConfig, 24, "-25"},
      {dcLegacyVelaH9E, "#Setup vars 1", 0x2000, 14, pgAll, 16, "-9"},
      {dcLegacyVelaH9E, "#Setup vars 2", 0x2200, 15, pgConfig, 24, "Pulse measure"},
      {dcLegacy180, "#Setup vars 1", 0x2000, 14, pgAll, 16, "-9"},
      {dcLegacy180, "#Setup vars 2", 0x2200, 15, pgConfig, 24, "Pulse measure"},
  };
  for (const TGroup& group : groups) {
    SCOPED_TRACE(std::to_string(int(group.Class)) + " " + group.Header);
    std::vector<TVariableSpec> entries = Entries(group.Class);
    // If a header name appeared twice, the last match would win. Names are unique, so there is
    // only one match.
    int at = -1;
    for (int i = 0; i < static_cast<int>(entries.size()); ++i)
      if (std::string(entries[i].Name) == group.Header) at = i;
    ASSERT_GE(at, 0);
    const TVariableSpec& header = entries[at];
    EXPECT_EQ(header.RegType, rtVirtual);
    EXPECT_EQ(header.Access, acHolding);
    EXPECT_EQ(header.Register, group.Register);
    EXPECT_EQ(header.BlockCount, group.Count);
    EXPECT_EQ(header.PollMask, group.PollMask);
    ASSERT_LE(at + group.Count, static_cast<int>(entries.size()));
    int bytes = 0;
    // Starts at k = 1 to skip the header. For K4E "#Setup vars 2", "-25" is a 16-bit entry at
    // 0x2217, so the group covers 0x2200 to 0x2217, which is 24 registers. H9E's group 2 has only
    // 15 entries but ends at 0x2217 too, so it also spans 24 registers.
    for (int k = 1; k < group.Count; ++k) bytes += RegTypeSize(entries[at + k].RegType);
    EXPECT_EQ(bytes / 2, group.Registers);
    EXPECT_STREQ(entries[at + group.Count - 1].Name, group.LastMember);
  }
  // No other group headers anywhere.
  std::map<TDeviceClass, int> headers;
  // operator[] creates a key only when a header is counted, so classes without headers stay out of
  // the map. Comparing the whole map then rejects any header in an unlisted class.
  for (TDeviceClass deviceClass : kLegacyClasses)
    for (const TVariableSpec& var : Entries(deviceClass))
      if (var.Name[0] == '#') ++headers[deviceClass];
  EXPECT_EQ(headers, (std::map<TDeviceClass, int>{{dcLegacyTarnR6X, 1},
                                                  {dcLegacyVelaK4ETable, 2},
                                                  {dcLegacyVelaH9ATable, 2},
                                                  {dcLegacyVelaK4E, 2},
                                                  {dcLegacy180, 2},
                                                  {dcLegacyVelaH9E, 2},
                                                  {dcLegacyVelaH9A, 2}}));
}

TEST(LegacyTables, WriteUnlockAndSaveOnlyWhereTheDeviceProtectsWrites) {
  // Only these classes may contain the two write-protection entries.
  const std::set<TDeviceClass> protectedClasses = {dcLegacyTarnR6X,      dcLegacyTarnImp, dcLegacyVelaK4ETable,
                                                   dcLegacyVelaH9ATable, dcLegacyVelaK4E, dcLegacy180,
                                                   dcLegacyVelaH9E,      dcLegacyVelaH9A};
  for (TDeviceClass deviceClass : kLegacyClasses) {
    SCOPED_TRACE(int(deviceClass));
    const TVariableSpec* unlock = Find(deviceClass, "Write unlock");
    const TVariableSpec* save = Find(deviceClass, "Save in EEPROM");
    // For every other class, both names must be absent.
    if (!protectedClasses.count(deviceClass)) {
      EXPECT_EQ(unlock, nullptr);
      EXPECT_EQ(save, nullptr);
      continue;
    }
    ASSERT_NE(unlock, nullptr);
    // The unlock entry is a single-entry block at 0x2700 that the table writes but does not poll.
    EXPECT_EQ(unlock->Register, 0x2700);
    EXPECT_EQ(unlock->RegType, rtU16);
    EXPECT_EQ(unlock->Kind, vkUInt);
    EXPECT_EQ(unlock->Access, acHolding);
    EXPECT_EQ(unlock->BlockCount, 1);
    EXPECT_EQ(unlock->PollMask, 0);  // written only, never polled
    EXPECT_EQ(unlock->Period, 0);
    EXPECT_EQ(unlock->PostWriteDelay, 0);
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->Register, 0x2600);
    EXPECT_EQ(save->RegType, rtU16);
    EXPECT_EQ(save->Kind, vkUInt);
    // The save entry alone adds acWriteTolerantNoAnswer on top of acHolding.
    EXPECT_EQ(save->Access, acHolding | acWriteTolerantNoAnswer);
    EXPECT_EQ(save->BlockCount, 1);
    EXPECT_EQ(save->PollMask, 0);
    EXPECT_EQ(save->Period, 0);
    // 5000 is the only nonzero PostWriteDelay allowed, as the loop below checks.
    EXPECT_EQ(save->PostWriteDelay, 5000);
  }
  // Nothing else waits after a write.
  for (TDeviceClass deviceClass : kLegacyClasses) {
    for (const TVariableSpec& var : Entries(deviceClass)) {
      if (std::string(var.Name) != "Save in EEPROM") {
        EXPECT_EQ(var.PostWriteDelay, 0) << var.Name;
      }
    }
  }
}

// The signed-power rule reads the sign right after its magnitude and writes the derived value.
TEST(LegacyTables, SignRegistersFollowTheirMagnitudeInOneBlock) {
  // Matches names such as "*P±" or "*Q2±": a star, then P or Q, then an optional phase digit 1 to
  // 3, then "±". That makes eight possible names: P, P1, P2, P3, Q, Q1, Q2 and Q3.
  const std::regex sign("^\\*[PQ](?:1|2|3)?±$");
  for (TDeviceClass deviceClass : kLegacyClasses) {
    std::vector<TVariableSpec> entries = Entries(deviceClass);
    int signs = 0;
    for (const TBlock& block : Blocks(entries)) {
      for (int k = 0; k < block.Count; ++k) {
        std::string name = entries[block.First + k].Name;
        if (!std::regex_match(name, sign)) continue;
        ++signs;
        SCOPED_TRACE(std::to_string(int(deviceClass)) + " " + name);
        // Cuts off the sign by the byte length of the same literal, so the cut matches however the
        // source encodes "±". For example, "*Q3±" becomes "*Q3".
        std::string magnitude = name.substr(0, name.size() - std::strlen("±"));
        bool before = false;
        // The magnitude must come earlier in the same block, so that one request reads it before
        // its sign.
        for (int m = 0; m < k; ++m) before = before || magnitude == entries[block.First + m].Name;
        EXPECT_TRUE(before);
        // Dropping the star gives the derived entry's name, for example "*Q3" becomes "Q3". The
        // spot checks list "Q3" as a virtual real with 2 decimals.
        const TVariableSpec* derived = Find(deviceClass, magnitude.substr(1));
        ASSERT_NE(derived, nullptr);
        EXPECT_EQ(derived->RegType, rtVirtual);
        EXPECT_EQ(derived->Kind, vkReal);
        EXPECT_EQ(derived->Decimals, 2);
      }
    }
    // R1, Imp and class 9 have no sign registers. Each other class has all eight.
    bool hasSigns = deviceClass != dcLegacyTarnR1 && deviceClass != dcLegacyTarnImp && deviceClass != dcLegacy9;
    EXPECT_EQ(signs, hasSigns ? 8 : 0) << int(deviceClass);
  }
}

TEST(LegacyTables, OnlyOptionalBlocksAreReadTolerant) {
  // Not const, because operator[] below inserts an empty set for classes that are not listed.
  std::map<TDeviceClass, std::set<std::string>> expected = {
      {dcLegacyVelaK4Lx, {"THD V1"}},
      {dcLegacyVelaK4E, {"PD", "Ea+ Part"}},
      {dcLegacyVelaK4ETable, {"PD", "Ea+ Part"}},
      {dcLegacyVelaH9E, {"PD", "Ea+ Part"}},
      {dcLegacy180, {"PD", "Ea+ Part"}},
      {dcLegacyVelaH9A, {"PD", "Ea+ Part", "Phi V1V2", "Phi V1I1"}},
      {dcLegacyVelaH9ATable, {"PD", "Ea+ Part", "Phi V1V2", "Phi V1I1"}},
  };
  for (TDeviceClass deviceClass : kLegacyClasses) {
    std::set<std::string> tolerant;
    for (const TVariableSpec& var : Entries(deviceClass))
      if (var.BlockCount > 0 && (var.Access & acReadTolerant)) tolerant.insert(var.Name);
    EXPECT_EQ(tolerant, expected[deviceClass]) << int(deviceClass);
  }
}

TEST(LegacyTables, OnlyTheEditedParametersAreSaved) {
  const std::set<std::string> r6x = {"Power int. time", "Pulse measure", "Pulse weight", "Pulse duration",
                                     "Run hours Thrsh"};
  const std::set<std::string> vela = {"Run hours Thrsh", "Power int. time", "Connection",
                                      "Pulse duration",  "Pulse weight",    "Pulse measure"};
  std::map<TDeviceClass, std::set<std::string>> expected = {
      {dcLegacyTarnR6X, r6x},       {dcLegacyVelaK4E, vela}, {dcLegacyVelaK4ETable, vela},
      {dcLegacyVelaH9A, vela},      {dcLegacyVelaH9E, vela}, {dcLegacyVelaH9ATable, vela},
      {dcLegacy180, vela}};
  for (TDeviceClass deviceClass : kLegacyClasses) {
    std::set<std::string> saved;
    for (const TVariableSpec& var : Entries(deviceClass)) {
      // vfSaved is the only flag any entry may carry.
      EXPECT_EQ(var.Flags & ~vfSaved, 0) << var.Name;
      if (var.Flags & vfSaved) saved.insert(var.Name);
    }
    EXPECT_EQ(saved, expected[deviceClass]) << int(deviceClass);
  }
}

// Blocks polled every 5 s besides their group; everything else only when its group is on screen.
TEST(LegacyTables, SlowPeriodOnlyWhereGiven) {
  std::map<TDeviceClass, std::set<std::string>> expected = {
      {dcLegacyTarnR1, {"Baud rate"}},   {dcLegacyTarnR6X, {"*Active tariff"}}, {dcLegacyTarnImp, {"Unit 1"}},
      {dcLegacy9, {"V1"}},               {dcLegacyVelaK4Lx, {"KTA"}},           {dcLegacyVelaK4E, {"KTA"}},
      {dcLegacyVelaK4ETable, {"KTA"}},   {dcLegacyVelaH9A, {"KTA"}},            {dcLegacyVelaH9ATable, {"KTA"}},
      {dcLegacyVelaH9E, {"KTA"}},        {dcLegacy180, {"KTA"}}};
  for (TDeviceClass deviceClass : kLegacyClasses) {
    std::set<std::string> slow;
    for (const TVariableSpec& var : Entries(deviceClass)) {
      // Only block starts are counted, since members must share the first entry's Period. Any
      // nonzero Period must be 5.
      if (var.BlockCount > 0 && var.Period != 0) {
        EXPECT_EQ(var.Period, 5) << var.Name;
        slow.insert(var.Name);
      }
    }
    EXPECT_EQ(slow, expected[deviceClass]) << int(deviceClass);
  }
}

TEST(LegacyTables, ConnectionIsFixedOnTarnAndInTheSetupGroupOnVela) {
  // On these two classes Connection is a virtual unsigned entry, so it has no register.
  for (TDeviceClass deviceClass : {dcLegacyTarnR1, dcLegacyTarnR6X}) {
    const TVariableSpec* connection = Find(deviceClass, "Connection");
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->RegType, rtVirtual);
    EXPECT_EQ(connection->Kind, vkUInt);
  }
  // These three classes have no Connection entry at all.
  for (TDeviceClass deviceClass : {dcLegacyTarnImp, dcLegacy9, dcLegacyVelaK4Lx})
    EXPECT_EQ(Find(deviceClass, "Connection"), nullptr);
  for (TDeviceClass deviceClass : {dcLegacyVelaK4E, dcLegacyVelaH9A, dcLegacyVelaH9E, dcLegacy180}) {
    std::vector<TVariableSpec> entries = Entries(deviceClass);
    int header = -1, connection = -1;
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
      if (std::string(entries[i].Name) == "#Setup vars 1") header = i;
      if (std::string(entries[i].Name) == "Connection") connection = i;
    }
    ASSERT_GE(header, 0);
    EXPECT_GT(connection, header);
    // Connection must fall strictly inside the span of "#Setup vars 1", which runs from the header
    // to header + BlockCount, exclusive.
    EXPECT_LT(connection, header + entries[header].BlockCount);
  }
}

// The larger Vela tables repeat the core table; a slip in one copy shows up here.
TEST(LegacyTables, VelaTablesRepeatTheCoreTable) {
  std::vector<TVariableSpec> core = Entries(dcLegacyVelaK4E);
  std::vector<TVariableSpec> h9a = Entries(dcLegacyVelaH9A);
  std::vector<TVariableSpec> h9e = Entries(dcLegacyVelaH9E);
  std::vector<TVariableSpec> t180 = Entries(dcLegacy180);
  // The predicates test only a block's first name: "Phi " marks angle blocks and "H " marks
  // harmonic blocks.
  auto anglesOrHarmonics = [](const TVariableSpec& first) {
    return std::strncmp(first.Name, "Phi ", 4) == 0 || std::strncmp(first.Name, "H ", 2) == 0;
  };
  auto harmonics = [](const TVariableSpec& first) { return std::strncmp(first.Name, "H ", 2) == 0; };
  auto setup2 = [](const TVariableSpec& first) { return std::string(first.Name) == "#Setup vars 2"; };
  {
    SCOPED_TRACE("H9A without angles and harmonics");
    // Once the angle and harmonic blocks are removed, H9A must equal K4E entry for entry.
    ExpectSameEntries(WithoutBlocks(h9a, anglesOrHarmonics), core);
  }
  {
    SCOPED_TRACE("H9E without setup group 2");
    // Setup group 2 is dropped on both sides, because H9E's group has 15 entries and K4E's has 20.
    ExpectSameEntries(WithoutBlocks(h9e, setup2), WithoutBlocks(core, setup2));
  }
  {
    SCOPED_TRACE("class 14 without harmonics");
    // Once its harmonics are removed, class 14 must equal H9E exactly.
    ExpectSameEntries(WithoutBlocks(t180, harmonics), h9e);
  }
  {
    SCOPED_TRACE("harmonics of class 14 and H9A");
    // 78 is six harmonic blocks of 13 entries each. Comparing the final 78 entries requires the
    // harmonics to end both tables.
    ASSERT_GE(t180.size(), 78u);
    ASSERT_GE(h9a.size(), 78u);
    ExpectSameEntries(std::vector<TVariableSpec>(t180.end() - 78, t180.end()),
                      std::vector<TVariableSpec>(h9a.end() - 78, h9a.end()));
  }
  // The angle blocks come right after the derived powers, the harmonics right after the distortion block.
  std::vector<std::string> order;
  // One name per block start, so adjacency is checked between blocks, not between entries.
  for (const TBlock& block : Blocks(h9a)) order.push_back(h9a[block.First].Name);
  // Returns a block's position, or order.size() if the name is absent.
  auto at = [&order](const std::string& name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
  // Q3 is a standalone virtual entry, so it forms its own one-entry block right before the first
  // angle block.
  EXPECT_EQ(at("Phi V1V2"), at("Q3") + 1);
  EXPECT_EQ(at("Phi V1I1"), at("Phi V1V2") + 1);
  EXPECT_EQ(at("Ea+"), at("Phi V1I1") + 1);
  EXPECT_EQ(at("H I1 r3"), at("THD V1") + 1);
}

TEST(LegacyTables, HarmonicBlocks) {
  struct THarmonics {
    const char* Quantity;
    uint16_t Start;
  };
  // Block starts are 0x40 registers apart, one block per current or voltage phase.
  const THarmonics blocks[] = {{"I1", 0x7002}, {"I2", 0x7042}, {"I3", 0x7082},
                               {"V1", 0x70C2}, {"V2", 0x7102}, {"V3", 0x7142}};
  for (TDeviceClass deviceClass : {dcLegacyVelaH9A, dcLegacy180}) {
    for (const THarmonics& block : blocks) {
      // Only odd orders from 3 to 15 are named. The register is start + (order - 3), so I1 r7 is
      // at 0x7002 + 4 = 0x7006. The 13-entry block covers start through start + 12.
      for (int order = 3; order <= 15; order += 2) {
        std::string name = std::string("H ") + block.Quantity + " r" + std::to_string(order);
        SCOPED_TRACE(std::to_string(int(deviceClass)) + " " + name);
        const TVariableSpec* var = Find(deviceClass, name);
        ASSERT_NE(var, nullptr);
        EXPECT_EQ(var->Register, block.Start + (order - 3));
        EXPECT_EQ(var->RegType, rtU16);
        EXPECT_EQ(var->Kind, vkReal);
        EXPECT_EQ(var->Scale, 0.1);
        EXPECT_EQ(var->Decimals, 1);
        EXPECT_EQ(var->Access, acHolding);
        EXPECT_EQ(var->PollMask, pgHarmonics);
        // Only the r3 entry starts the block, and its count is 13.
        EXPECT_EQ(var->BlockCount, order == 3 ? 13 : 0);
      }
    }
  }
  // K4E, H9E and K4Lx have no harmonic entries.
  for (TDeviceClass deviceClass : {dcLegacyVelaK4E, dcLegacyVelaH9E, dcLegacyVelaK4Lx})
    EXPECT_EQ(Find(deviceClass, "H I1 r3"), nullptr);
}

TEST(LegacyTables, SpotChecks) {
  struct TExpected {
    TDeviceClass Class;
    const char* Name;
    uint16_t Register;
    int32_t RegType;
    int32_t Kind;
    double Scale;
    int32_t Decimals;
    uint8_t Access;
    int32_t BlockCount;
    int32_t PollMask;
  };
  // Shorthand for plain holding access and for holding access with read tolerance.
  const uint8_t h = acHolding, ht = acHolding | acReadTolerant;
  // A nonzero BlockCount marks a block start with that many entries; 0 marks a block member or a
  // standalone entry. Rows with register 0, access 0 and no poll mask describe virtual entries
  // that are not read.
  const TExpected expected[] = {
      {dcLegacyTarnR1, "Baud rate", 0x002A, rtU16, vkUInt, 1.0, 0, h, 2, pgConfig},
      {dcLegacyTarnR1, "Unit id", 0x002B, rtU16, vkUInt, 1.0, 0, h | acWriteTolerantWrongUnit, 0, pgConfig},
      {dcLegacyTarnR1, "f", 0x0002, rtU16, vkReal, 0.01, 2, h, 0, pgInstant},
      {dcLegacyTarnR1, "S", 0x0005, rtU16, vkReal, 1.0, 2, h, 0, pgInstant},
      {dcLegacyTarnR1, "PF", 0x0006, rtS16, vkReal, 0.001, 2, h, 0, pgInstant},
      {dcLegacyTarnR1, "Er+", 0x0011, rtU32, vkUInt, 1.0, 0, h, 1, pgEnergy},
      {dcLegacyTarnR6X, "#Setup vars", 0x2000, rtVirtual, vkNone, 1.0, 0, h, 9, pgConfig},
      {dcLegacyTarnR6X, "Run hours Thrsh", 0x2005, rtU16, vkReal, 0.01, 2, h, 0, pgConfig},
      {dcLegacyTarnR6X, "-3", 0x2008, rtU32, vkUInt, 1.0, 0, h, 0, pgConfig},
      {dcLegacyTarnR6X, "U12", 0x100E, rtU32, vkReal, 0.001, 1, h, 0, pgInstant},
      {dcLegacyTarnR6X, "*Q±", 0x101B, rtU16, vkUInt, 1.0, 0, h, 0, pgInstant},
      {dcLegacyTarnR6X, "PF", 0x1024, rtS16, vkReal, 0.01, 2, h, 26, pgInstant},
      {dcLegacyTarnR6X, "PMD P T2", 0x1042, rtU32, vkReal, 0.01, 2, h, 0, pgInstant},
      {dcLegacyTarnR6X, "PF3±", 0x1049, rtU16, vkUInt, 1.0, 0, h, 0, pgInstant},
      {dcLegacyTarnR6X, "Ea+", 0x1080, rtU32, vkUInt, 100.0, 0, h, 9, pgEnergy},
      {dcLegacyTarnR6X, "Ea+ T1", 0x1084, rtU32, vkUInt, 1.0, 0, h, 0, pgEnergy},
      {dcLegacyTarnR6X, "Er+ Part", 0x1092, rtU32, vkUInt, 1.0, 0, h, 0, pgEnergy},
      {dcLegacyTarnR6X, "*Active tariff", 0x1628, rtU16, vkUInt, 1.0, 0, h, 1, pgInstant | pgEnergy},
      {dcLegacyTarnR6X, "Active tariff 1/2", 0, rtVirtual, vkBool, 1.0, 0, 0, 0, 0},
      {dcLegacyTarnImp, "Unit 12", 0x102E, rtU32, vkUInt, 1.0, 0, h, 0, pgConfig | pgInstant},
      {dcLegacyTarnImp, "Weight 1", 0x1030, rtU32, vkUInt, 1.0, 0, h, 12, pgConfig | pgInstant},
      {dcLegacyTarnImp, "KTA 7", 0x1054, rtU32, vkUInt, 1.0, 0, h, 0, pgConfig},
      {dcLegacyTarnImp, "KTV 12", 0x1076, rtU32, vkReal, 0.1, 0, h, 0, pgConfig},
      {dcLegacyTarnImp, "Off time 1", 0x1078, rtU32, vkUInt, 1.0, 0, h, 12, pgConfig},
      {dcLegacyTarnImp, "Counter 12", 0x1016, rtU32, vkUInt, 1.0, 0, h, 0, pgInstant},
      {dcLegacy9, "P", 0x1004, rtU32, vkReal, 0.01, 2, h, 0, pgInstant},
      {dcLegacy9, "Run hours (s)", 0x100A, rtU32, vkUInt, 1.0, 0, h, 0, pgInstant},
      {dcLegacy9, "MD", 0x100E, rtU32, vkReal, 0.01, 2, h, 0, pgInstant},
      {dcLegacy9, "Ea-", 0x1008, rtU32, vkUInt, 0.1, 0, h, 0, pgEnergy},
      {dcLegacyVelaK4Lx, "KTA", 0x0100, rtU16, vkUInt, 1.0, 0, h, 1, pgInstant | pgEnergy},
      {dcLegacyVelaK4Lx, "KTV", 0x0102, rtU16, vkReal, 0.1, 1, h, 1, pgInstant | pgEnergy},
      {dcLegacyVelaK4Lx, "Run hours (s)", 0x1022, rtU32, vkUInt, 1.0, 0, h, 19, pgInstant},
      {dcLegacyVelaK4Lx, "*Q3±", 0x103D, rtU16, vkUInt, 1.0, 0, h, 0, pgInstant},
      {dcLegacyVelaK4Lx, "Ea+ Part", 0x1020, rtU32, vkUInt, 1.0, 0, h, 0, pgEnergy},
      {dcLegacyVelaK4Lx, "THD I3", 0x104F, rtU16, vkReal, 1.0, 1, ht, 0, pgThd},
      {dcLegacyVelaK4E, "KTA", 0x0100, rtU16, vkUInt, 1.0, 0, h, 1, pgAll},
      {dcLegacyVelaK4E, "*KTV", 0x0102, rtU16, vkUInt, 1.0, 0, h, 1, pgAll},
      {dcLegacyVelaK4E, "KTV", 0, rtVirtual, vkReal, 1.0, 0, 0, 0, 0},
      {dcLegacyVelaK4E, "-1", 0x2002, rtU32, vkUInt, 1.0, 0, h, 0, pgAll},
      {dcLegacyVelaK4E, "Run hours Measure", 0x2005, rtU16, vkUInt, 1.0, 0, h, 0, pgAll},
      {dcLegacyVelaK4E, "Connection", 0x200B, rtU16, vkUInt, 1.0, 0, h, 0, pgAll},
      {dcLegacyVelaK4E, "-15", 0x220A, rtU16, vkUInt, 1.0, 0, h, 0, pgConfig},
      {dcLegacyVelaK4E, "Pulse measure", 0x220D, rtU16, vkUInt, 1.0, 0, h, 0, pgConfig},
      {dcLegacyVelaK4E, "-25", 0x2217, rtU16, vkUInt, 1.0, 0, h, 0, pgConfig},
      {dcLegacyVelaK4E, "V1", 0x1000, rtU32, vkReal, 0.001, 1, h, 43, pgInstant},
      {dcLegacyVelaK4E, "In", 0x100C, rtU32, vkReal, 0.001, 3, h, 0, pgInstant},
      {dcLegacyVelaK4E, "PF", 0x1024, rtS16, vkReal, 0.01, 2, h, 0, pgInstant},
      {dcLegacyVelaK4E, "S3", 0x1042, rtU32, vkReal, 0.01, 2, h, 0, pgInstant},
      {dcLegacyVelaK4E, "PF1", 0x1044, rtS16, vkReal, 0.01, 3, h, 0, pgInstant},
      {dcLegacyVelaK4E, "Run hours", 0x107C, rtU32, vkUInt, 1.0, 0, h, 0, pgInstant},
      {dcLegacyVelaK4E, "PD", 0x107E, rtU32, vkReal, 0.01, 2, ht, 1, pgInstant},
      {dcLegacyVelaK4E, "Q3", 0, rtVirtual, vkReal, 1.0, 2, 0, 0, 0},
      {dcLegacyVelaK4E, "Er-", 0x1022, rtU32, vkUInt, 1.0, 0, h, 0, pgEnergy},
      {dcLegacyVelaK4E, "Er+ Part", 0x106C, rtU32, vkUInt, 1.0, 0, ht, 0, pgEnergy},
      {dcLegacyVelaK4E, "THD I1", 0x104D, rtU16, vkReal, 0.1, 1, h, 0, pgThd},
      {dcLegacyVelaH9E, "-19", 0x2212, rtU32, vkUInt, 1.0, 0, h, 0, pgConfig},
      {dcLegacyVelaH9E, "-20", 0x2214, rtU16, vkUInt, 1.0, 0, h, 0, pgConfig},
      {dcLegacyVelaH9E, "Pulse duration", 0x2215, rtU16, vkUInt, 1.0, 0, h, 0, pgConfig},
      {dcLegacyVelaH9E, "Pulse measure", 0x2217, rtU16, vkUInt, 1.0, 0, h, 0, pgConfig},
      {dcLegacyVelaH9A, "Phi I3I1", 0x1605, rtS16, vkReal, 0.1, 1, ht, 0, pgInstant},
      {dcLegacyVelaH9A, "Phi V1I1", 0x1606, rtS16, vkReal, 0.1, 1, ht, 3, pgInstant},
      {dcLegacyVelaH9A, "Phi V3I3", 0x1608, rtS16, vkReal, 0.1, 1, ht, 0, pgInstant},
  };
  for (const TExpected& e : expected) {
    SCOPED_TRACE(std::to_string(int(e.Class)) + " " + e.Name);
    // Each row is looked up by name, which relies on the uniqueness test. Scale is then compared
    // for exact double equality.
    const TVariableSpec* var = Find(e.Class, e.Name);
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(var->Register, e.Register);
    EXPECT_EQ(var->RegType, e.RegType);
    EXPECT_EQ(var->Kind, e.Kind);
    EXPECT_EQ(var->Scale, e.Scale);
    EXPECT_EQ(var->Decimals, e.Decimals);
    EXPECT_EQ(var->Access, e.Access);
    EXPECT_EQ(var->BlockCount, e.BlockCount);
    EXPECT_EQ(var->PollMask, e.PollMask);
  }
}
