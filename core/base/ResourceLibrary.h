// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The product's resource library: a code-free shared object whose section ".vekres" holds numbered resources.
//
// Section layout (little-endian):
//   "VEKRES01"                         8 bytes
//   count                              u32
//   count x { id u32, kind u32, offset u32, size u32 }   offset from the start of the section
//   resource bytes
// Kinds follow the numbering of Windows resource types (RT_STRING, RT_RCDATA): 6 string (UTF-8), 10 raw data.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

inline constexpr const char* kResourceSectionName = ".vekres";
inline constexpr uint32_t kResourceString = 6;
inline constexpr uint32_t kResourceRawData = 10;
inline constexpr uint32_t kMaxResourceCount = 10000;

struct TResourceEntry {
  uint32_t Id = 0;
  uint32_t Kind = 0;
  std::string Data;
};

// Builds the section contents (used by the build's packer and by tests).
std::string PackResources(const std::vector<TResourceEntry>& entries);

class TResourceLibrary {
public:
  // Reads and checks the whole index; false (with a reason) when the file or its section is unusable.
  bool Open(const std::string& path, std::string* error = nullptr);
  // Parses section bytes directly.
  bool Parse(const std::string& section, std::string* error = nullptr);

  std::optional<std::string> GetString(uint32_t id) const;
  std::optional<std::string> GetRawData(uint32_t id) const;

private:
  std::optional<std::string> Get(uint32_t id, uint32_t kind) const;
  std::map<std::pair<uint32_t, uint32_t>, std::string> Items;  // (kind, id) -> bytes
};

// Resource 302 is zero-terminated UTF-16LE; this gives its text as UTF-8 (up to the terminator).
std::string Utf16LeToUtf8(const std::string& bytes);
std::string Utf8ToUtf16Le(const std::string& text);
// The same as UTF-16 code units (the texts of the update library's records and of update notices).
std::u16string Utf8ToUtf16(const std::string& text);
