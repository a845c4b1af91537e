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
