// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/base/LogFile.h"
#include "tests/TestUtil.h"

namespace fs = std::filesystem;

namespace {

// tmp is declared before dir, so it is built first; dir copies tmp.path, and by the language's
// member order it would read an unbuilt member if the two were swapped.
struct LogFileTest : ::testing::Test {
  TTempDir tmp;
  fs::path dir = tmp.path;
};

}  // namespace

// FormatLogEntry places the stamp after any leading line feeds. It indents each later line by the
// stamp's 16 characters, so continuation lines line up under the message.
TEST(LogEntryFormat, StampAndIndent) {
  const std::string stamp = "12-31 23:59:58  ";
  const std::string indent(16, ' ');
  struct Case {
    std::string message, expected;
  } cases[] = {
      {"abc", stamp + "abc"},
      {"\n\nabc", "\n\n" + stamp + "abc"},
      {"a\nb", stamp + "a\n" + indent + "b"},
      {"a\n", stamp + "a\n"},  // a trailing line feed gets no indent
      {"", stamp},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatLogEntry(stamp, c.message), c.expected) << c.message;
}

TEST_F(LogFileTest, CreatesFolderAndWritesBomOnce) {
  // The folder "sub" does not exist yet; the first Write creates it together with the file.
  TLogFile log((dir / "sub" / "log.txt").string(), 0, 0, false);
  log.Write("first %d", 1);
  log.Write("second");
  std::string text = ReadFileText(dir / "sub" / "log.txt");
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  // The byte-order mark appears only at the very start, so the second Write adds none.
  EXPECT_EQ(text.find("\xEF\xBB\xBF", 3), std::string::npos);
  EXPECT_NE(text.find("  first 1\n"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  // Each entry: 16-character stamp "MM-DD hh:mm:ss  ".
  std::string firstEntry = text.substr(3, text.find('\n') - 3);
  // The 16 characters of the stamp plus the 7 of "first 1".
  EXPECT_EQ(firstEntry.size(), 16u + 7u);
  EXPECT_EQ(firstEntry[2], '-');
  EXPECT_EQ(firstEntry.substr(14, 2), "  ");
}

TEST_F(LogFileTest, TrimKeepsWholeEntriesAfterBom) {
  fs::create_directories(dir);
  const fs::path p = dir / "log.txt";
  // 10 entries of 20 bytes each, the last 50 bytes start mid-entry.
  std::string body;
  // Each entry is "entry-" (6 bytes), one digit, 12 x and a line feed, 20 bytes in all, so 10
  // entries make 200.
  for (int i = 0; i < 10; ++i) body += "entry-" + std::to_string(i) + std::string(12, 'x') + "\n";
  std::ofstream(p, std::ios::binary) << "\xEF\xBB\xBF" << body;
  TLogFile log(p.string(), 100, 50, true);
  // The last 50 bytes start at offset 150, inside entry-7 (140 to 159). The first whole entry in
  // them is entry-8 at 160, so 40 bytes are kept after the mark.
  log.Trim();
  std::string kept = ReadFileText(p);
  EXPECT_EQ(kept.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_LE(kept.size(), 3u + 50u);
  EXPECT_EQ(kept.substr(3), body.substr(body.find("entry-8")));
}

TEST_F(LogFileTest, TrimLeavesFileWhenNoEntryStartsInKeptPart) {
  fs::create_directories(dir);
  const fs::path p = dir / "log.txt";
  // One long entry whose continuation lines all start with a space.
  std::string body = "start\n" + std::string(200, ' ') + "\n" + std::string(16, ' ') + "tail";
  std::ofstream(p, std::ios::binary) << body;
  TLogFile log(p.string(), 100, 50, true);
  log.Trim();
  EXPECT_EQ(ReadFileText(p), body);
  EXPECT_FALSE(fs::exists(p.string() + ".tmp"));
}

TEST_F(LogFileTest, AutoTrimOnWrite) {
  TLogFile log((dir / "log.txt").string(), 200, 100, true);
  // 50 entries push the file past 200 bytes several times, and each overflow trims it. The newest
  // entry survives and the oldest is gone.
  for (int i = 0; i < 50; ++i) log.Write("line %02d", i);
  auto size = fs::file_size(dir / "log.txt");
  EXPECT_LT(size, 200u + 40u);
  std::string text = ReadFileText(dir / "log.txt");
  EXPECT_NE(text.find("line 49"), std::string::npos);
  EXPECT_EQ(text.find("line 00"), std::string::npos);
}

TEST_F(LogFileTest, UnopenableFileLosesEntrySilently) {
  // A folder in the file's place makes opening fail; the entry is dropped without an exception.
  fs::create_directories(dir / "log.txt");  // a folder where the file should be
  TLogFile log((dir / "log.txt").string(), 0, 0, false);
  EXPECT_NO_THROW(log.Write("lost"));
}

TEST_F(LogFileTest, AHalfLineLeftByAKillIsCutOffByTheNextEntry) {
  // A kill during a write can leave the log in the middle of a line; the next entry must start a line of its own.
  const std::string bom = "\xEF\xBB\xBF", whole = "01-02 03:04:05  whole entry\n";
  // A cut entry, even one of 10000 bytes, is dropped back to the end of the last whole entry or to
  // the mark. A cut mark is completed to its full three bytes.
  struct Case {
    const char* what;
    std::string before, kept;
  } cases[] = {
      {"whole entries", bom + whole, bom + whole},
      {"half an entry", bom + whole + "01-02 03:04:06  ha", bom + whole},
      {"half an entry longer than a block", bom + whole + std::string(10000, 'h'), bom + whole},
      {"half the first entry", bom + "01-02 03", bom},
      {"half the byte-order mark", "\xEF\xBB", bom},
  };
  const fs::path p = dir / "log.txt";
  for (const auto& c : cases) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << c.before;
    // A fresh TLogFile for each case, so each write starts from the damaged file.
    TLogFile(p.string(), 0, 0, false).WriteText("next");
    const std::string text = ReadFileText(p);
    // The kept part, plus the 16-character stamp, plus "next" and its line feed (5 bytes).
    ASSERT_EQ(text.size(), c.kept.size() + 16 + 5) << c.what << ": " << text;
    EXPECT_EQ(text.substr(0, c.kept.size()), c.kept) << c.what;
    EXPECT_EQ(text.substr(c.kept.size() + 16), "next\n") << c.what;
  }
}
