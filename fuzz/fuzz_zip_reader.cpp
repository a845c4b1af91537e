// SPDX-License-Identifier: GPL-3.0-or-later
// The ZIP reader on any archive bytes: the directory, the limits, and every entry read with the package
// password (encrypted or not), as packages and workbook templates are read.
#include <string>

#include "core/base/ZipReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TZipReader zip;
  if (!zip.OpenBuffer(std::string(reinterpret_cast<const char*>(data), size))) return 0;
  std::string bytes;
  for (const TZipEntry& entry : zip.Entries()) {
    zip.Find(entry.Name);
    zip.Read(entry, "KWV8", bytes);
  }
  return 0;
}
