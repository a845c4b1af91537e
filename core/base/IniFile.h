// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings store: an INI file standing in for one registry key and its subkeys.
// Sections are key paths relative to the key ("Search\Modbus RTU"); values of the key itself come before the first
// section header. Section and value names compare ignoring case, as registry names do. Every value is text;
// a backslash is written as "\\" and a line feed as "\n".
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/MiscRout.h"

inline constexpr size_t kMaxSettingsFileSize = 1u << 20;

class TIniFile {
public:
  // Missing file: an empty store and true. Unreadable or oversized file: false with a reason.
  bool Load(const std::string& path, std::string* error = nullptr);
  void Parse(const std::string& text);
  // Writes atomically, creating the folder; false with a reason on failure (the old file is then untouched).
  bool Save(const std::string& path, std::string* error = nullptr) const;
  std::string Text() const;

  std::optional<std::string> Get(const std::string& section, const std::string& name) const;
  void Set(const std::string& section, const std::string& name, const std::string& value);
  bool HasSection(const std::string& section) const;
  // Removes a section with its values (the key itself, "", stays).
  void EraseSection(const std::string& section);

private:
  struct TValue {
    std::string Name, Value;
  };
  // Values and sections keep the order they were read or added in; the maps find them by name in log time.
  struct TSection {
    std::string Name;
    std::vector<TValue> Values;
    std::map<std::string, size_t, TLessNoCase> Index;
  };
  TSection* Find(const std::string& section);
  const TSection* Find(const std::string& section) const;
  TSection& FindOrAdd(const std::string& section);
  static void SetIn(TSection& section, const std::string& name, const std::string& value);
  std::vector<TSection> Sections{TSection{}};  // first: the key itself
  std::map<std::string, size_t, TLessNoCase> SectionIndex{{"", 0}};
};
