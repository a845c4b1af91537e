// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Firmware packages (".fwz"): a ZIP archive described by its entry "fwz.xml".
#include <cstdint>
#include <string>
#include <vector>

class TZipReader;

struct TFwzImage {
  uint8_t Id = 0;          // firmware image identifier
  uint32_t Version = 0;    // packed: major << 16 | minor << 8 | patch
  std::string Name;        // entry name of the image in the archive, as the description gives it
  bool Present = false;    // the archive holds that entry (name compared ignoring case)
  uint32_t Size = 0;       // uncompressed size of the entry when present
};

struct TFwz {
  std::string Path;
  uint16_t ObjectCode = 0;       // "HW" attribute "ID"
  uint32_t PackageVersion = 0;   // "FWR_packet", 0 when missing or not numeric
  std::vector<TFwzImage> Images;

  // Reads the package description; false with one of the reader's failure texts.
  bool Load(const std::string& path, const std::string& password, std::string* error = nullptr);
  // The same for a package held in memory (Path is left empty).
  bool LoadBuffer(const std::string& data, const std::string& password, std::string* error = nullptr);

private:
  // Reads the description of an opened archive; null when it could not be opened.
  bool LoadFrom(TZipReader* zip, const std::string& password, std::string* error);
};

// "%hu.%hu.%hu" of a packed version; "-.-.-" for 0.
std::string PackedVersionText(uint32_t version);
// "010203" -> 0x010203 with the given sscanf pattern of three numbers; 0 when the text does not match.
uint32_t ParsePackedVersion(const std::string& text, const char* pattern);
