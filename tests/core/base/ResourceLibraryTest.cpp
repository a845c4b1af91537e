// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/base/ElfSection.h"
#include "core/base/ResourceLibrary.h"
#include "tests/ElfFixture.h"

TEST(ResourceLibrary, PackAndParse) {
  // Each entry is an id, a kind and data. Entry 302 holds UTF-16LE text followed by a two-byte
  // terminator, and entry 400 is present but empty.
  std::string section = PackResources({{100, kResourceString, "Vek;1;vek"},
                                       {302, kResourceRawData, Utf8ToUtf16Le("objCode;a;b\n") + std::string(2, '\0')},
                                       {400, kResourceRawData, ""}});
  TResourceLibrary lib;
  ASSERT_TRUE(lib.Parse(section));
  EXPECT_EQ(lib.GetString(100).value_or("?"), "Vek;1;vek");
  // Entry 302 is raw data, so asking for it as a string finds nothing.
  EXPECT_FALSE(lib.GetString(302).has_value());  // kinds are kept apart
  EXPECT_EQ(Utf16LeToUtf8(lib.GetRawData(302).value_or("")), "objCode;a;b\n");
  // The empty entry reads back as an empty value, unlike 401, which is absent.
  EXPECT_EQ(lib.GetRawData(400).value_or("?"), "");
  EXPECT_FALSE(lib.GetRawData(401).has_value());
}

TEST(ResourceLibrary, RejectsDamagedSections) {
  std::string good = PackResources({{100, kResourceString, "abc"}});
  // The damaged forms are empty input, the 8-byte magic alone, the good section less its last
  // byte, a magic with a changed first byte, and the 4 bytes after the magic set to 0x7FFFFFFF.
  std::vector<std::string> bad = {
      "", "VEKRES01", good.substr(0, good.size() - 1), "XEKRES01" + good.substr(8),
      good.substr(0, 8) + std::string("\xFF\xFF\xFF\x7F", 4) + good.substr(12),
  };
  for (const auto& b : bad) {
    TResourceLibrary lib;
    std::string error;
    EXPECT_FALSE(lib.Parse(b, &error)) << b.size();
    // Each refusal also fills error.
    EXPECT_FALSE(error.empty());
  }
}

TEST(ResourceLibrary, OpenFailsOnNonElfAndMissingFiles) {
  auto p = std::filesystem::temp_directory_path() / ("vek-res-" + std::to_string(::getpid()));
  std::ofstream(p) << "not an ELF file";
  TResourceLibrary lib;
  std::string error;
  EXPECT_FALSE(lib.Open(p.string(), &error));
  EXPECT_FALSE(lib.Open("/nonexistent/VekCfgR.so", &error));
  std::filesystem::remove(p);
  // A real ELF file without the section.
  EXPECT_FALSE(ReadElfSection("/proc/self/exe", ".vekres").has_value());
  EXPECT_TRUE(ReadElfSection("/proc/self/exe", ".text").has_value());
}

TEST(ElfSection, ReadFromMemoryAsFromTheFile) {
  // The fixture builds both 64-bit and 32-bit images.
  for (const bool is64 : {true, false}) {
    const std::string elf = MakeElfWithSection(".vekversion", "FixedFileVersion=1.2.3.0\n", is64);
    EXPECT_EQ(ElfSectionFromBuffer(elf, ".vekversion").value_or("?"), "FixedFileVersion=1.2.3.0\n") << is64;
    std::string error;
    EXPECT_FALSE(ElfSectionFromBuffer(elf, ".vekres", &error).has_value());
    EXPECT_EQ(error, "section not found");
  }
  std::ifstream in("/proc/self/exe", std::ios::binary);
  const std::string self((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Parsing the whole file from memory must give the same .text as reading it by path.
  EXPECT_EQ(ElfSectionFromBuffer(self, ".text"), ReadElfSection("/proc/self/exe", ".text"));
}

TEST(ElfSection, OffsetsAndSizesOutsideTheFileAreRefused) {
  const std::string good = MakeElfWithSection(".vekres", "abc");
  // Returns a copy of good with value written little-endian over the given number of bytes at
  // offset at.
  auto with = [&](size_t at, uint64_t value, int bytes) {
    std::string elf = good;
    for (int i = 0; i < bytes; ++i) elf[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return elf;
  };
  // The errors rely on the fixture ending with three 64-byte section headers: +64 is the name
  // table and +128 the data section. In an ELF64 section header, 0x18 is the offset and 0x20 the
  // size, and 0x28 in the file header is the table's offset.
  const uint64_t tableAt = good.size() - 3 * 64;
  struct Case {
    const char* what;
    std::string elf;
    const char* error;
  } cases[] = {
      {"truncated", good.substr(0, 40), "not an ELF file"},
      {"table past the end", with(0x28, good.size(), 8), "bad section header table"},
      // An offset that wraps around to the start of the file once an entry is added to it.
      {"table offset wrapping around", with(0x28, uint64_t{0} - 64, 8), "bad section header table"},
      {"name table past the end", with(tableAt + 64 + 0x18, good.size(), 8), "section name table outside the file"},
      {"huge name table", with(tableAt + 64 + 0x20, kMaxElfSectionSize, 8), "section name table outside the file"},
      {"section past the end", with(tableAt + 128 + 0x20, good.size(), 8), "section outside the file"},
  };
  // The untouched image parses, so each failure below comes from its one changed field.
  ASSERT_TRUE(ElfSectionFromBuffer(good, ".vekres").has_value());
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ElfSectionFromBuffer(c.elf, ".vekres", &error).has_value()) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

TEST(Utf16, RoundTripWithSurrogates) {
  // The 4-byte UTF-8 character becomes a surrogate pair in UTF-16 and must come back unchanged.
  const std::string text = "Zähler \xF0\x9F\x94\x8C end";
  EXPECT_EQ(Utf16LeToUtf8(Utf8ToUtf16Le(text)), text);
  // The zero unit after "a" ends the text, so "b" is never read.
  EXPECT_EQ(Utf16LeToUtf8(std::string("a\0\0\0b\0", 6)), "a");  // stops at the terminator
}
