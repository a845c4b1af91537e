// Modbus TCP answers as taken from the connection (at most 269 bytes examined).
#include <algorithm>
#include <vector>

#include "core/comm/ModbusTcpClient.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  uint16_t transactionId = static_cast<uint16_t>((data[0] << 8) | data[1]);
  uint8_t function = data[2];
  std::vector<uint8_t> answer(data + 3, data + std::min(size, 3 + kTcpMaxAnswer));
  std::vector<uint8_t> pdu(function % 2 ? kMaxPduSize : 8);
  size_t pduLength = 0;
  int32_t r = ParseTcpAnswer(answer.data(), answer.size(), transactionId, function, pdu.data(), pdu.size(), pduLength);
  if (r == mrOk || (r >> 8) == 3) CheckBuilderParsers(pdu.data(), pduLength, transactionId);
  return 0;
}
