// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/MiscRout.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include "core/base/FmtException.h"
#include "core/base/InputRules.h"

// The first vsnprintf works on a copy, because a va_list can be walked only once, and it measures
// the length n. The second call writes n characters, plus its terminating zero in the string's own
// terminator slot, hence size()+1. Empty output and a formatting error both give "".
std::string FormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = FormatV(format, args);
  va_end(args);
  return s;
}

// The message is built once, from the same printf-style format as Format.
FmtException::FmtException(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Message = FormatV(format, args);
  va_end(args);
}

namespace {

// Ctx is declared before Ok, so Ok's initializer can use it. Ok turns false at the first failing
// call and stays false, so Hex then returns "".
struct TMd5 {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  bool Ok = Ctx && EVP_DigestInit_ex(Ctx.get(), EVP_md5(), nullptr) == 1;
  void Update(const void* p, size_t n) { Ok = Ok && EVP_DigestUpdate(Ctx.get(), p, n) == 1; }
  std::string Hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (!Ok || EVP_DigestFinal_ex(Ctx.get(), md, &len) != 1) return {};
    // Each digest byte gives two digits, high half first: byte 0xA5 gives "a5".
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
      out.push_back(digits[md[i] >> 4]);
      out.push_back(digits[md[i] & 15]);
    }
    return out;
  }
};

}  // namespace

// The last read sets failbit but still reports a partial count, which is hashed before the loop
// ends. bad() separates a read error from the end of the stream.
std::string Md5Hex(std::istream& stream) {
  TMd5 md5;
  char buf[65536];
  while (stream) {
    stream.read(buf, sizeof buf);
    md5.Update(buf, static_cast<size_t>(stream.gcount()));
  }
  if (stream.bad()) return {};
  return md5.Hex();
}

std::string Md5Hex(std::string_view bytes) {
  TMd5 md5;
  md5.Update(bytes.data(), bytes.size());
  return md5.Hex();
}

std::string Md5HexFile(const std::string& path) {
  // A read interrupted by a signal is retried, and the descriptor is closed on both the error and
  // the success path.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  TMd5 md5;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return {};
    }
    if (n == 0) break;
    md5.Update(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return md5.Hex();
}

// "a\r\nb" becomes "a | b".
std::string FlattenLines(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') out += " | ";
    else out.push_back(c);
  }
  return out;
}

// The unsigned char cast keeps bytes above 0x7F from reaching isspace as negative values.
std::string Trim(std::string_view t) {
  size_t b = 0, e = t.size();
  while (b < e && std::isspace(static_cast<unsigned char>(t[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(t[e - 1]))) --e;
  return std::string(t.substr(b, e - b));
}

// Only A-Z change, so bytes of UTF-8 sequences pass through unchanged.
std::string ToLowerAscii(std::string_view t) {
  std::string out(t);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Both sides are lowered to ASCII and compared as unsigned bytes, and on a common prefix the
// shorter text comes first, so "ab" sorts before "ABC". Two texts are equivalent exactly when
// EqualsNoCase says they are equal.
bool TLessNoCase::operator()(std::string_view a, std::string_view b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

// The lead byte gives the number of continuation bytes and the smallest code point that length may
// encode. C0 80 decodes to 0, below 0x80, and is rejected as overlong. Lead bytes 0x80-0xBF and
// F8-FF fall to the else branch; F5-F7 pass the pattern but decode above 0x10FFFF.
bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p++;
    if (c < 0x80) continue;
    int more;
    uint32_t cp, min;
    if ((c & 0xE0) == 0xC0) more = 1, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) more = 2, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0) more = 3, cp = c & 0x07, min = 0x10000;
    else return false;
    // This rejects a sequence cut off by the end of the text.
    if (end - p < more) return false;
    for (int k = 0; k < more; ++k, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      cp = cp << 6 | (*p & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  }
  return true;
}

// from_chars accepts no "+", so one is skipped. The whole trimmed text must be consumed, and a
// value out of the long long range fails: " 42 " parses, "42x" does not.
bool ParseInt(std::string_view text, long long& value) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  const char* b = t.data();
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, t.data() + t.size(), value);
  return ec == std::errc() && p == t.data() + t.size();
}

// At most 16 digits fit in 64 bits, so the sum cannot overflow. With maxDigits 2, "FF" passes and
// "1FF" fails.
bool ParseHex(std::string_view text, unsigned long long& value, size_t maxDigits) {
  const std::string t = Trim(text);
  if (t.empty() || t.size() > maxDigits || t.size() > 16) return false;
  value = 0;
  for (char c : t) {
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    value = value * 16 + static_cast<unsigned>(d);
  }
  return true;
}

// The prefix needs at least one digit after it: "0x" alone falls through to ParseInt and fails.
bool ParseNumber(std::string_view text, long long& value) {
  const std::string t = Trim(text);
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    unsigned long long v;
    if (!ParseHex(std::string_view(t).substr(2), v)) return false;
    value = static_cast<long long>(v);
    return true;
  }
  return ParseInt(t, value);
}

// The text splits at its first colon. The port has at most five digits, so stoi cannot overflow,
// and then 0 and 65536 are rejected.
bool IsGatewayAddress(std::string_view text) {
  const std::string all = Trim(text);
  const size_t colon = all.find(':');
  const std::string host = all.substr(0, colon);
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (colon != std::string::npos) {
    const std::string port = all.substr(colon + 1);
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit)) return false;
    const int p = std::stoi(port);
    if (p < 1 || p > 65535) return false;
  }
  if (host.empty() || host.size() > 253) return false;
  std::vector<std::string> labels(1);
  for (char c : host) {
    if (c == '.')
      labels.emplace_back();
    else
      labels.back() += c;
  }
  // Only digits and dots: meant as an IPv4 address, so it must be one.
  if (std::all_of(host.begin(), host.end(), [&](char c) { return isDigit(c) || c == '.'; })) {
    if (labels.size() != 4) return false;
    for (const std::string& l : labels)
      if (l.empty() || l.size() > 3 || std::stoi(l) > 255) return false;
    return true;
  }
  // Each label has 1 to 63 letters, digits or hyphens and does not start or end with a hyphen.
  // "a..b" and a trailing dot give an empty label and fail.
  for (const std::string& l : labels) {
    if (l.empty() || l.size() > 63 || l.front() == '-' || l.back() == '-') return false;
    for (char c : l)
      if (!(isDigit(c) || c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// Characters other than digits compare as raw bytes, case-sensitive. Runs of digits compare by
// value, so "ttyUSB02" and "ttyUSB2" are equivalent, neither less than the other.
bool NaturalLess(std::string_view a, std::string_view b) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      // Compare the runs of digits as numbers: without their leading zeros, the longer is larger.
      size_t ie = i, je = j;
      while (ie < a.size() && isDigit(a[ie])) ++ie;
      while (je < b.size() && isDigit(b[je])) ++je;
      std::string_view x = a.substr(i, ie - i), y = b.substr(j, je - j);
      x.remove_prefix(std::min(x.find_first_not_of('0'), x.size()));
      y.remove_prefix(std::min(y.find_first_not_of('0'), y.size()));
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
    }
  }
  // When one text is used up, the one with less left over comes first: "tty" before "ttyS".
  return a.size() - i < b.size() - j;
}

// The host is trimmed. A port that is not a whole number keeps defaultPort. A number beyond a
// million becomes 0 so the int cast cannot overflow and the result is invalid, like "host:0".
THostPort ParseHostPort(std::string_view text, int defaultPort) {
  THostPort r;
  size_t colon = text.find(':');
  r.Host = Trim(text.substr(0, colon));
  r.Port = defaultPort;
  if (colon != std::string_view::npos) {
    long long p;
    if (ParseInt(text.substr(colon + 1), p)) r.Port = p > 1000000 || p < -1000000 ? 0 : static_cast<int>(p);
  }
  r.Valid = !r.Host.empty() && r.Port > 0 && r.Port < 65536;
  return r;
}

// The sort key is the text before "=". Names without "/" come before those with one, and each
// group is ordered by NaturalLess.
void SortComPorts(std::vector<std::string>& list) {
  std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
    const std::string_view x = std::string_view(a).substr(0, a.find('=')),
                           y = std::string_view(b).substr(0, b.find('='));
    const bool xPath = x.find('/') != std::string_view::npos, yPath = y.find('/') != std::string_view::npos;
    if (xPath != yPath) return yPath;
    return NaturalLess(x, y);
  });
}
