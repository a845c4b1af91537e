// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Builds a ZIP archive in memory around fuzzed members, so that archive checks (CRCs, sizes, directory) pass
// and the member parsers behind them are reached. Members are split from the input at NUL bytes; each part
// after the first is "name\ncontents".
#include <zip.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using TFuzzMembers = std::vector<std::pair<std::string, std::string>>;

// The first part is the member firstName; at most maxMembers members.
inline TFuzzMembers SplitMembers(const std::string& payload, const std::string& firstName, size_t maxMembers = 8) {
  TFuzzMembers members;
  size_t at = 0;
  while (members.size() < maxMembers) {
    const size_t end = std::min(payload.find('\0', at), payload.size());
    const std::string part = payload.substr(at, end - at);
    if (members.empty()) {
      members.emplace_back(firstName, part);
    } else {
      const size_t newline = part.find('\n');
      if (newline == std::string::npos) break;
      members.emplace_back(part.substr(0, newline), part.substr(newline + 1));
    }
    if (end == payload.size()) break;
    at = end + 1;
  }
  return members;
}

// The archive's bytes, or "" when libzip refuses a member (an empty or repeated name). Members are deflated or
// stored, and encrypted with password when it is not empty.
inline std::string BuildZip(const TFuzzMembers& members, bool deflate, const std::string& password) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &ze);
  zip_error_fini(&ze);
  if (!buffer) return {};
  zip_source_keep(buffer);
  zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, nullptr);
  if (!zip) {
    zip_source_free(buffer);
    return {};
  }
  bool ok = true;
  for (const auto& [name, data] : members) {
    zip_source_t* s = zip_source_buffer(zip, data.data(), data.size(), 0);
    const zip_int64_t index = s ? zip_file_add(zip, name.c_str(), s, ZIP_FL_ENC_RAW) : -1;
    if (index < 0) {
      if (s) zip_source_free(s);
      ok = false;
      break;
    }
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 1);
    if (!password.empty())
      zip_file_set_encryption(zip, static_cast<zip_uint64_t>(index), ZIP_EM_TRAD_PKWARE, password.c_str());
  }
  std::string out;
  if (!ok || zip_close(zip) != 0) {
    zip_discard(zip);
  } else if (zip_source_open(buffer) == 0) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(buffer, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
      out.resize(st.size);
      if (zip_source_read(buffer, out.data(), st.size) != static_cast<zip_int64_t>(st.size)) out.clear();
    }
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  return out;
}
