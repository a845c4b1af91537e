// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/update/UpdateProtocol.h"

#include <cstdint>
#include <cstdio>

#include "core/base/MiscRout.h"
#include "core/update/UpdateClient.h"

std::string BuildSoftwareCheckRequest(const std::string& publisherName, const std::string& productName,
                                      const std::string& latestVersion, int32_t revision, uint32_t channels) {
  nlohmann::ordered_json request;
  request["publisherName"] = publisherName;
  request["productName"] = productName;
  request["latestVersion"] = latestVersion;
  request["revision"] = std::to_string(revision);
  // Channel bit 0 adds "preRelease" and bit 1 adds "internal"; a member is left out entirely when
  // its bit is clear.
  if (channels & 1) request["preRelease"] = true;
  if (channels & 2) request["internal"] = true;
  // ordered_json keeps the members in insertion order. The replace handler puts U+FFFD in place of
  // invalid UTF-8 instead of throwing.
  return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string BuildPackageCheckRequest(const std::string& brand, const std::vector<uint16_t>& objCodes) {
  nlohmann::ordered_json request;
  request["brand"] = brand;
  request["products"] = nlohmann::json::array();
  for (uint16_t code : objCodes) {
    char text[8];
    // Each code becomes four upper-case hex digits, so 42 becomes "002A".
    std::snprintf(text, sizeof text, "%04X", code);
    request["products"].push_back(text);
  }
  return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {
struct TTooDeep {};
}  // namespace

std::optional<nlohmann::json> ParseServiceJson(const std::string& text) {
  // An answer over the cap is refused before parsing, matching the limit that PostWithAttempts
  // places on the body.
  if (text.size() > kMaxAnswerSize) return std::nullopt;
  try {
    // depth: the containers around the one that starts; other events report other depths.
    auto limit = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
      const bool starts = event == nlohmann::json::parse_event_t::object_start ||
                          event == nlohmann::json::parse_event_t::array_start;
      // Throwing a private type lets the depth refusal be caught apart from parse errors; both end
      // in nullopt.
      if (starts && depth >= kMaxJsonDepth) throw TTooDeep{};
      return true;
    };
    return nlohmann::json::parse(text, limit);
  } catch (const TTooDeep&) {
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> MemberText(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  // A numeric member is taken as its JSON text, so 1234 gives "1234"; booleans, null, arrays and
  // objects give nullopt.
  if (it->is_number()) return it->dump();
  return std::nullopt;
}

std::optional<uint32_t> ParsePackedVersion(const std::string& text) {
  unsigned major = 0, minor = 0, patch = 0;
  if (std::sscanf(text.c_str(), "%u.%u.%u", &major, &minor, &patch) != 3) return std::nullopt;
  // Packs the three parts into one number, one byte each for minor and patch, so "2.5.1" gives
  // 0x020501.
  return (major << 16) | (minor << 8) | patch;
}

std::optional<TSoftwareOffer> ParseSoftwareCheckAnswer(const std::string& text) {
  const auto json = ParseServiceJson(text);
  if (!json || !json->is_object()) return std::nullopt;
  const auto version = MemberText(*json, "availableVersion"), name = MemberText(*json, "filename"),
             hash = MemberText(*json, "hash"), size = MemberText(*json, "filesize");
  if (!version || !name || !hash || !size) return std::nullopt;
  TSoftwareOffer offer;
  offer.AvailableVersion = *version;
  offer.Revision = MemberText(*json, "revision").value_or("");
  offer.FileName = *name;
  offer.Hash = ToLowerAscii(*hash);
  long long n = 0;
  // The hash must be 32 characters after lower-casing, the length of an MD5 hex string. The file
  // size may come as a string or a number and must fit in int32_t.
  if (offer.Hash.size() != 32 || !ParseInt(Trim(*size), n) || n < INT32_MIN || n > INT32_MAX) return std::nullopt;
  offer.FileSize = n;
  offer.ReleaseNotes = MemberText(*json, "releaseNotes").value_or("");
  return offer;
}
