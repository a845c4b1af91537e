// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware-upgrade engine's device description file (XML text): every entry's numbers, the flash window and
// block checks, and the look-up by object code and image id. XML has no checksum or length to fix.
#include <string>

#include "core/firmware/DeviceDescription.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDeviceDescription description;
  std::string error;
  if (!description.LoadText(std::string(reinterpret_cast<const char*>(data), size), &error)) return 0;
  for (uint16_t code : {0x7000, 0x711A, 0xFFFF})
    for (uint8_t id : {0x01, 0x11}) description.Find(code, id);
  return 0;
}
