// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small single-purpose helpers shared by the program and the update library.
#include <istream>
#include <string>
#include <string_view>

#include "core/platform/SystemError.h"  // LastErrorText, used with these helpers everywhere

// MD5 digest as 32 lowercase hexadecimal digits; empty when anything fails.
std::string Md5Hex(std::istream& stream);      // from the current position to the end
std::string Md5Hex(std::string_view bytes);     // over the bytes of a text
std::string Md5HexFile(const std::string& path);

// Each line feed becomes " | "; carriage returns are dropped (one-line log entries).
std::string FlattenLines(std::string_view text);


struct THostPort {
  std::string Host;
  int Port = 0;
  bool Valid = false;
};
// "host" or "host:port"; the port defaults when missing or not a number; valid when host is not empty and 0 < port < 65536.
THostPort ParseHostPort(std::string_view text, int defaultPort);

std::string Trim(std::string_view text);
std::string ToLowerAscii(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
// Orders texts ignoring ASCII case, consistently with EqualsNoCase (a map key comparison).
struct TLessNoCase {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or code points above U+10FFFF.
bool IsValidUtf8(std::string_view text);
// Whole-text decimal number; nothing on any other text.
bool ParseInt(std::string_view text, long long& value);
// Whole-text hexadecimal digits (no prefix, surrounding blanks allowed), at most maxDigits of them.
bool ParseHex(std::string_view text, unsigned long long& value, size_t maxDigits = 16);
// Decimal, or hexadecimal behind "0x".
bool ParseNumber(std::string_view text, long long& value);
