#pragma once
// Builds small ZIP archives for tests with Info-ZIP's zip (an outside writer, so our reader is checked against a
// real peer), including traditionally encrypted entries.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct TZipFixtureEntry {
  std::string Name;
  std::string Data;
  std::string Password;  // empty: stored without encryption
};

inline bool RunProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool MakeZip(const std::string& path, const std::vector<TZipFixtureEntry>& entries) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove(path, ec);
  const fs::path staging = fs::path(path).parent_path() / (fs::path(path).filename().string() + ".staging");
  bool ok = true;
  for (const auto& e : entries) {
    fs::remove_all(staging, ec);
    fs::create_directories(staging);
    std::ofstream(staging / e.Name, std::ios::binary) << e.Data;
    std::vector<std::string> args = {"zip", "-q", "-j", "-X"};
    if (!e.Password.empty()) args.insert(args.end(), {"-P", e.Password});
    args.push_back(fs::absolute(path).string());
    args.push_back((staging / e.Name).string());
    ok = ok && RunProgram(args);
  }
  fs::remove_all(staging, ec);
  return ok;
}
