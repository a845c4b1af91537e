// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs every check of the request builders on a response PDU, with output buffers of exactly the room
// the callers give, so any overread or overwrite trips the sanitizers.
#include <cstdint>
#include <string>
#include <vector>

#include "core/comm/ModbusClient.h"

inline void CheckBuilderParsers(const uint8_t* pdu, size_t length, uint16_t quantity) {
  if (length == 0) return;
  std::vector<uint8_t> heap(pdu, pdu + length);  // exact size: ASan sees one byte past the end
  const uint8_t* p = heap.data();
  CheckReadBitsAnswer(p, length, quantity);
  CheckReadRegistersAnswer(p, length, quantity);
  if (length >= 5) {
    const uint8_t request[5] = {0x10, 0, 1, 0, 2};
    CheckWriteAnswer(p, length, request);
  }
  if (length >= 3) {
    uint32_t id;
    uint16_t object;
    ParseIdCodeAnswer(p, length, id);
    ParseObjectCodeAnswer(p, length, object);
    std::vector<uint32_t> versions(quantity % 8);
    size_t count = versions.size();
    ParseVersionsAnswer(p, length, versions.data(), count);
    std::string name;
    ParseProductNameAnswer(p, length, name);
  }
}
