// SPDX-License-Identifier: GPL-3.0-or-later
// Firmware image files: the Intel HEX and S-record readers on any text, with a small flash window so that the
// address checks are reached, and the header check on what they accept.
#include <string>

#include "core/firmware/FirmwareImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const TImageLimits limits{data[0] & 1 ? 0x8000u : 0x10000u, 0x800};
  const char* text = reinterpret_cast<const char*>(data + 1);
  TFirmwareImage image;
  TImageHeader header;
  std::string error;
  if (ReadIntelHex(text, size - 1, limits, image, &error)) ParseImageHeader(image, header);
  if (ReadSRecords(text, size - 1, limits, image, &error)) ParseImageHeader(image, header);
  return 0;
}
