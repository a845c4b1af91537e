// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The documents of the update service: check requests and the reading of answers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Software check request, members in the order the service expects.
std::string BuildSoftwareCheckRequest(const std::string& publisherName, const std::string& productName,
                                      const std::string& latestVersion, int32_t revision, uint32_t channels);
// Package check request: each object code as 4 upper-case hexadecimal digits, in the order given.
std::string BuildPackageCheckRequest(const std::string& brand, const std::vector<uint16_t>& objCodes);

// An answer as JSON, refused when larger than kMaxAnswerSize, deeper than kMaxJsonDepth or not JSON.
std::optional<nlohmann::json> ParseServiceJson(const std::string& text);
// A member's value as text: the content of a string or the literal of a number; nothing otherwise or when missing.
std::optional<std::string> MemberText(const nlohmann::json& object, const char* name);
// The offer of a software check answer.
struct TSoftwareOffer {
  std::string AvailableVersion;
  std::string Revision;  // as sent; not numeric means 0
  std::string FileName;
  std::string Hash;  // lower case, 32 characters
  int64_t FileSize = 0;
  std::string ReleaseNotes;  // HTML, may be empty
};
// Nothing when the answer is not an object, a required member is missing, the hash is not 32 characters or the
// file size is not a 32-bit integer.
std::optional<TSoftwareOffer> ParseSoftwareCheckAnswer(const std::string& text);
// "major.minor.patch" packed as major << 16 | minor << 8 | patch; nothing unless three numbers.
std::optional<uint32_t> ParsePackedVersion(const std::string& text);
