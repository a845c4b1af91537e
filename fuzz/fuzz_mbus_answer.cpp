// SPDX-License-Identifier: GPL-3.0-or-later
// M-Bus answers as collected from the line (at most 1 024 bytes): acknowledgements, short and long frames,
// noise, one after the other as several devices may send them.
// Input: flags (bit 0: an acknowledged operation, else an identification read), then frames, each a kind byte
// and its contents. The harness writes start bytes, length fields, checksum and stop byte, so long frames
// reach the user-data checks; the "noise" kind passes raw bytes through.
#include <algorithm>
#include <string>
#include <vector>

#include "core/comm/ModbusMBusClient.h"

namespace {

uint8_t Sum(const uint8_t* p, size_t n) {
  uint8_t s = 0;
  while (n--) s = static_cast<uint8_t>(s + *p++);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t capacity = data[0] % 2 ? 1 : kMBusMaxFrame;
  std::vector<uint8_t> line;
  size_t at = 1;
  while (at < size && line.size() < kMBusCollectBuffer) {
    const uint8_t kind = data[at++];
    const size_t left = size - at;
    if (kind % 4 == 0) {
      line.push_back(kMBusAck);
    } else if (kind % 4 == 1 && left >= 2) {  // 10 C A CS 16
      line.insert(line.end(), {0x10, data[at], data[at + 1], Sum(data + at, 2), 0x16});
      at += 2;
    } else if (kind % 4 == 2 && left >= 1) {  // 68 L L 68 C A CI data CS 16
      const size_t l = std::min<size_t>(data[at++], left - 1);
      line.insert(line.end(), {0x68, static_cast<uint8_t>(l), static_cast<uint8_t>(l), 0x68});
      line.insert(line.end(), data + at, data + at + l);
      line.insert(line.end(), {Sum(data + at, l), 0x16});
      at += l;
    } else {  // noise
      const size_t n = std::min<size_t>(kind >> 2, left);
      line.insert(line.end(), data + at, data + at + n);
      at += n;
    }
  }
  line.resize(std::min(line.size(), kMBusCollectBuffer));
  std::vector<uint8_t> out(capacity);
  size_t outLength = 0;
  const int32_t r = ParseMBusAnswer(line.data(), line.size(), out.data(), out.size(), outLength);
  if (r == mrOk) {
    std::vector<uint8_t> userData(out.begin(), out.begin() + static_cast<long>(outLength));
    uint32_t number;
    std::string manufacturer;
    ParseIdentificationAnswer(userData.data(), userData.size(), number, manufacturer);
  }
  return 0;
}
