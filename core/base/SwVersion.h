// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A software version: major.minor.patch, pre-release number and build revision, with its ordering key.
#include <cstdint>
#include <string>

class TSwVersion {
public:
  TSwVersion() = default;
  TSwVersion(std::string text, const std::string& versionString, const std::string& revisionString);
  // From the version section of a program file: product version in its long and compact forms, "ProductRevision".
  explicit TSwVersion(const std::string& programFilePath);

  void Parse(const std::string& versionString, const std::string& revisionString);

  unsigned Major() const { return (Version >> 24) & 0xFF; }
  unsigned Minor() const { return (Version >> 16) & 0xFF; }
  unsigned Patch() const { return (Version >> 8) & 0xFF; }
  unsigned PreRelease() const { return Version & 0xFF; }

  std::string VersionText() const;               // "1.05.02.03-1234"
  std::string DisplayText(bool compact) const;   // "1.05.02-PR3" or "1.05.02 Pre-release 3"

  bool operator<=(const TSwVersion& o) const { return CompareKey <= o.CompareKey; }
  bool operator>(const TSwVersion& o) const { return CompareKey > o.CompareKey; }
  bool operator<(const TSwVersion& o) const { return CompareKey < o.CompareKey; }

  uint32_t Version = 0;
  int32_t Revision = 0;
  std::string Text;
  uint64_t CompareKey = 0;

private:
  void ComputeKey();
};
