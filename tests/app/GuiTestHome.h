// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private home for a GUI test process: settings, data and machine-wide folders under a fresh temporary folder,
// and an English locale, so that no test reads or writes the user's own files.
#include <QtGlobal>
#include <filesystem>
#include <string>

#include <unistd.h>

inline std::filesystem::path MakeGuiTestHome(const std::string& prefix) {
  namespace fs = std::filesystem;
  const fs::path home = fs::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  qputenv("HOME", home.string().c_str());
  qputenv("XDG_CONFIG_HOME", (home / "config").string().c_str());
  qputenv("XDG_DATA_HOME", (home / "data").string().c_str());
  qputenv("XDG_CONFIG_DIRS", (home / "etc").string().c_str());
  // The notices and locks of running programs too, so that tests running side by side never meet.
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  qputenv("XDG_RUNTIME_DIR", (home / "run").string().c_str());
  qputenv("LC_ALL", "en_US.UTF-8");
  return home;
}
