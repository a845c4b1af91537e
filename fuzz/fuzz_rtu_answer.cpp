// RTU answer frames: framing checks, the variable-length rule and the request builders' checks.
#include <vector>

#include "core/comm/ModbusRtuClient.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t unit = data[0];
  uint8_t function = data[1];
  std::vector<uint8_t> bytes(data + 2, data + size);
  // Most random frames fail the CRC; half of the inputs get a good one so the deeper checks are reached.
  if ((unit & 0x40) && bytes.size() >= 4) {
    uint16_t crc = ModbusCrc16(bytes.data(), bytes.size() - 2);
    bytes[bytes.size() - 2] = static_cast<uint8_t>(crc);
    bytes[bytes.size() - 1] = static_cast<uint8_t>(crc >> 8);
  }
  const uint8_t* frame = bytes.data();
  size_t length = bytes.size();
  if (length >= 4) RtuTotalFromCount(frame, 4, 2);
  std::vector<uint8_t> pdu(unit % 2 ? kMaxPduSize : 16);
  size_t pduLength = 0;
  int32_t r = ParseRtuAnswer(frame, length, unit, function, pdu.data(), pdu.size(), pduLength);
  if (r == mrOk || (r >> 8) == 3) CheckBuilderParsers(pdu.data(), pduLength, static_cast<uint16_t>(function));
  return 0;
}
