// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Check sums of the three wire formats the simulator speaks.
#include <cstddef>
#include <cstdint>

// Modbus RTU CRC-16 (reflected 0xA001, start 0xFFFF); sent low byte first.
uint16_t ModbusCrc(const uint8_t* data, size_t length);
// M-Bus: 8-bit sum of the bytes.
uint8_t MBusChecksum(const uint8_t* data, size_t length);
// BACnet MS/TP header CRC over frame type, destination, source and the two length bytes (already complemented).
uint8_t MstpHeaderCrc(const uint8_t* data, size_t length);
