// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Version information of a program or library file, kept in its ELF section ".vekversion" as key=value lines.
#include <string>

inline constexpr const char* kVersionSectionName = ".vekversion";

// "FixedFileVersion" / "FixedProductVersion" (case ignored) are formatted by form:
// 0 "%u.%02u.%02u" (+ " Pre-release %u" when the fourth number is not 0), 1 "%u.%02u.%02u.%02u", 2 "%02u%02u%02u%02u".
// Any other key is returned as stored. Empty when the file has no version section or no such value.
std::string GetVersionInfoString(const std::string& filePath, const std::string& key, int form);
// The same over section text already read.
std::string VersionInfoFromText(const std::string& sectionText, const std::string& key, int form);
