// SPDX-License-Identifier: GPL-3.0-or-later
// RTU answer frames: framing checks, the variable-length rule and the request builders' checks.
// Input: flags, the request's function, then the answer's unit and PDU. The harness appends the CRC, so nearly
// every frame passes the CRC and unit checks; flags spoil the CRC (bit 5) or the unit (bit 4) now and then.
#include <vector>

#include "core/comm/ModbusRtuClient.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0], function = data[1], unit = data[2];
  std::vector<uint8_t> frame(data + 2, data + size);
  const uint16_t crc = ModbusCrc16(frame.data(), frame.size()) ^ ((flags & 0x20) ? 0x0100 : 0);
  frame.push_back(static_cast<uint8_t>(crc));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  // The count byte of a variable-length answer sits at frame byte 3 (bytes follow) or 4 (words follow).
  RtuTotalFromCount(frame.data(), 3, 1);
  if (frame.size() >= 4) RtuTotalFromCount(frame.data(), 4, 2);
  const uint8_t expectedUnit = (flags & 0x10) ? unit ^ 1 : unit;
  std::vector<uint8_t> pdu(flags & 1 ? kMaxPduSize : 16);
  size_t pduLength = 0;
  const int32_t r =
      ParseRtuAnswer(frame.data(), frame.size(), expectedUnit, function, pdu.data(), pdu.size(), pduLength);
  if ((r == mrOk || (r >> 8) == 3) && pduLength > 0) {
    // A quantity that matches the byte count as often as not: of coils (bit 1) or of registers.
    const uint16_t quantity = pduLength < 2 ? flags : (flags & 2) ? pdu[1] * 8 : pdu[1] / 2;
    CheckBuilderParsers(pdu.data(), pduLength, quantity);
  }
  return 0;
}
