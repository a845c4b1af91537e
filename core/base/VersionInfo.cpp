// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/VersionInfo.h"

#include <sstream>

#include "core/base/ElfSection.h"
#include "core/base/FmtException.h"
#include "core/base/MiscRout.h"

std::string VersionInfoFromText(const std::string& sectionText, const std::string& key, int form) {
  std::istringstream in(sectionText);
  std::string line, value;
  bool found = false;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (EqualsNoCase(Trim(line.substr(0, eq)), key)) {
      value = line.substr(eq + 1);
      // Strips a trailing CR so that a section written with CRLF line ends gives the same value as
      // one with LF.
      if (!value.empty() && value.back() == '\r') value.pop_back();
      found = true;
      break;
    }
  }
  if (!found) return {};
  // Any other key is returned as stored after the first '=', without trimming. Only the two
  // fixed-version keys go on to be split into numbers.
  if (!EqualsNoCase(key, "FixedFileVersion") && !EqualsNoCase(key, "FixedProductVersion")) return value;

  unsigned n[4] = {0, 0, 0, 0};
  std::istringstream parts(value);
  std::string part;
  for (int i = 0; i < 4 && std::getline(parts, part, '.'); ++i) {
    long long v = 0;
    if (ParseInt(part, v)) n[i] = static_cast<unsigned>(v & 0xFFFF);
  }
  switch (form) {
    case 0: {
      std::string s = Format("%u.%02u.%02u", n[0], n[1], n[2]);
      if (n[3] != 0) s += Format(" Pre-release %u", n[3]);
      return s;
    }
    case 1: return Format("%u.%02u.%02u.%02u", n[0], n[1], n[2], n[3]);
    // Every form other than 0 or 1 takes the packed digits.
    default: return Format("%02u%02u%02u%02u", n[0], n[1], n[2], n[3]);
  }
}

std::string GetVersionInfoString(const std::string& filePath, const std::string& key, int form) {
  // An unreadable or absent section gives an empty string, the same as a missing key.
  auto section = ReadElfSection(filePath, kVersionSectionName);
  if (!section) return {};
  return VersionInfoFromText(*section, key, form);
}
