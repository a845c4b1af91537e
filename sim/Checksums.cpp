// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/Checksums.h"

// Each bit is shifted out to the right and 0xA001 is folded in when a 1 leaves; a frame followed
// by its own CRC, low byte first, then gives 0, which is the test the line code applies.
uint16_t ModbusCrc(const uint8_t* data, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

uint8_t MBusChecksum(const uint8_t* data, size_t length) {
  uint8_t sum = 0;
  // The cast keeps the sum modulo 256.
  for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  return sum;
}

uint8_t MstpHeaderCrc(const uint8_t* data, size_t length) {
  uint8_t crc = 0xFF;
  for (size_t i = 0; i < length; ++i) {
    uint16_t c = crc ^ data[i];
    c = c ^ (c << 1) ^ (c << 2) ^ (c << 3) ^ (c << 4) ^ (c << 5) ^ (c << 6) ^ (c << 7);
    crc = static_cast<uint8_t>((c & 0xFE) ^ ((c >> 8) & 1));
  }
  return static_cast<uint8_t>(~crc);
}
