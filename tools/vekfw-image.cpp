// Writes a firmware image file for a model, as the device description says it takes it (Intel HEX or
// S-records, at the model's flash base), with the image header and a reproducible body. The demo packages
// are made from these at build time.
//
//   vekfw-image DESCRIPTION OBJECT_CODE ID VERSION SIZE OUTPUT
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/firmware/DeviceDescription.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: vekfw-image DESCRIPTION OBJECT_CODE ID VERSION SIZE OUTPUT\n");
    return 2;
  }
  TDeviceDescription description;
  std::string error;
  if (!description.Load(argv[1], error)) {
    std::fprintf(stderr, "vekfw-image: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  const auto objectCode = static_cast<uint16_t>(std::strtoul(argv[2], nullptr, 0));
  const auto id = static_cast<uint8_t>(std::strtoul(argv[3], nullptr, 0));
  uint32_t version = 0;
  const auto size = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 0));
  const TFirmwareDescription* fw = description.Find(objectCode, id);
  if (!fw || !ParseVersionText(argv[4], version) || size == 0 || size > fw->Limits.MaxSize) {
    std::fprintf(stderr, "vekfw-image: no image %s of object code %s takes version %s and %s bytes\n", argv[3], argv[2],
                 argv[4], argv[5]);
    return 1;
  }
  const TFirmwareImage image = MakeImage(fw->Limits.Base, size, {objectCode, id, version});
  const std::string text = fw->Format == TImageFormat::IntelHex ? WriteIntelHex(image) : WriteSRecords(image);
  std::ofstream out(argv[6], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "vekfw-image: cannot write %s\n", argv[6]);
    return 1;
  }
  return 0;
}
