// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading the simulator's JSON files (scenarios, profiles): limits and small typed accessors.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace sim {

using Json = nlohmann::json;

inline constexpr size_t kMaxJsonBytes = 1024 * 1024;
inline constexpr int kMaxJsonDepth = 64;

// Parses a JSON text of the given length; throws std::runtime_error past the limits or on a syntax error.
Json ParseJson(const char* data, size_t length);
// Reads a whole file (at most kMaxJsonBytes) and parses it; the message names the file on failure.
Json LoadJsonFile(const std::string& path);

// A number given as a JSON number or as text ("0x7000", "4660"); throws when neither or out of [min, max].
long long JsonInt(const Json& value, const char* what, long long min, long long max);
// The same for an optional member; the default when it is absent.
long long JsonInt(const Json& object, const char* key, long long def, long long min, long long max);
double JsonReal(const Json& object, const char* key, double def);
bool JsonBool(const Json& object, const char* key, bool def);
std::string JsonText(const Json& object, const char* key, const std::string& def);

}  // namespace sim
