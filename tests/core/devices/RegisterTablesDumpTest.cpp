// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/devices/LegacyTables.h"
#include "core/devices/ModernTables.h"
#include "tests/TestUtil.h"

// Every register table of both families, column by column, against a committed dump. The tables are composed from
// shared blocks; this proves that a rearrangement of the source leaves what the devices are asked exactly as it was.

namespace {

const char* const kFixture = VEK_TEST_DATA_DIR "/devices/register-tables.txt";

struct TNamedClass {
  TDeviceClass Class;
  const char* Name;
};

const TNamedClass kClasses[] = {
    {dcTarn3ph, "Tarn3ph"},
    {dcTarn1ph, "Tarn1ph"},
    {dcTarnR6X, "TarnR6X"},
    {dcVelaNxBasic, "VelaNxBasic"},
    {dcVelaNxStandard, "VelaNxStandard"},
    {dcLegacyTarnR1, "LegacyTarnR1"},
    {dcLegacyTarnR6X, "LegacyTarnR6X"},
    {dcLegacyTarnImp, "LegacyTarnImp"},
    {dcLegacy9, "Legacy9"},
    {dcLegacyVelaK4Lx, "LegacyVelaK4Lx"},
    {dcLegacyVelaK4ETable, "LegacyVelaK4ETable"},
    {dcLegacyVelaH9ATable, "LegacyVelaH9ATable"},
    {dcLegacyVelaK4E, "LegacyVelaK4E"},
    {dcLegacy180, "Legacy180"},
    {dcLegacyVelaH9E, "LegacyVelaH9E"},
    {dcLegacyVelaH9A, "LegacyVelaH9A"},
};

// Shortest text that reads back as the same double.
std::string Exact(double value) {
  char text[32];
  auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

std::string Dump() {
  std::ostringstream out;
  out << "# name\tkind\tdecimals\tscale\taccess\tregister\ttype\tblock count\tperiod\tpoll mask\tfast period"
         "\tpost-write delay\tflags\n";
  for (const TNamedClass& c : kClasses) {
    TVariableTable table = c.Class <= dcVelaNxStandard ? ModernVariableTable(c.Class) : LegacyVariableTable(c.Class);
    out << "[" << int(c.Class) << " " << c.Name << ", " << table.Count << " entries]\n";
    for (int i = 0; i < table.Count; ++i) {
      const TVariableSpec& v = table.Specs[i];
      out << v.Name << '\t' << v.Kind << '\t' << v.Decimals << '\t' << Exact(v.Scale) << '\t' << Hex(v.Access) << '\t'
          << Hex(v.Register) << '\t' << v.RegType << '\t' << v.BlockCount << '\t' << v.Period << '\t'
          << Hex(static_cast<unsigned>(v.PollMask)) << '\t' << v.FastPeriod << '\t' << v.PostWriteDelay << '\t'
          << v.Flags << '\n';
    }
  }
  return out.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(RegisterTables, EveryEntryAsCommitted) {
  std::string actual = Dump();
  std::string expected = ReadFileText(kFixture);
  if (actual == expected) return;
  // Leave the dump beside the test binary for a diff; copy it over the fixture only for an intended change.
  std::filesystem::path written = std::filesystem::absolute("register-tables.actual.txt");
  WriteFileText(written, actual);
  std::vector<std::string> a = Lines(actual), e = Lines(expected);
  size_t at = 0;
  while (at < a.size() && at < e.size() && a[at] == e[at]) ++at;
  FAIL() << "the tables differ from " << kFixture << " first at line " << at + 1 << ":\n  committed: "
         << (at < e.size() ? e[at] : "(end)") << "\n  now:       " << (at < a.size() ? a[at] : "(end)")
         << "\nwhole dump written to " << written.string();
}
