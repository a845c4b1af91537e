// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Builds small ZIP archives for tests with Info-ZIP's zip (an outside writer, so our reader is checked against a
// real peer), including traditionally encrypted entries.
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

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

// Writes a ZIP of stored entries byte by byte, for names no file system holds (Info-ZIP takes names from files).
inline bool MakeStoredZip(const std::string& path, const std::vector<TZipFixtureEntry>& entries) {
  std::string out, directory;
  auto put = [](std::string& to, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) to.push_back(static_cast<char>(value >> (8 * i)));
  };
  for (const auto& e : entries) {
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(e.Data.data()), static_cast<uInt>(e.Data.size())));
    const uint32_t offset = static_cast<uint32_t>(out.size());
    auto common = [&](std::string& to) {
      put(to, 20, 2);  // version needed
      put(to, 0, 2);   // flags
      put(to, 0, 2);   // stored
      put(to, 0, 4);   // time and date
      put(to, crc, 4);
      put(to, static_cast<uint32_t>(e.Data.size()), 4);
      put(to, static_cast<uint32_t>(e.Data.size()), 4);
      put(to, static_cast<uint32_t>(e.Name.size()), 2);
      put(to, 0, 2);  // extra field
    };
    put(out, 0x04034b50, 4);
    common(out);
    out += e.Name + e.Data;
    put(directory, 0x02014b50, 4);
    put(directory, 20, 2);  // made by
    common(directory);
    put(directory, 0, 2);  // comment
    put(directory, 0, 2);  // disk
    put(directory, 0, 2);  // internal attributes
    put(directory, 0, 4);  // external attributes
    put(directory, offset, 4);
    directory += e.Name;
  }
  const uint32_t directoryOffset = static_cast<uint32_t>(out.size());
  out += directory;
  put(out, 0x06054b50, 4);
  put(out, 0, 4);  // disk numbers
  put(out, static_cast<uint32_t>(entries.size()), 2);
  put(out, static_cast<uint32_t>(entries.size()), 2);
  put(out, static_cast<uint32_t>(directory.size()), 4);
  put(out, directoryOffset, 4);
  put(out, 0, 2);  // comment
  std::ofstream file(path, std::ios::binary);
  file << out;
  return static_cast<bool>(file.flush());
}
