// SPDX-License-Identifier: GPL-3.0-or-later
// The device description: the file shipped beside the program, and entries that are refused.
#include <gtest/gtest.h>

#include "core/firmware/DeviceDescription.h"

// Find takes an object code and a firmware id. A known code with another family's id gives
// nullptr, and so does a model without an entry.
TEST(DeviceDescription, ShippedFileDescribesBothFamilies) {
  TDeviceDescription d;
  std::string error;
  ASSERT_TRUE(d.Load(VEK_BIN_DIR "/Ravel/DeviceDescription.xml", &error)) << error;
  const TFirmwareDescription* modern = d.Find(0x7000, 1);
  ASSERT_NE(modern, nullptr);
  EXPECT_EQ(modern->Format, TImageFormat::IntelHex);
  EXPECT_EQ(modern->Limits.MaxSize, 0x40000u);
  EXPECT_LE(modern->BlockSize, kMaxBootBlock);
  const TFirmwareDescription* legacy = d.Find(0x711D, 0x11);
  ASSERT_NE(legacy, nullptr);
  EXPECT_EQ(legacy->Format, TImageFormat::SRecord);
  EXPECT_EQ(d.Find(0x7000, 0x11), nullptr);
  EXPECT_EQ(d.Find(0x7001, 1), nullptr);  // a model whose firmware cannot be upgraded
  EXPECT_EQ(d.Find(0x702C, 0x11), nullptr);
}

// Each text must fail with a non-empty error: the wrong root element, a description without
// devices, an object code above 16 bits, an unknown image format, a block size of 245, a base plus
// size that passes 32 bits (0xFFFFFFF0 + 32), a two-part boot version and unclosed XML.
TEST(DeviceDescription, InvalidEntriesAreRefused) {
  const char* const cases[] = {
      "<Other/>",
      "<DeviceDescription/>",
      R"(<DeviceDescription><Device ObjectCode="0x10000"/></DeviceDescription>)",
      R"(<DeviceDescription><Device ObjectCode="1"><Firmware Id="1" Image="Bin" Base="0" MaxSize="16" BlockSize="8"/></Device></DeviceDescription>)",
      R"(<DeviceDescription><Device ObjectCode="1"><Firmware Id="1" Image="IntelHex" Base="0" MaxSize="16" BlockSize="245"/></Device></DeviceDescription>)",
      R"(<DeviceDescription><Device ObjectCode="1"><Firmware Id="1" Image="IntelHex" Base="0xFFFFFFF0" MaxSize="32" BlockSize="8"/></Device></DeviceDescription>)",
      R"(<DeviceDescription><Device ObjectCode="1"><Firmware Id="1" Image="IntelHex" Base="0" MaxSize="16" BlockSize="8" MinBootVersion="1.2"/></Device></DeviceDescription>)",
      "<DeviceDescription",
  };
  for (const char* text : cases) {
    TDeviceDescription d;
    std::string error;
    EXPECT_FALSE(d.LoadText(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

// Exactly three decimal parts, each 0 to 255, are packed one byte each with the first part
// highest. So 255.0.10 gives 0xFF000A. Wrong part counts, parts over 255, non-digits, empty parts
// and trailing spaces are refused.
TEST(DeviceDescription, VersionTexts) {
  uint32_t v = 0;
  EXPECT_TRUE(ParseVersionText("1.2.3", v));
  EXPECT_EQ(v, 0x010203u);
  EXPECT_TRUE(ParseVersionText("255.0.10", v));
  EXPECT_EQ(v, 0xFF000Au);
  for (const char* bad : {"", "1.2", "1.2.3.4", "1.256.0", "a.b.c", "1..2", "1.2.3 "}) EXPECT_FALSE(ParseVersionText(bad, v)) << bad;
}
