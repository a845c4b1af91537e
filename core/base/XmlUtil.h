// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Loading outside XML documents within the limits every parser here keeps.
#include <pugixml.hpp>
#include <string>

inline constexpr size_t kMaxXmlSize = 16u << 20;
inline constexpr int kMaxXmlDepth = 256;

// False with a reason when the file cannot be read, is too large or too deep, or is not well-formed.
bool LoadXmlFile(const std::string& path, pugi::xml_document& doc, std::string* error = nullptr);
// options: pugixml's parse options (workbook parts keep whitespace-only texts).
bool LoadXmlBuffer(const std::string& data, pugi::xml_document& doc, std::string* error = nullptr,
                   unsigned options = pugi::parse_default);
