// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/SimJson.h"

#include <fstream>
#include <stdexcept>

namespace sim {

// The size is checked before any parsing, so an oversized text is never parsed at all; library
// errors are rethrown as std::runtime_error with their message, so callers catch a single type.
Json ParseJson(const char* data, size_t length) {
  if (length > kMaxJsonBytes) throw std::runtime_error("JSON text larger than 1 MiB");
  // depth: the containers around the one that starts; other events report other depths.
  auto limitDepth = [](int depth, Json::parse_event_t event, Json&) {
    // A top-level container starts at depth 0, so 64 nested levels pass and the 65th opener,
    // seeing depth 64, throws.
    const bool starts = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (starts && depth >= kMaxJsonDepth) throw std::runtime_error("JSON nested deeper than 64 levels");
    // Returning true keeps every element; the callback only limits depth and discards nothing.
    return true;
  };
  try {
    return Json::parse(data, data + length, limitDepth);
  } catch (const Json::exception& e) {
    throw std::runtime_error(e.what());
  }
}

Json LoadJsonFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  // One byte more than the limit is read, so a file that is too large gives kMaxJsonBytes + 1
  // bytes, which ParseJson rejects, and the rest of the file is never read.
  std::string text(kMaxJsonBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A short file sets failbit at its end, but gcount still tells how many bytes arrived.
  text.resize(static_cast<size_t>(in.gcount()));
  try {
    return ParseJson(text.data(), text.size());
  } catch (const std::exception& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

long long JsonInt(const Json& value, const char* what, long long min, long long max) {
  long long n = 0;
  if (value.is_number_integer()) {
    n = value.get<long long>();
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    size_t used = 0;
    try {
      // Base 0 takes the prefix into account: "0x7000" is hexadecimal, "4660" decimal and "010"
      // octal (8).
      n = std::stoll(text, &used, 0);
    } catch (const std::exception&) {
      // No digits or a value beyond long long both fall through as "not a number".
      used = 0;
    }
    // Trailing characters such as "12abc" leave used short of the length and are rejected.
    if (used == 0 || used != text.size()) throw std::runtime_error(std::string(what) + ": not a number: " + text);
  } else {
    throw std::runtime_error(std::string(what) + ": a number is expected");
  }
  if (n < min || n > max)
    throw std::runtime_error(std::string(what) + ": " + std::to_string(n) + " is outside " + std::to_string(min) +
                             ".." + std::to_string(max));
  return n;
}

long long JsonInt(const Json& object, const char* key, long long def, long long min, long long max) {
  auto it = object.find(key);
  // An absent member gives the default without checking it against the range.
  return it == object.end() ? def : JsonInt(*it, key, min, max);
}

double JsonReal(const Json& object, const char* key, double def) {
  auto it = object.find(key);
  if (it == object.end()) return def;
  // Integers pass is_number too, so 5 is returned as 5.0.
  if (!it->is_number()) throw std::runtime_error(std::string(key) + ": a number is expected");
  return it->get<double>();
}

bool JsonBool(const Json& object, const char* key, bool def) {
  auto it = object.find(key);
  if (it == object.end()) return def;
  if (!it->is_boolean()) throw std::runtime_error(std::string(key) + ": true or false is expected");
  return it->get<bool>();
}

std::string JsonText(const Json& object, const char* key, const std::string& def) {
  auto it = object.find(key);
  if (it == object.end()) return def;
  if (!it->is_string()) throw std::runtime_error(std::string(key) + ": a text is expected");
  return it->get<std::string>();
}

}  // namespace sim
