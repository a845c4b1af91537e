// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The firmware-upgrade engine's device description: per object code, the images a device takes and how
// they go into it (file format, flash window, block size, oldest boot loader).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "core/firmware/FirmwareImage.h"

// Data bytes of one boot-loader block: the block request (function, step, sequence, length, data, CRC-32)
// must fit one Modbus RTU request of 253 bytes.
inline constexpr uint32_t kMaxBootBlock = 244;

struct TFirmwareDescription {
  uint8_t Id = 0;
  TImageFormat Format = TImageFormat::IntelHex;
  TImageLimits Limits;
  uint32_t BlockSize = 128;
  uint32_t MinBootVersion = 0;  // major << 16 | minor << 8 | patch
};

class TDeviceDescription {
public:
  // False with a reason when the file cannot be read or one of its entries is not valid.
  bool Load(const std::string& path, std::string* error);
  bool LoadText(const std::string& text, std::string* error);
  // Null when the object code has no image with that id.
  const TFirmwareDescription* Find(uint16_t objectCode, uint8_t id) const;
  bool Empty() const { return Devices.empty(); }

private:
  bool Parse(const pugi::xml_document& doc, std::string* error);
  std::map<uint16_t, std::vector<TFirmwareDescription>> Devices;
};

// "1.2.3" -> 0x010203; false unless three numbers 0-255 separated by dots.
bool ParseVersionText(const std::string& text, uint32_t& version);
