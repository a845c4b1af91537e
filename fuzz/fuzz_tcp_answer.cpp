// SPDX-License-Identifier: GPL-3.0-or-later
// Modbus TCP answers as taken from the connection (at most 269 bytes examined).
// Input: flags, the request's function, the transaction id (2 bytes), then unit and PDU. The harness writes the
// MBAP header (transaction id, protocol 0, length of unit + PDU), so the PDU checks are reached; flags spoil
// the transaction id (bit 4), the protocol (bit 5) or make the length field one too long (bit 6) or short (bit 7).
#include <algorithm>
#include <vector>

#include "core/comm/ModbusTcpClient.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t flags = data[0], function = data[1];
  const uint16_t transactionId = static_cast<uint16_t>((data[2] << 8) | data[3]);
  const size_t body = size - 4;  // unit + PDU
  size_t announced = body;
  if (flags & 0x40) announced += 1;
  if ((flags & 0x80) && announced > 0) announced -= 1;
  const uint16_t sentId = (flags & 0x10) ? transactionId ^ 1 : transactionId;
  std::vector<uint8_t> answer = {static_cast<uint8_t>(sentId >> 8), static_cast<uint8_t>(sentId), 0,
                                 static_cast<uint8_t>((flags & 0x20) ? 1 : 0),
                                 static_cast<uint8_t>(announced >> 8), static_cast<uint8_t>(announced)};
  answer.insert(answer.end(), data + 4, data + size);
  answer.resize(std::min(answer.size(), kTcpMaxAnswer));
  std::vector<uint8_t> pdu(flags & 1 ? kMaxPduSize : 8);
  size_t pduLength = 0;
  const int32_t r =
      ParseTcpAnswer(answer.data(), answer.size(), transactionId, function, pdu.data(), pdu.size(), pduLength);
  if ((r == mrOk || (r >> 8) == 3) && pduLength > 0) {
    // A quantity that matches the byte count as often as not: of coils (bit 1) or of registers.
    const uint16_t quantity = pduLength < 2 ? flags : (flags & 2) ? pdu[1] * 8 : pdu[1] / 2;
    CheckBuilderParsers(pdu.data(), pduLength, quantity);
  }
  return 0;
}
