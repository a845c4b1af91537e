// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every kind of file the program writes, as the kill-during-save test meets them: how the program saves one (through
// its own routine) and how it reads one back. The helper program save_loop saves a kind over and over, alternating two
// contents; the test kills it and reads what is left.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct TSavedFile {
  std::string Kind;      // the test's name for it
  std::string FileName;  // saved into a folder of its own
  // One save, round n of a run: the rounds go through the two contents in turn. False when the save failed.
  std::function<bool(const std::filesystem::path& file, int round)> Save;
  // Which content the file holds (0 or 1), read as the program reads it; nullopt with the reason when it does not
  // read back or is neither content whole.
  std::function<std::optional<int>(const std::filesystem::path& file, std::string& why)> Read;
  // The same content always gives the same bytes: the test also compares the file with a save of its own.
  bool SameBytes = true;
};

// The table; a new kind of file is one more entry in SavedFiles.cpp.
const std::vector<TSavedFile>& SavedFiles();
const TSavedFile* FindSavedFile(const std::string& kind);

// Append-only logs, which grow instead of being replaced: save_loop appends entries to one in a folder until it is
// killed; the next open of the log (an entry appended by the test) must leave every line of it whole.
struct TAppendedLog {
  std::string Kind;
  // Appends entry n (entries alternate in length, several of them longer than a write buffer) to the log in folder.
  std::function<void(const std::filesystem::path& folder, long n)> Append;
  // Opens the log in folder again, as the next run would, and appends the marker entry "reopened"; the file it
  // appended to.
  std::function<std::filesystem::path(const std::filesystem::path& folder)> Reopen;
  size_t StampLength;  // the time stamp before each entry's text
};

// The text of entry n, as Append writes it.
std::string AppendedLogEntry(long n);
const std::vector<TAppendedLog>& AppendedLogs();
const TAppendedLog* FindAppendedLog(const std::string& kind);
