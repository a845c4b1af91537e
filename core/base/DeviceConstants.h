// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Values fixed by the devices' firmware. Program and simulator share them, so both speak the same codes.
// They are what the devices answer to, not secrets.
#include <cstdint>

// Sent in both directions of the M-Bus <-> Modbus RTU protocol switch
// (M-Bus frame: low byte first; Modbus write to register 0xFFFF: as the register value).
inline constexpr uint16_t kProtocolSwitchKey = 0x5A3C;

// Written to "Write unlock" (holding register 0x2700) immediately before each parameter write of a legacy device.
inline constexpr uint16_t kWriteUnlockCode = 0xA55A;

// Written to "Save in EEPROM" (holding register 0x2600) to commit the written parameters to permanent memory.
inline constexpr uint16_t kSaveEepromCode = 0x5AA5;

// Firmware boot loader, reached through one vendor Modbus function whose first data byte is the step.
inline constexpr uint8_t kBootFunction = 0x66;
inline constexpr uint8_t kBootEnter = 0x00;   // key, image id, object code -> boot loader version
inline constexpr uint8_t kBootStart = 0x01;   // base, size, CRC-32 of the image: erase and get ready
inline constexpr uint8_t kBootBlock = 0x02;   // sequence number, length, data, CRC-32 of the data
inline constexpr uint8_t kBootVerify = 0x03;  // -> CRC-32 of what was written, and whether it matches
inline constexpr uint8_t kBootRun = 0x04;     // start the new image (after the answer)
inline constexpr uint8_t kBootLeave = 0x05;   // give up: back to the image that was running, where one is
// Written with kBootEnter, so that no stray request drops a device into its boot loader.
inline constexpr uint16_t kBootEnterKey = 0xB00C;
// A legacy device in its boot loader answers only here, at 9600 baud without parity.
inline constexpr uint8_t kLegacyBootAddress = 255;
inline constexpr int kLegacyBootBaud = 9600;
// Every image starts with this header: "VKFW", object code (big-endian), image id, major, minor, patch.
inline constexpr char kImageMagic[4] = {'V', 'K', 'F', 'W'};
inline constexpr size_t kImageHeaderSize = 10;
