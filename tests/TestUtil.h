// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers shared by the tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// A fresh folder per test, removed afterwards.
struct TTempDir {
  std::filesystem::path path;
  TTempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The folder name holds the process id and the test's suite and name, so runs at the same time
    // do not share folders; "x" is used when no test is running.
    path = std::filesystem::temp_directory_path() /
           ("vek-" + std::to_string(::getpid()) + "-" + (info ? std::string(info->test_suite_name()) + "-" + info->name()
                                                            : std::string("x")));
    // Removes what is left from an earlier run with the same name before the test starts.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TTempDir() {
    std::error_code ec;
    // The error-code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

inline std::string ReadFileText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFileText(const std::filesystem::path& p, const std::string& text) {
  // Missing parent folders are made first, so a nested path can be written in one call.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
