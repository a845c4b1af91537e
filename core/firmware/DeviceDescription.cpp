// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/firmware/DeviceDescription.h"

#include <cerrno>
#include <cstdlib>

#include "core/base/XmlUtil.h"

namespace {

// Base 0 accepts decimal, 0x-prefixed hex and 0-prefixed octal, so "31" and "0x1F" both give 31
// and "010" gives 8. An absent or empty attribute, trailing characters, a leading minus, overflow
// or a value above max all fail.
bool Number(const pugi::xml_node& node, const char* name, uint64_t max, uint64_t& value) {
  const pugi::xml_attribute a = node.attribute(name);
  if (!a) return false;
  const char* text = a.value();
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || *text == '-' || v > max) return false;
  value = v;
  return true;
}

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

}  // namespace

bool ParseVersionText(const std::string& text, uint32_t& version) {
  unsigned parts[3];
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
    unsigned v = 0;
    size_t digits = 0;
    // Each part takes at most four digits; a fifth fails the dot or end check that follows.
    // Leading zeros are allowed, so "01.02.003" also gives 0x010203.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4)
      v = v * 10 + (text[pos++] - '0'), ++digits;
    if (v > 255) return false;
    parts[i] = v;
    if (i < 2) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
  }
  if (pos != text.size()) return false;
  version = parts[0] << 16 | parts[1] << 8 | parts[2];
  return true;
}

bool TDeviceDescription::Load(const std::string& path, std::string* error) {
  pugi::xml_document doc;
  return LoadXmlFile(path, doc, error) && Parse(doc, error);
}

bool TDeviceDescription::LoadText(const std::string& text, std::string* error) {
  pugi::xml_document doc;
  return LoadXmlBuffer(text, doc, error) && Parse(doc, error);
}

bool TDeviceDescription::Parse(const pugi::xml_document& doc, std::string* error) {
  // Devices is cleared first, so each load replaces what an earlier one read.
  Devices.clear();
  const pugi::xml_node root = doc.child("DeviceDescription");
  if (!root) {
    return Fail(error, "no DeviceDescription element");
  }
  for (pugi::xml_node device : root.children("Device")) {
    uint64_t code = 0;
    if (!Number(device, "ObjectCode", 0xFFFF, code)) {
      return Fail(error, "a Device without a valid ObjectCode");
    }
    for (pugi::xml_node fw : device.children("Firmware")) {
      TFirmwareDescription d;
      uint64_t id = 0, base = 0, size = 0, block = 0;
      const std::string image = fw.attribute("Image").value();
      // MinBootVersion defaults to 0.0.0 when absent. The window must end within 32-bit addresses,
      // so Base 0xFFFF0000 with MaxSize 0x20000 is refused. Image must match one of the two names
      // exactly, case included.
      if (!Number(fw, "Id", 0xFF, id) || !Number(fw, "Base", 0xFFFFFFFF, base) ||
          !Number(fw, "MaxSize", 16u << 20, size) || size == 0 || base + size > 0x100000000ULL ||
          !Number(fw, "BlockSize", kMaxBootBlock, block) || block == 0 ||
          !ParseVersionText(fw.attribute("MinBootVersion").as_string("0.0.0"), d.MinBootVersion) ||
          (image != "IntelHex" && image != "SRecord")) {
        return Fail(error, "object code " + std::to_string(code) + ": a Firmware entry is not valid");
      }
      d.Id = static_cast<uint8_t>(id);
      d.Format = image == "IntelHex" ? TImageFormat::IntelHex : TImageFormat::SRecord;
      d.Limits = {static_cast<uint32_t>(base), static_cast<uint32_t>(size)};
      d.BlockSize = static_cast<uint32_t>(block);
      // Entries are appended, so one object code may span several Device elements.
      Devices[static_cast<uint16_t>(code)].push_back(d);
    }
  }
  // The map gains a key only with a Firmware entry, so Device elements that have no Firmware
  // children still end here.
  if (Devices.empty()) {
    return Fail(error, "no device is described");
  }
  return true;
}

const TFirmwareDescription* TDeviceDescription::Find(uint16_t objectCode, uint8_t id) const {
  auto it = Devices.find(objectCode);
  if (it == Devices.end()) return nullptr;
  // When ids repeat, the first entry in document order is returned.
  for (const TFirmwareDescription& d : it->second)
    if (d.Id == id) return &d;
  return nullptr;
}
