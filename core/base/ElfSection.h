// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads one named section of an ELF file (our own program files, resource library and downloaded installers).
// Only the headers and the section are read; every offset and size is checked against the file's length.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Largest section we accept; version texts are tiny and the resource library a few MiB.
inline constexpr uint64_t kMaxElfSectionSize = 64ull << 20;

// The bytes of the section, or nothing when the file is not ELF, has no such section or is malformed.
// `error` (optional) receives the reason.
std::optional<std::string> ReadElfSection(const std::string& path, std::string_view name, std::string* error = nullptr);
// The same over the file's bytes held in memory.
std::optional<std::string> ElfSectionFromBuffer(const std::string& bytes, std::string_view name,
                                                std::string* error = nullptr);
