// SPDX-License-Identifier: GPL-3.0-or-later
// vekfw-image: writes a firmware image file for the boot loaders (packages, demos, tests).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/base/FileUtil.h"
#include "core/firmware/DeviceDescription.h"
#include "core/firmware/FirmwareImage.h"

namespace {

// Printed to stderr for any unknown, incomplete or out-of-range argument, and the program then
// exits with 2.
const char kUsage[] =
    "Usage: vekfw-image --description DeviceDescription.xml --object-code CODE --id ID --version X.Y.Z\n"
    "                   --size BYTES OUT\n"
    "Writes an image of BYTES bytes for that model and image id, in the format and at the address the\n"
    "description gives (Intel HEX or S-records), with the header that names model, id and version.\n";

}  // namespace

int main(int argc, char** argv) {
  std::string description, out, version;
  // -1 marks a value that was not given. strtol with base 0 reads decimal, 0x-prefixed hex and
  // 0-prefixed octal, so "--id 0x1F" and "--id 31" both give 31.
  long objectCode = -1, id = -1, size = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option given as the last argument has no value, so it falls through to the usage text.
    const bool hasValue = i + 1 < argc;
    if (a == "--description" && hasValue) description = argv[++i];
    else if (a == "--object-code" && hasValue) objectCode = std::strtol(argv[++i], nullptr, 0);
    else if (a == "--id" && hasValue) id = std::strtol(argv[++i], nullptr, 0);
    else if (a == "--version" && hasValue) version = argv[++i];
    else if (a == "--size" && hasValue) size = std::strtol(argv[++i], nullptr, 0);
    else if (!a.empty() && a[0] != '-' && out.empty()) out = a;
    else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // ParseVersionText fills this from the X.Y.Z text. An empty or bad version fails the check
  // below.
  uint32_t packed = 0;
  // The ranges match the casts below. The object code must fit 16 bits and the id 8 bits, and a
  // size of 0 or less is refused.
  if (description.empty() || out.empty() || objectCode < 0 || objectCode > 0xFFFF || id < 0 || id > 255 ||
      size <= 0 || !ParseVersionText(version, packed)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  TDeviceDescription d;
  std::string error;
  // A description that cannot be loaded exits with 1, which keeps it apart from the usage errors
  // that exit with 2.
  if (!d.Load(description, &error)) {
    std::fprintf(stderr, "vekfw-image: %s: %s\n", description.c_str(), error.c_str());
    return 1;
  }
  // Looks up the image that the description gives for this object code and image id. Without it
  // there is no base address, size limit or format.
  const TFirmwareDescription* fw = d.Find(static_cast<uint16_t>(objectCode), static_cast<uint8_t>(id));
  if (!fw) {
    std::fprintf(stderr, "vekfw-image: object code %04lX has no image %02lX\n", objectCode, id);
    return 1;
  }
  // size is known to be positive here, so the unsigned comparison is exact. A size equal to
  // MaxSize still fits.
  if (static_cast<unsigned long>(size) > fw->Limits.MaxSize) {
    std::fprintf(stderr, "vekfw-image: at most %u bytes fit\n", fw->Limits.MaxSize);
    return 1;
  }
  // The image starts at the description's base address and carries the header with object code, id
  // and packed version.
  const TFirmwareImage image = MakeImage(fw->Limits.Base, static_cast<uint32_t>(size),
                                         {static_cast<uint16_t>(objectCode), static_cast<uint8_t>(id), packed});
  // The description's format picks the writer: Intel HEX when it says so, S-records for every
  // other format.
  if (!AtomicWriteFile(out, fw->Format == TImageFormat::IntelHex ? WriteIntelHex(image) : WriteSRecords(image),
                       &error)) {
    std::fprintf(stderr, "vekfw-image: cannot write %s: %s\n", out.c_str(), error.c_str());
    return 1;
  }
  return 0;
}
