// SPDX-License-Identifier: GPL-3.0-or-later
// Image files: what is read back from what was written, and every kind of damage refused with its reason.
#include <gtest/gtest.h>

#include <string>

#include "core/base/DeviceConstants.h"
#include "core/firmware/FirmwareImage.h"

namespace {

// The limits are {Base, MaxSize}. Modern images are 0x40000 (262144) bytes from 0x10000 and legacy
// images 0x18000 (98304) bytes from 0x8000, the byte counts that the size errors below quote.
const TImageLimits kModern{0x00010000, 0x40000};
const TImageLimits kLegacy{0x8000, 0x18000};

// Every sample carries the header object code 0x7000, id 1 and version 0x010300, so each read-back
// can be checked through ParseImageHeader.
TFirmwareImage Sample(uint32_t base, uint32_t size) { return MakeImage(base, size, {0x7000, 1, 0x010300}); }

// Replaces the two checksum digits at the end of the given line (counted from 1).
std::string SpoilChecksum(std::string text, int line) {
  // The line must exist and end in '\n'. The walk advances past one newline per earlier line, and
  // the final hex digit is toggled between '0' and '1' so that it always changes.
  size_t pos = 0;
  for (int i = 1; i < line; ++i) pos = text.find('\n', pos) + 1;
  const size_t end = text.find('\n', pos);
  text[end - 1] = text[end - 1] == '0' ? '1' : '0';
  return text;
}

}  // namespace

// Each format is tried at its full maximum size and at a small size that is not a whole number of
// records. Base, bytes and header must all survive the write and the read.
TEST(FirmwareImage, IntelHexAndSRecordsRoundTrip) {
  struct Case {
    TImageFormat format;
    TImageLimits limits;
    uint32_t size;
  };
  for (const Case& c : {Case{TImageFormat::IntelHex, kModern, 0x40000}, Case{TImageFormat::IntelHex, kModern, 1000},
                        Case{TImageFormat::SRecord, kLegacy, 0x18000}, Case{TImageFormat::SRecord, kLegacy, 77}}) {
    const TFirmwareImage written = Sample(c.limits.Base, c.size);
    const std::string text =
        c.format == TImageFormat::IntelHex ? WriteIntelHex(written) : WriteSRecords(written);
    TFirmwareImage read;
    std::string error;
    const bool ok = c.format == TImageFormat::IntelHex ? ReadIntelHex(text.data(), text.size(), c.limits, read, &error)
                                                       : ReadSRecords(text.data(), text.size(), c.limits, read, &error);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(read.Base, c.limits.Base);
    EXPECT_EQ(read.Data, written.Data);
    TImageHeader header;
    ASSERT_TRUE(ParseImageHeader(read, header));
    EXPECT_EQ(header.ObjectCode, 0x7000);
    EXPECT_EQ(header.ImageId, 1);
    EXPECT_EQ(header.Version, 0x010300u);
  }
}

// The first record sets the upper address to 0x0001, so data starts at 0x10000. Four bytes land at
// offset 0 and two at 0x10; offsets 4 to 0x0F are filled with 0xFF, so the image is 0x12 bytes
// long. The CRLF endings are accepted.
TEST(FirmwareImage, GapsAreErasedFlashAndCrLfIsAccepted) {
  const std::string hex =
      ":020000040001F9\r\n"
      ":04000000564B4657BE\r\n"
      ":02001000AABB89\r\n"
      ":00000001FF\r\n";
  TFirmwareImage image;
  std::string error;
  ASSERT_TRUE(ReadIntelHex(hex.data(), hex.size(), kModern, image, &error)) << error;
  ASSERT_EQ(image.Data.size(), 0x12u);
  EXPECT_EQ(image.Data[4], 0xFF);
  EXPECT_EQ(image.Data[0x10], 0xAA);
  EXPECT_EQ(image.Data[0x11], 0xBB);
}

TEST(FirmwareImage, DamagedFilesAreRefusedWithTheirReason) {
  const std::string hex = WriteIntelHex(Sample(kModern.Base, 4096));
  const std::string srec = WriteSRecords(Sample(kLegacy.Base, 4096));
  // Starts 0x100 below the modern base.
  const std::string hexLow = WriteIntelHex(Sample(kModern.Base - 0x100, 512));
  // Starts 16 bytes before the legacy end and runs 64 bytes, 48 past the range.
  const std::string srecHigh = WriteSRecords(Sample(kLegacy.Base + kLegacy.MaxSize - 16, 64));
  const std::string hexBig = WriteIntelHex(Sample(kModern.Base, kModern.MaxSize + 1));
  const std::string srecBig = WriteSRecords(Sample(kLegacy.Base, kLegacy.MaxSize + 32));
  const std::string srecCut = srec.substr(0, srec.size() / 2);
  // This is the start of the last record in the cut text that ends before its final character, so
  // substr(0, line) keeps only whole records.
  const size_t line = srecCut.rfind('\n', srecCut.size() - 2) + 1;
  struct Case {
    const char* name;
    TImageFormat format;
    std::string text;
    const char* reason;
  };
  // Line numbers count from 1. Removing the last 12 characters drops exactly the end record
  // ":00000001FF\n". The file-size limit is checked on newline-only text, so it is refused before
  // any record is parsed.
  const Case cases[] = {
      {"bad HEX checksum", TImageFormat::IntelHex, SpoilChecksum(hex, 5), "line 5: record checksum mismatch"},
      {"bad S-record checksum", TImageFormat::SRecord, SpoilChecksum(srec, 3), "line 3: record checksum mismatch"},
      {"S-records cut between records", TImageFormat::SRecord, srecCut.substr(0, line), "end record is missing"},
      {"S-records cut inside a record", TImageFormat::SRecord, srecCut, "truncated"},
      {"S-records without their count and end", TImageFormat::SRecord, srec.substr(0, srec.rfind("S5")),
       "end record is missing"},
      {"HEX cut inside a record", TImageFormat::IntelHex, hex.substr(0, hex.size() / 2), "truncated"},
      {"HEX without its end record", TImageFormat::IntelHex, hex.substr(0, hex.size() - 12), "end record is missing"},
      {"HEX below the device's range", TImageFormat::IntelHex, hexLow, "outside the device's range"},
      {"S-records above the device's range", TImageFormat::SRecord, srecHigh, "outside the device's range"},
      {"HEX one byte over the size", TImageFormat::IntelHex, hexBig, "at most 262144 bytes"},
      {"S-records over the size", TImageFormat::SRecord, srecBig, "at most 98304 bytes"},
      {"HEX file far too large", TImageFormat::IntelHex, std::string(kMaxImageFileSize + 1, '\n'), "too large"},
      {"not HEX at all", TImageFormat::IntelHex, "S00600004844521B\n", "line 1: not an Intel HEX record"},
      {"not S-records at all", TImageFormat::SRecord, hex, "line 1: not an S-record"},
      {"HEX data twice", TImageFormat::IntelHex, ":020000040001F9\n:0100000041BE\n:0100000041BE\n:00000001FF\n", "line 3: address 0x10000 is written twice"},
      {"empty HEX", TImageFormat::IntelHex, ":00000001FF\n", "no data"},
      {"HEX after its end", TImageFormat::IntelHex, hex + hex, "data after the end record"},
  };
  for (const Case& c : cases) {
    TFirmwareImage image;
    std::string error;
    // HEX cases are read against the modern range and S-record cases against the legacy one, which
    // gives the range and size texts their numbers.
    const TImageLimits& limits = c.format == TImageFormat::IntelHex ? kModern : kLegacy;
    const bool ok = c.format == TImageFormat::IntelHex
                        ? ReadIntelHex(c.text.data(), c.text.size(), limits, image, &error)
                        : ReadSRecords(c.text.data(), c.text.size(), limits, image, &error);
    EXPECT_FALSE(ok) << c.name;
    // The reason only has to appear within the error, so messages may carry more context around
    // it.
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }
}

// Altering the first byte, or cutting the image one byte short of kImageHeaderSize, must each make
// the header unreadable.
TEST(FirmwareImage, HeaderIsRequiredAtTheStart) {
  TFirmwareImage image = Sample(kModern.Base, 64);
  TImageHeader header;
  EXPECT_TRUE(ParseImageHeader(image, header));
  image.Data[0] = 'X';
  EXPECT_FALSE(ParseImageHeader(image, header));
  image.Data.resize(kImageHeaderSize - 1);
  EXPECT_FALSE(ParseImageHeader(image, header));
}

TEST(FirmwareImage, Crc32IsTheUsualOne) {
  const char text[] = "123456789";
  // 0xCBF43926 is the standard CRC-32 check value for the text "123456789".
  EXPECT_EQ(ImageCrc32(reinterpret_cast<const uint8_t*>(text), 9), 0xCBF43926u);
}
