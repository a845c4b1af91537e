// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A minimal little-endian ELF file (32- or 64-bit) holding one named section with the given contents: header,
// name table, the section's bytes, then the section header table (null entry, ".shstrtab", the section).
#include <cstdint>
#include <string>

inline std::string MakeElfWithSection(const std::string& name, const std::string& contents, bool is64 = true) {
  auto put = [](std::string& out, size_t at, uint64_t v, int bytes) {
    if (out.size() < at + bytes) out.resize(at + bytes, '\0');
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const size_t header = is64 ? 64 : 52, entry = is64 ? 64 : 40;
  const std::string names = std::string(1, '\0') + ".shstrtab" + '\0' + name + '\0';
  std::string out(header, '\0');
  out.replace(0, 4, "\x7f" "ELF");
  out[4] = is64 ? 2 : 1;  // class
  out[5] = 1;             // little-endian
  out[6] = 1;             // version
  const size_t namesAt = out.size();
  out += names;
  const size_t dataAt = out.size();
  out += contents;
  const size_t tableAt = out.size();
  put(out, is64 ? 0x28 : 0x20, tableAt, is64 ? 8 : 4);                   // e_shoff
  put(out, is64 ? 0x3A : 0x2E, entry, 2);                               // e_shentsize
  put(out, is64 ? 0x3C : 0x30, 3, 2);                                   // e_shnum
  put(out, is64 ? 0x3E : 0x32, 1, 2);                                   // e_shstrndx
  out.resize(tableAt + 3 * entry, '\0');
  auto section = [&](size_t index, uint32_t nameAt, uint32_t type, uint64_t offset, uint64_t size) {
    const size_t at = tableAt + index * entry;
    put(out, at, nameAt, 4);
    put(out, at + 4, type, 4);
    put(out, at + (is64 ? 0x18 : 0x10), offset, is64 ? 8 : 4);
    put(out, at + (is64 ? 0x20 : 0x14), size, is64 ? 8 : 4);
  };
  section(1, 1, 3 /* SHT_STRTAB */, namesAt, names.size());
  section(2, 11, 1 /* SHT_PROGBITS */, dataAt, contents.size());
  return out;
}
