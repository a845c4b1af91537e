#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/base/ElfSection.h"
#include "core/base/ResourceLibrary.h"

TEST(ResourceLibrary, PackAndParse) {
  std::string section = PackResources({{100, kResourceString, "Vek;1;vek"},
                                       {302, kResourceRawData, Utf8ToUtf16Le("objCode;a;b\n") + std::string(2, '\0')},
                                       {400, kResourceRawData, ""}});
  TResourceLibrary lib;
  ASSERT_TRUE(lib.Parse(section));
  EXPECT_EQ(lib.GetString(100).value_or("?"), "Vek;1;vek");
  EXPECT_FALSE(lib.GetString(302).has_value());  // kinds are kept apart
  EXPECT_EQ(Utf16LeToUtf8(lib.GetRawData(302).value_or("")), "objCode;a;b\n");
  EXPECT_EQ(lib.GetRawData(400).value_or("?"), "");
  EXPECT_FALSE(lib.GetRawData(401).has_value());
}

TEST(ResourceLibrary, RejectsDamagedSections) {
  std::string good = PackResources({{100, kResourceString, "abc"}});
  std::vector<std::string> bad = {
      "", "VEKRES01", good.substr(0, good.size() - 1), "XEKRES01" + good.substr(8),
      good.substr(0, 8) + std::string("\xFF\xFF\xFF\x7F", 4) + good.substr(12),
  };
  for (const auto& b : bad) {
    TResourceLibrary lib;
    std::string error;
    EXPECT_FALSE(lib.Parse(b, &error)) << b.size();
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

TEST(Utf16, RoundTripWithSurrogates) {
  const std::string text = "Zähler \xF0\x9F\x94\x8C end";
  EXPECT_EQ(Utf16LeToUtf8(Utf8ToUtf16Le(text)), text);
  EXPECT_EQ(Utf16LeToUtf8(std::string("a\0\0\0b\0", 6)), "a");  // stops at the terminator
}
