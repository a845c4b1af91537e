// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/ElfSection.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor on every return path of ReadElfSection.
struct TFd {
  int fd = -1;
  ~TFd() { if (fd >= 0) ::close(fd); }
};

bool ReadAt(int fd, uint64_t fileSize, uint64_t offset, void* buf, uint64_t size) {
  // The offset is checked first so that fileSize - offset cannot wrap below zero.
  if (offset > fileSize || size > fileSize - offset) return false;
  auto* p = static_cast<char*>(buf);
  while (size > 0) {
    ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    // A read of 0 bytes, meaning the file ended early, fails instead of looping forever.
    if (n <= 0) return false;
    p += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<uint64_t>(n);
  }
  return true;
}

uint64_t Le(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  // Little-endian, the only byte order FindSection accepts: the bytes 34 12 give 0x1234.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct TSectionHeader {
  uint32_t name = 0;
  uint32_t type = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

bool Fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

// The section lookup over any reader of the file's bytes: readAt(offset, buffer, size) is false unless all
// those bytes lie inside the file.
template <class TReadAt>
std::optional<std::string> FindSection(uint64_t fileSize, TReadAt readAt, std::string_view name, std::string* error) {
  unsigned char ident[64] = {};
  // 52 bytes is the whole 32-bit header and enough to hold the class byte; a 64-bit header is read
  // again below at its full 64 bytes.
  if (!readAt(0, ident, 52) || std::memcmp(ident, "\x7f" "ELF", 4) != 0) {
    Fail(error, "not an ELF file");
    return std::nullopt;
  }
  const bool is64 = ident[4] == 2;
  // ident[4] is the class (1 for 32-bit, 2 for 64-bit) and ident[5] the byte order, where 1 means
  // little-endian.
  if ((ident[4] != 1 && ident[4] != 2) || ident[5] != 1) {
    Fail(error, "unsupported ELF class or byte order");
    return std::nullopt;
  }
  if (is64 && !readAt(0, ident, 64)) {
    Fail(error, "truncated ELF header");
    return std::nullopt;
  }
  const uint64_t shoff = is64 ? Le(ident + 0x28, 8) : Le(ident + 0x20, 4);
  const uint64_t shentsize = is64 ? Le(ident + 0x3A, 2) : Le(ident + 0x2E, 2);
  const uint64_t shnum = is64 ? Le(ident + 0x3C, 2) : Le(ident + 0x30, 2);
  const uint64_t shstrndx = is64 ? Le(ident + 0x3E, 2) : Le(ident + 0x32, 2);
  const uint64_t minEntry = is64 ? 64 : 40;
  // Both factors come from 16-bit fields, so their product cannot overflow; entries shorter than
  // the fields read below are refused.
  if (shnum == 0 || shentsize < minEntry || shstrndx >= shnum || shoff > fileSize ||
      shnum * shentsize > fileSize - shoff) {
    Fail(error, "bad section header table");
    return std::nullopt;
  }

  // Reads only the first minEntry bytes of the entry; larger entries are stepped over by
  // shentsize.
  auto readHeader = [&](uint64_t index, TSectionHeader& h) {
    unsigned char b[64];
    if (!readAt(shoff + index * shentsize, b, minEntry)) return false;
    h.name = static_cast<uint32_t>(Le(b, 4));
    h.type = static_cast<uint32_t>(Le(b + 4, 4));
    h.offset = is64 ? Le(b + 0x18, 8) : Le(b + 0x10, 4);
    h.size = is64 ? Le(b + 0x20, 8) : Le(b + 0x14, 4);
    return true;
  };

  TSectionHeader strtab;
  if (!readHeader(shstrndx, strtab) || strtab.size > kMaxElfSectionSize) {
    Fail(error, "bad section name table");
    return std::nullopt;
  }
  // Sizes are checked against the file before anything is allocated for them.
  auto inFile = [fileSize](const TSectionHeader& h) { return h.offset <= fileSize && h.size <= fileSize - h.offset; };
  // The string is sized only after inFile, and the size was capped above, so a header claiming a
  // huge size allocates nothing.
  std::string names(inFile(strtab) ? strtab.size : 0, '\0');
  if (!inFile(strtab) || !readAt(strtab.offset, names.data(), names.size())) {
    Fail(error, "section name table outside the file");
    return std::nullopt;
  }

  for (uint64_t i = 0; i < shnum; ++i) {
    TSectionHeader h;
    if (!readHeader(i, h)) {
      Fail(error, "section header outside the file");
      return std::nullopt;
    }
    // A name offset past the table skips that section instead of failing the lookup.
    if (h.name >= names.size()) continue;
    const char* n = names.data() + h.name;
    // strnlen stops at the table's end, so a last name without its NUL is not read past; equal
    // length plus equal bytes makes the match exact, so ".text" does not match ".text.rel".
    const size_t maxLen = names.size() - h.name;
    if (strnlen(n, maxLen) != name.size() || std::memcmp(n, name.data(), name.size()) != 0) continue;
    // Type 8 marks a section that takes no room in the file, so it has no bytes to return.
    if (h.type == 8 /* SHT_NOBITS */ || h.size > kMaxElfSectionSize) {
      Fail(error, "section has no contents or is too large");
      return std::nullopt;
    }
    std::string data(inFile(h) ? h.size : 0, '\0');
    if (!inFile(h) || !readAt(h.offset, data.data(), data.size())) {
      Fail(error, "section outside the file");
      return std::nullopt;
    }
    // The first header with a matching name decides; later sections of the same name are not
    // looked at.
    return data;
  }
  Fail(error, "section not found");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadElfSection(const std::string& path, std::string_view name, std::string* error) {
  TFd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) {
    if (error) *error = std::string("cannot open file: ") + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  // Only a regular file is read, since its st_size gives the length that every read is checked
  // against.
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Fail(error, "not a regular file");
    return std::nullopt;
  }
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  return FindSection(
      fileSize, [&](uint64_t offset, void* buf, uint64_t size) { return ReadAt(f.fd, fileSize, offset, buf, size); },
      name, error);
}

std::optional<std::string> ElfSectionFromBuffer(const std::string& bytes, std::string_view name, std::string* error) {
  const uint64_t fileSize = bytes.size();
  auto readAt = [&](uint64_t offset, void* buf, uint64_t size) {
    if (offset > fileSize || size > fileSize - offset) return false;
    // A zero-size read at the very end of the buffer passes, and memcpy is skipped for it.
    if (size > 0) std::memcpy(buf, bytes.data() + offset, size);
    return true;
  };
  return FindSection(fileSize, readAt, name, error);
}
