// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/SwVersion.h"

#include <regex>

#include "core/base/FmtException.h"
#include "core/base/MiscRout.h"
#include "core/base/VersionInfo.h"

// Builds a version from a version string and a revision string. Parse packs major, minor, patch
// and pre-release into one byte each of Version, then sets Revision, then calls ComputeKey. All
// three comparison operators compare only CompareKey, so anything that changes Version or Revision
// must be followed by ComputeKey. Text is kept as given and plays no part in ordering.
TSwVersion::TSwVersion(std::string text, const std::string& versionString, const std::string& revisionString)
    : Text(std::move(text)) {
  Parse(versionString, revisionString);
}

TSwVersion::TSwVersion(const std::string& programFilePath)
    : Text(GetVersionInfoString(programFilePath, "FixedProductVersion", 1)) {
  Parse(GetVersionInfoString(programFilePath, "FixedProductVersion", 2),
        GetVersionInfoString(programFilePath, "ProductRevision", 0));
}

void TSwVersion::Parse(const std::string& versionString, const std::string& revisionString) {
  // The dotted form must fill the whole string. The compact form only has to end it, so "1050203"
  // backtracks to 1, 05, 02, 03.
  static const std::regex dotted(R"(^(\d{1,2})\.(\d{1,2})\.(\d{1,2})(?:\.(\d{1,2}))?$)");
  static const std::regex compact(R"((\d{1,2})(\d\d)(\d\d)(\d\d)?$)");
  Version = 0;
  std::smatch m;
  if (std::regex_search(versionString, m, dotted) || std::regex_search(versionString, m, compact)) {
    for (int g = 1; g <= 4; ++g) {
      if (!m[g].matched) continue;
      long long v = 0;
      if (!ParseInt(m[g].str(), v)) v = 0;
      Version |= static_cast<uint32_t>(v & 0xFF) << (8 * (4 - g));
    }
  }
  long long r = 0;
  // An unparsable revision counts as 0.
  Revision = ParseInt(revisionString, r) ? static_cast<int32_t>(r) : 0;
  ComputeKey();
}

void TSwVersion::ComputeKey() {
  // Pre-release 0 (a final release) wraps to 0xFF, and pre-release n becomes n - 1, so 1.05.02
  // sorts after 1.05.02-PR3.
  const uint32_t pre = (PreRelease() - 1) & 0xFF;
  const uint32_t high = (Version & 0xFFFFFF00u) | pre;
  // Revision fills the low 32 bits, so it only breaks ties between equal versions.
  CompareKey = (static_cast<uint64_t>(high) << 32) | static_cast<uint32_t>(Revision);
}

std::string TSwVersion::VersionText() const {
  return Format("%u.%02u.%02u.%02u-%d", Major(), Minor(), Patch(), PreRelease(), Revision);
}

std::string TSwVersion::DisplayText(bool compact) const {
  std::string s = Format("%u.%02u.%02u", Major(), Minor(), Patch());
  if (PreRelease() != 0) s += Format(compact ? "-PR%u" : " Pre-release %u", PreRelease());
  return s;
}
