// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Firmware image files: Intel HEX (modern devices) and Motorola S-records (legacy devices). A file is read
// completely and checked before any byte of it goes to a device: every record's checksum, every address
// inside the device's flash window, the size, and the image header.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Largest image file read at all (text); real images are a fraction of it.
inline constexpr size_t kMaxImageFileSize = 4 * 1024 * 1024;

enum class TImageFormat { IntelHex, SRecord };

// The flash window an image must fit in.
struct TImageLimits {
  uint32_t Base = 0;
  uint32_t MaxSize = 0;
};

// A contiguous image from Base; bytes the file did not set are 0xFF (erased flash).
struct TFirmwareImage {
  uint32_t Base = 0;
  std::vector<uint8_t> Data;
};

// The header every image starts with (see kImageMagic).
struct TImageHeader {
  uint16_t ObjectCode = 0;
  uint8_t ImageId = 0;
  uint32_t Version = 0;  // major << 16 | minor << 8 | patch
};

// Parse a file's text; false with a message naming the line and the fault.
bool ReadIntelHex(const char* text, size_t length, const TImageLimits& limits, TFirmwareImage& image,
                  std::string* error);
bool ReadSRecords(const char* text, size_t length, const TImageLimits& limits, TFirmwareImage& image,
                  std::string* error);
// Reads the file (at most kMaxImageFileSize) and parses it in the given format.
bool LoadImageFile(const std::string& path, TImageFormat format, const TImageLimits& limits, TFirmwareImage& image,
                   std::string* error);

bool ParseImageHeader(const TFirmwareImage& image, TImageHeader& header);

// Writers, for packages and tests: 32 data bytes per record, extended linear addresses / S3 records as needed.
std::string WriteIntelHex(const TFirmwareImage& image);
std::string WriteSRecords(const TFirmwareImage& image);
// An image of the given size whose first bytes are the header; the rest is a reproducible pattern.
TFirmwareImage MakeImage(uint32_t base, uint32_t size, const TImageHeader& header);

uint32_t ImageCrc32(const uint8_t* data, size_t length);
