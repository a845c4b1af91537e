// SPDX-License-Identifier: GPL-3.0-or-later
// Every file the program writes survives a kill at any moment of its save: afterwards it reads back as the old
// content or the new one, whole, and temporary files do not pile up (the next save clears what a kill left).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "tests/TestUtil.h"
#include "tests/saves/SavedFiles.h"

namespace fs = std::filesystem;

namespace {

constexpr int kKills = 40;
constexpr int kLongestDelayUs = 20000;  // kills land up to this long after the first save of a run

// A running save_loop; its standard output is a pipe that says when the first save is done.
struct TSaver {
  pid_t Pid = -1;
  int Out = -1;

  TSaver(const std::string& kind, const fs::path& file, int rounds) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    Pid = ::fork();
    if (Pid == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::execl(VEK_SAVE_LOOP, VEK_SAVE_LOOP, kind.c_str(), file.c_str(), std::to_string(rounds).c_str(), nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    Out = fds[0];
  }
  ~TSaver() {
    if (Pid > 0) {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, nullptr, 0);
    }
    if (Out >= 0) ::close(Out);
  }
  // True once the first save is done; false when the helper ended first (a guard of a minute against a hang).
  bool FirstSaveDone() {
    pollfd p{Out, POLLIN, 0};
    char c;
    return ::poll(&p, 1, 60000) == 1 && ::read(Out, &c, 1) == 1;
  }
  // The exit status after the end of the run.
  int Wait() {
    int status = 0;
    ::waitpid(Pid, &status, 0);
    Pid = -1;
    return status;
  }
  void Kill() {
    ::kill(Pid, SIGKILL);
    Wait();
  }
};

// Files beside the saved one: temporaries of saves that were killed (folders, such as a work folder, aside).
std::vector<std::string> Others(const fs::path& file) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    if (e.path() != file && !e.is_directory()) names.push_back(e.path().filename().string());
  return names;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
  return s;
}

class KillDuringSave : public testing::TestWithParam<std::string> {};

TEST_P(KillDuringSave, LeavesTheOldFileOrTheNewOneWhole) {
  const TSavedFile& kind = *FindSavedFile(GetParam());
  TTempDir dir;
  const fs::path file = dir.path / "saves" / kind.FileName;
  fs::create_directories(file.parent_path());

  // The two contents as a save in this process writes them.
  std::string reference[2];
  if (kind.SameBytes) {
    for (int v : {0, 1}) {
      const fs::path scratch = dir.path / ("reference" + std::to_string(v)) / kind.FileName;
      fs::create_directories(scratch.parent_path());
      for (int round = 0; round <= v; ++round) ASSERT_TRUE(kind.Save(scratch, round)) << round;
      reference[v] = ReadFileText(scratch);
    }
    ASSERT_NE(reference[0], reference[1]);
  }

  std::mt19937 random(static_cast<unsigned>(std::hash<std::string>()(kind.Kind)));
  std::uniform_int_distribution<int> delay(0, kLongestDelayUs);
  int seen[2] = {}, leftTemporary = 0;
  for (int k = 0; k < kKills; ++k) {
    {
      TSaver saver(kind.Kind, file, 0);
      ASSERT_GT(saver.Pid, 0);
      ASSERT_TRUE(saver.FirstSaveDone()) << "kill " << k << ": the helper ended before its first save";
      std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
      saver.Kill();
    }
    std::string why;
    const std::optional<int> content = kind.Read(file, why);
    ASSERT_TRUE(content) << "after kill " << k << ": " << why;
    if (kind.SameBytes) {
      ASSERT_EQ(ReadFileText(file), reference[*content]) << "after kill " << k;
    }
    // At most what this kill left: the save after a kill clears the temporaries of earlier ones.
    const auto others = Others(file);
    ASSERT_LE(others.size(), 1u) << "after kill " << k << ": " << Joined(others);
    ++seen[*content];
    leftTemporary += !others.empty();
  }
  // Where the kills landed, for the record (it depends on the machine's timing, so nothing is asserted on it).
  RecordProperty("old_content", seen[0]);
  RecordProperty("new_content", seen[1]);
  RecordProperty("killed_during_a_save", leftTemporary);

  // A run of both contents to its end leaves the file and nothing else.
  TSaver last(kind.Kind, file, 2);
  ASSERT_TRUE(last.FirstSaveDone());
  const int status = last.Wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string why;
  EXPECT_TRUE(kind.Read(file, why)) << why;
  EXPECT_TRUE(Others(file).empty()) << Joined(Others(file));
}

// Every line of a log, the byte-order mark aside, is a whole entry: its stamp and the text of one entry.
class KillDuringLogAppend : public testing::TestWithParam<std::string> {};

TEST_P(KillDuringLogAppend, TheNextOpenLeavesEveryLineWhole) {
  const TAppendedLog& log = *FindAppendedLog(GetParam());
  TTempDir dir;
  int reopenedTheKilledFile = 0, halfLines = 0;
  std::mt19937 random(static_cast<unsigned>(std::hash<std::string>()(log.Kind)));
  std::uniform_int_distribution<int> delay(0, kLongestDelayUs);
  for (int k = 0; k < kKills; ++k) {
    const fs::path folder = dir.path / ("run" + std::to_string(k));
    fs::create_directories(folder);
    {
      TSaver saver(log.Kind, folder, 0);
      ASSERT_GT(saver.Pid, 0);
      ASSERT_TRUE(saver.FirstSaveDone()) << "kill " << k << ": the helper ended before its first entry";
      std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
      saver.Kill();
    }
    std::vector<fs::path> killed;
    for (const auto& e : fs::directory_iterator(folder)) {
      killed.push_back(e.path());
      const std::string left = ReadFileText(e.path());
      halfLines += !left.empty() && left.back() != '\n';
    }
    const fs::path file = log.Reopen(folder);
    // The communication log's name carries the minute: when it turned meanwhile, the next run writes a new file
    // and the killed one is not opened again.
    if (std::find(killed.begin(), killed.end(), file) == killed.end()) continue;
    ++reopenedTheKilledFile;
    std::string text = ReadFileText(file);
    ASSERT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u) << "after kill " << k;
    text.erase(0, 3);
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n') << "after kill " << k;
    size_t start = 0, line = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++line) {
      const std::string body = text.substr(start, end - start);
      ASSERT_GT(body.size(), log.StampLength) << "after kill " << k << ", line " << line;
      const std::string entry = body.substr(log.StampLength);
      if (entry == "reopened") {
        EXPECT_EQ(end + 1, text.size()) << "after kill " << k << ": the marker is the last line";
        continue;
      }
      const long n = entry.size() > 6 ? std::atol(entry.c_str() + 6) : -1;
      ASSERT_EQ(entry, AppendedLogEntry(n))
          << "after kill " << k << ", line " << line << " is not whole: " << body.substr(0, 80) << "...";
    }
  }
  // How often the kill left half a line, for the record (the machine's timing decides).
  RecordProperty("left_half_a_line", halfLines);
  RecordProperty("reopened_the_killed_file", reopenedTheKilledFile);
  EXPECT_GT(reopenedTheKilledFile, kKills / 2);
}

INSTANTIATE_TEST_SUITE_P(EveryLog, KillDuringLogAppend, testing::Values("UpdateLog", "CommunicationLog"),
                         [](const testing::TestParamInfo<std::string>& kind) { return kind.param; });

std::vector<std::string> Kinds() {
  std::vector<std::string> kinds;
  for (const TSavedFile& f : SavedFiles()) kinds.push_back(f.Kind);
  return kinds;
}

INSTANTIATE_TEST_SUITE_P(EveryFile, KillDuringSave, testing::ValuesIn(Kinds()),
                         [](const testing::TestParamInfo<std::string>& kind) { return kind.param; });

}  // namespace
