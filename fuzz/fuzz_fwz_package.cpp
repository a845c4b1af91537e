// SPDX-License-Identifier: GPL-3.0-or-later
// Firmware packages (".fwz"). Input: flags, then the payload. With flag bit 0 the payload is the package file as
// it is; otherwise the harness builds the archive around fuzzed members (see FuzzZip.h: "fwz.xml" first, then
// images), encrypted with the package password (bit 1) and deflated (bit 2), so the description parser is
// reached. Bit 3 reads with a wrong password.
#include <string>

#include "core/devices/Fwz.h"
#include "fuzz/FuzzZip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const std::string payload(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string package =
      (flags & 1) ? payload : BuildZip(SplitMembers(payload, "fwz.xml"), flags & 4, (flags & 2) ? "KWV8" : "");
  TFwz fwz;
  std::string error;
  if (fwz.LoadBuffer(package, (flags & 8) ? "KWV9" : "KWV8", &error)) {
    for (const TFwzImage& image : fwz.Images) PackedVersionText(image.Version);
    PackedVersionText(fwz.PackageVersion);
  }
  return 0;
}
