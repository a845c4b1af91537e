// M-Bus answers as collected from the line (at most 1 024 bytes): acknowledgements, long frames, noise.
#include <algorithm>
#include <string>
#include <vector>

#include "core/comm/ModbusMBusClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t capacity = data[0] % 2 ? 1 : kMBusMaxFrame;  // an acknowledged operation or an identification read
  std::vector<uint8_t> answer(data + 1, data + std::min(size, 1 + kMBusCollectBuffer));
  std::vector<uint8_t> out(capacity);
  size_t outLength = 0;
  int32_t r = ParseMBusAnswer(answer.data(), answer.size(), out.data(), out.size(), outLength);
  if (r == mrOk) {
    std::vector<uint8_t> userData(out.begin(), out.begin() + static_cast<long>(outLength));
    uint32_t number;
    std::string manufacturer;
    ParseIdentificationAnswer(userData.data(), userData.size(), number, manufacturer);
  }
  return 0;
}
