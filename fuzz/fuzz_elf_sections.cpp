// SPDX-License-Identifier: GPL-3.0-or-later
// ELF section readers: the version section and the resource library's section, and what reads them.
// Input: flags, then the payload. With flag bit 0 the payload is the whole file; otherwise the harness builds a
// well-formed ELF file (64-bit, or 32-bit with bit 2) whose ".vekversion" (bit 1) or ".vekres" section holds
// the payload, so the version-text and resource-index parsers are reached.
#include <string>

#include "core/base/ElfSection.h"
#include "core/base/ResourceLibrary.h"
#include "core/base/VersionInfo.h"
#include "tests/ElfFixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const std::string payload(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string file = (flags & 1) ? payload
                                       : MakeElfWithSection((flags & 2) ? kVersionSectionName : kResourceSectionName,
                                                            payload, !(flags & 4));
  if (const auto text = ElfSectionFromBuffer(file, kVersionSectionName)) {
    for (const char* key : {"FixedFileVersion", "FixedProductVersion", "ProductRevision"})
      for (int form = 0; form < 3; ++form) VersionInfoFromText(*text, key, form);
  }
  if (const auto section = ElfSectionFromBuffer(file, kResourceSectionName)) {
    TResourceLibrary library;
    if (library.Parse(*section)) {
      for (uint32_t id : {100u, 101u, 102u, 103u}) library.GetString(id);
      if (const auto catalogue = library.GetRawData(302)) Utf8ToUtf16(Utf16LeToUtf8(*catalogue));
    }
  }
  return 0;
}
