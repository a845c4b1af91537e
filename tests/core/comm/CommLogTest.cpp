// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "core/base/FmtException.h"
#include "core/comm/CommLog.h"
#include "core/comm/ModbusClient.h"
#include "tests/core/comm/CommTestSupport.h"

namespace {

size_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// Logs a message and keeps what snprintf makes of it.
template <typename... TArgs>
void LogAsPrintf(std::vector<std::string>& expected, const char* format, TArgs... args) {
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  expected.push_back(text);
  CommLog(format, args...);
}

}  // namespace

TEST(CommLog, FileNameStampAndByteOrderMark) {
  TLogCapture log;
  CommLog("SEARCH DEVICES (channel=%s)", "Modbus RTU: ttyUSB0,9600,n,8,1,500");
  std::string name = CommLogFileName();
  EXPECT_TRUE(std::regex_match(name, std::regex(".*/VekCfg_comm_[0-9]{8}-[0-9]{4}\\.log"))) << name;
  CloseCommLog();
  std::string text = ReadWholeFile(name);
  EXPECT_TRUE(std::regex_match(text, std::regex("\xEF\xBB\xBF[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}  "
                                                "SEARCH DEVICES \\(channel=Modbus RTU: ttyUSB0,9600,n,8,1,500\\)\n")))
      << text;
}

TEST(CommLog, TrailerEndingInLineFeedLeavesAnEmptyLine) {
  TLogCapture log;
  CommLog("END OF SEARCH DEVICES\n");
  CommLog("next");
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"END OF SEARCH DEVICES", "", "next"}));
}

TEST(CommLog, NothingLoggedMeansNoFile) {
  TLogCapture log;
  CloseCommLog();
  EXPECT_EQ(CommLogFileName(), "");
}

TEST(CommLog, ReopenAppendsToTheSameFileWithOneMark) {
  TLogCapture log;
  CommLog("first search");
  std::string name = CommLogFileName();
  CloseCommLog();
  CommLog("second search");
  EXPECT_EQ(CommLogFileName(), name);
  CloseCommLog();
  std::string text = ReadWholeFile(name);
  EXPECT_EQ(text.find("\xEF\xBB\xBF"), 0u);
  EXPECT_EQ(text.find("\xEF\xBB\xBF", 1), std::string::npos);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"first search", "second search"}));
}

TEST(CommLog, BufferedLinesReachTheDiskInWholeBlocks) {
  TLogCapture log(false);
  CommLog("short line");
  std::string name = CommLogFileName();
  EXPECT_EQ(FileSize(name), 3u) << "only the byte-order mark before the block is full";
  // With the 14-byte stamps and line feeds: 25 + 995 bytes fit, the third line fills the block and overflows.
  std::string a(980, 'a'), b(100, 'b');
  CommLog("%s", a.c_str());
  CommLog("%s", b.c_str());
  // The full block is on its way to disk, never a part of it.
  const size_t soon = FileSize(name);
  EXPECT_TRUE(soon == 3u || soon == 3u + kCommLogBufferSize) << soon;
  WaitCommLogWritten();
  EXPECT_EQ(FileSize(name), 3u + kCommLogBufferSize);
  CloseCommLog();
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"short line", a, b})) << "split across blocks without loss";
}

TEST(CommLog, NoBufLogPutsEveryLineOnDiskAtOnce) {
  TLogCapture log(true);
  CommLog("one");
  std::string name = CommLogFileName();
  size_t afterOne = FileSize(name);
  EXPECT_EQ(afterOne, 3u + 14 + 3 + 1);
  CommLog("two");
  EXPECT_EQ(FileSize(name), afterOne + 14 + 3 + 1);
}

TEST(CommLog, UnwritableFolderSkipsLogging) {
  ResetCommLog();
  SetCommLogDir("/nonexistent/folder");
  CommLog("lost");
  EXPECT_EQ(OpenCommLog(), nullptr);
  ResetCommLog();
  SetCommLogDir("");
}

TEST(CommLog, LinesLoggedWhileTheProgramEndsAreKept) {
  // The log outlives the objects destroyed at exit that still log (the project and its polling loop).
  TTempDir dir;
  std::FILE* out = popen((std::string(COMM_LOG_AT_EXIT) + " " + dir.Path()).c_str(), "r");
  ASSERT_NE(out, nullptr);
  char line[4096] = {};
  const bool printed = std::fgets(line, sizeof line, out) != nullptr;
  const int status = pclose(out);
  EXPECT_EQ(status, 0) << "the program ended normally";
  ASSERT_TRUE(printed);
  std::string name(line);
  if (!name.empty() && name.back() == '\n') name.pop_back();
  const std::string folder = dir.Path() + "/";
  EXPECT_EQ(name.substr(0, folder.size()), folder);
  EXPECT_TRUE(std::regex_match(name.substr(std::min(folder.size(), name.size())),
                               std::regex("VekCfg_comm_[0-9]{8}-[0-9]{4}\\.log")))
      << name;
  std::string text = ReadWholeFile(name);
  EXPECT_NE(text.find("  BEGIN VARIABLES LOOP (channel=Modbus RTU over M-Bus: ttyUSB0,2400,e,8,1)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  END VARIABLES LOOP\n\n"), std::string::npos) << text;
}

TEST(CommLog, AHalfLineLeftByAKilledRunIsCutOffOnTheNextOpen) {
  // A run killed with a part of its block unwritten leaves the file in the middle of a line; the next open of the
  // same file cuts that half line off, so that every line read back is whole.
  for (const std::string& half : {std::string("12:00:01.002  SEARCH DEV"), std::string(5000, 'h')}) {
    TLogCapture log;
    CommLog("first");
    const std::string name = CommLogFileName();
    CloseCommLog();
    {
      std::FILE* f = std::fopen(name.c_str(), "ab");
      ASSERT_NE(f, nullptr);
      std::fwrite(half.data(), 1, half.size(), f);
      std::fclose(f);
    }
    CommLog("second");
    CloseCommLog();
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"first", "second"})) << half.size();
  }
}

TEST(CommLog, AKnownExchangeGivesTheseLinesExactly) {
  // A read of two registers as the clients log it, the job's header and trailer, a line note, and lines longer
  // than a block; the same text buffered and with "nobuflog".
  const uint8_t sent[] = {0x07, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC5, 0xAD};
  const uint8_t received[] = {0x07, 0x03, 0x04, 0x00, 0x0A, 0xFF, 0x00, 0x9B, 0x5F};
  const std::string longText(1500, 'x');
  std::string everyByte;
  std::vector<uint8_t> allBytes;
  for (int b = 0; b < 256; ++b) {
    allBytes.push_back(static_cast<uint8_t>(b));
    everyByte += Format("%s%02X", b ? " " : "", b);
  }
  for (bool noBuf : {false, true}) {
    TLogCapture log(noBuf);
    ClearCommNotes();
    CommLog("SEARCH DEVICES (channel=%s)", "Modbus TCP: 127.0.0.1:502,1000");
    CommLog("- Read %s (unit id: %u, start address: 0x%04X, quantity: %u)", "holding registers", 7u, 0u, 2u);
    LogSent(sent, sizeof sent);
    LogReceived(received, sizeof received);
    EXPECT_EQ(LogResult(0), 0);
    LogReceived(nullptr, 0);
    LogSent(allBytes.data(), allBytes.size());
    CommNote("the adapter echoes what it sends");
    CommLogText("100% done, %s stays as it is");
    CommLogText(longText);
    CommLog("%s", "");
    CommLog("END OF SEARCH DEVICES\n");
    const std::string name = CommLogFileName();
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "SEARCH DEVICES (channel=Modbus TCP: 127.0.0.1:502,1000)",
                               "- Read holding registers (unit id: 7, start address: 0x0000, "
                               "quantity: 2)",
                               "   -> 07 03 00 00 00 02 C5 AD", "   <- 07 03 04 00 0A FF 00 9B 5F", "  Result: 0x0000",
                               "   <- ", "   -> " + everyByte, "- Line: the adapter echoes what it sends",
                               "100% done, %s stays as it is", longText, "", "END OF SEARCH DEVICES", ""}))
        << noBuf;
    // Every line but the trailer's empty one starts with its time stamp; the file is the mark and the lines.
    std::string text = ReadWholeFile(name);
    ASSERT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u) << noBuf;
    ASSERT_EQ(text.back(), '\n') << noBuf;
    for (size_t at = 3; at < text.size(); at = text.find('\n', at) + 1)
      EXPECT_TRUE((text[at] == '\n' && at + 1 == text.size()) ||
                  std::regex_match(text.substr(at, 14), std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\.[0-9]{3}  ")))
          << noBuf << " " << text.substr(at, 40);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13) << noBuf;
  }
}

TEST(CommLog, MessagesReadAsPrintfWritesThem) {
  // The conversions the clients use are formatted by the log itself, the rest by the C library: both must give
  // printf's text, also where a message mixes them.
  TLogCapture log;
  std::vector<std::string> expected;
  LogAsPrintf(expected, "- Read holding registers (unit id: %u, start address: 0x%04X, quantity: %u)", 247u, 0xFFFFu,
              125u);
  LogAsPrintf(expected, "  Result: 0x%04X", 0x10003u);
  LogAsPrintf(expected, "%u|%u|%d|%d|%d|%i", 0u, 4294967295u, INT32_MIN, -1, 0, 42);
  LogAsPrintf(expected, "%02X %08X %x %X %4u %04d %05d %5d %1d", 0xFu, 0xABCDu, 0xBEEFu, 0u, 7u, 42, -42, -42, -42);
  LogAsPrintf(expected, "%hu %hd %hhu %hhX", 65535, -2, 300, 0x1FF);
  LogAsPrintf(expected, "%lu %ld %llu %lld %lx", ~0UL, INT64_MIN, ~0ULL, -5LL, 0x123456789AUL);
  LogAsPrintf(expected, "%c%c %3c", 'O', 'K', 'x');
  LogAsPrintf(expected, "[%s] [%s] [%6s] [%2s]", "", "COM1", "abc", "longer");
  LogAsPrintf(expected, "100%% %s%%", "done");
  LogAsPrintf(expected, "%d then %.2f then %-4d|%+d %s", 1, 2.345, 3, 4, "five");
  LogAsPrintf(expected, "%u %p", 1u, static_cast<void*>(nullptr));
  LogAsPrintf(expected, "%099d", 1);
  const std::string longText(400, 'z');
  LogAsPrintf(expected, "%.1f %s", 0.5, longText.c_str());
  CloseCommLog();
  EXPECT_EQ(log.Lines(), expected);
}

TEST(CommLog, TwoClientsBurstingKeepTheirOrderAndTheDiskGetsWholeBlocks) {
  // Two bus threads share the log; far more than the writer holds waits at once, so the loggers also wait for it.
  TLogCapture log(false);
  CommLog("start");
  const std::string name = CommLogFileName();
  constexpr int kLines = 8000;  // about 3 MB, three times what may wait for the writer
  // A client's frame: its letter, the low byte of its line number, then a fixed run of bytes.
  auto frameOf = [](char who, int i) {
    std::vector<uint8_t> frame(40);
    for (size_t b = 0; b < frame.size(); ++b) frame[b] = static_cast<uint8_t>(b);
    frame[0] = static_cast<uint8_t>(who);
    frame[1] = static_cast<uint8_t>(i);
    return frame;
  };
  auto client = [&](char who) {
    for (int i = 0; i < kLines; ++i) {
      CommLog("- Read holding registers (client %c, line %d)", who, i);
      const std::vector<uint8_t> frame = frameOf(who, i);
      LogReceived(frame.data(), frame.size());
    }
  };
  std::thread a(client, 'A'), b(client, 'B');
  a.join();
  b.join();
  // Whole blocks on disk, the rest still in the buffer until the close.
  WaitCommLogWritten();
  const size_t written = FileSize(name);
  const std::vector<std::string> lines = log.Lines();
  const size_t logged = FileSize(name) - 3;
  EXPECT_EQ(written, 3 + logged / kCommLogBufferSize * kCommLogBufferSize);
  ASSERT_EQ(lines.size(), 1u + 4 * kLines);
  EXPECT_EQ(lines[0], "start");
  // Each client's lines in its own order: its request, then its frame, then its next request.
  int next[2] = {0, 0};
  bool frameDue[2] = {false, false};
  for (size_t at = 1; at < lines.size(); ++at) {
    const std::string& line = lines[at];
    char who = 0;
    int i = -1;
    if (std::sscanf(line.c_str(), "- Read holding registers (client %c, line %d)", &who, &i) == 2) {
      ASSERT_TRUE(who == 'A' || who == 'B') << line;
      const int c = who - 'A';
      ASSERT_FALSE(frameDue[c]) << at << ": " << line;
      ASSERT_EQ(i, next[c]) << line;
      frameDue[c] = true;
    } else {
      ASSERT_GE(line.size(), 9u) << at << ": " << line;
      who = line.substr(6, 2) == "41" ? 'A' : 'B';
      const int c = who - 'A';
      ASSERT_TRUE(frameDue[c]) << at << ": " << line;
      const std::vector<uint8_t> frame = frameOf(who, next[c]);
      ASSERT_EQ(line, "   <- " + HexBytes(frame.data(), frame.size())) << at;
      frameDue[c] = false;
      ++next[c];
    }
  }
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
}

TEST(CommLog, EveryLineIsOnDiskWhenTheProgramEndsWithoutClosingTheLog) {
  // Many blocks' worth, logged and left: the program ends without closing the log.
  TTempDir dir;
  std::FILE* out = popen((std::string(COMM_LOG_AT_EXIT) + " " + dir.Path() + " 500").c_str(), "r");
  ASSERT_NE(out, nullptr);
  char line[4096] = {};
  const bool printed = std::fgets(line, sizeof line, out) != nullptr;
  EXPECT_EQ(pclose(out), 0);
  ASSERT_TRUE(printed);
  std::string name(line);
  if (!name.empty() && name.back() == '\n') name.pop_back();
  const std::string text = ReadWholeFile(name);
  for (int i : {0, 250, 499})
    EXPECT_NE(text.find(Format("  line %d of the last loop%s\n", i, std::string(100, '.').c_str())), std::string::npos)
        << i;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 500) << text.size();
}
