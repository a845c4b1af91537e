// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/ResourceLibrary.h"

#include <cstring>

#include "core/base/ElfSection.h"

namespace {

// Builds and reads a resource section: an 8-byte magic, a u32 count, a 16-byte index entry per
// resource, then the resource bytes, all little-endian. PackResources lays out the index with
// running offsets measured from the section start, and Parse checks every entry against the
// section length before copying its bytes into Items, keyed by (kind, id). Open reads the named
// section from a file and hands it to Parse. Each failure leaves Items empty. The UTF-16LE
// converters turn string resources into UTF-8 and back, using U+FFFD for malformed input.
constexpr char kMagic[8] = {'V', 'E', 'K', 'R', 'E', 'S', '0', '1'};

// Writes v least significant byte first: 0x01020304 becomes the bytes 04 03 02 01.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads the four bytes at `at` as little-endian, starting from the highest byte; the caller must
// ensure that at + 4 does not exceed s.size().
uint32_t GetU32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Picks 1 to 4 bytes by the size of cp; for example 0xE9 gives 0xC3 0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string PackResources(const std::vector<TResourceEntry>& entries) {
  std::string out(kMagic, sizeof kMagic);
  PutU32(out, static_cast<uint32_t>(entries.size()));
  // The first data byte follows the magic, the count and 16 index bytes per entry, so with two
  // entries the data starts at 44.
  uint32_t offset = static_cast<uint32_t>(sizeof kMagic + 4 + 16 * entries.size());
  for (const auto& e : entries) {
    PutU32(out, e.Id);
    PutU32(out, e.Kind);
    PutU32(out, offset);
    PutU32(out, static_cast<uint32_t>(e.Data.size()));
    offset += static_cast<uint32_t>(e.Data.size());
  }
  // Data is appended in entry order, which matches the running offsets written into the index
  // above.
  for (const auto& e : entries) out += e.Data;
  return out;
}

bool TResourceLibrary::Open(const std::string& path, std::string* error) {
  // Cleared first so that a failed read leaves the library empty.
  Items.clear();
  auto section = ReadElfSection(path, kResourceSectionName, error);
  if (!section) return false;
  return Parse(*section, error);
}

bool TResourceLibrary::Parse(const std::string& s, std::string* error) {
  Items.clear();
  // Each failure also clears Items, so a partly parsed index never stays visible.
  auto fail = [&](const char* why) {
    if (error) *error = why;
    Items.clear();
    return false;
  };
  if (s.size() < sizeof kMagic + 4 || std::memcmp(s.data(), kMagic, sizeof kMagic) != 0) return fail("bad resource header");
  const uint32_t count = GetU32(s, sizeof kMagic);
  // The count is capped before the multiply, and 16ull keeps the index size from wrapping; 12 is
  // the magic plus the count field.
  if (count > kMaxResourceCount || 12 + 16ull * count > s.size()) return fail("bad resource count");
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = 12 + 16ull * i;
    const uint32_t id = GetU32(s, at), kind = GetU32(s, at + 4), offset = GetU32(s, at + 8), size = GetU32(s, at + 12);
    // Written as size > s.size() - offset so that offset + size cannot overflow; the first test
    // guarantees that the subtraction is non-negative.
    if (offset > s.size() || size > s.size() - offset) return fail("resource outside the section");
    // A later entry with the same (kind, id) replaces an earlier one.
    Items[{kind, id}] = s.substr(offset, size);
  }
  return true;
}

std::optional<std::string> TResourceLibrary::Get(uint32_t id, uint32_t kind) const {
  // Keys are stored as (kind, id), the reverse of the argument order.
  auto it = Items.find({kind, id});
  if (it == Items.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> TResourceLibrary::GetString(uint32_t id) const { return Get(id, kResourceString); }
std::optional<std::string> TResourceLibrary::GetRawData(uint32_t id) const { return Get(id, kResourceRawData); }

std::string Utf16LeToUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() / 2);
  // An odd trailing byte is ignored, and a zero unit ends the text early.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t u = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (u == 0) break;
    // A high surrogate followed by a low one combines, so D83D DE00 gives 0x1F600. A high
    // surrogate followed by anything else gives U+FFFD, and the next unit is then decoded on its
    // own.
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
      uint32_t lo = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
      if (lo >= 0xDC00 && lo < 0xE000) {
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      } else {
        u = 0xFFFD;
      }
    } else if (u >= 0xD800 && u < 0xE000) {
      u = 0xFFFD;
    }
    AppendUtf8(out, u);
  }
  return out;
}

std::string Utf8ToUtf16Le(const std::string& text) {
  std::string out;
  auto put = [&](uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp;
    int len;
    // The lead byte fixes the length and supplies the payload bits. A stray continuation byte or
    // an invalid lead byte becomes U+FFFD and consumes one byte.
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c >> 5) == 6) { cp = c & 0x1F; len = 2; }
    else if ((c >> 4) == 14) { cp = c & 0x0F; len = 3; }
    else if ((c >> 3) == 30) { cp = c & 0x07; len = 4; }
    else { cp = 0xFFFD; len = 1; }
    // A sequence cut off by the end of the text gives one U+FFFD, and decoding resumes at the next
    // byte.
    if (i + len > text.size()) { cp = 0xFFFD; len = 1; }
    // Only the low six bits of each following byte are taken.
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    // Code points above U+FFFF become a surrogate pair, so 0x1F600 becomes D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(const std::string& text) {
  const std::string bytes = Utf8ToUtf16Le(text);
  std::u16string out;
  // Reassembles each little-endian byte pair into one code unit; trailing zero units are then
  // dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    out += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
  while (!out.empty() && out.back() == 0) out.pop_back();
  return out;
}
