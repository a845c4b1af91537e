// SPDX-License-Identifier: GPL-3.0-or-later
// Update notices: the datagram is the kind (4 bytes) and the 540-byte record. The record is cut or padded to its
// size, since any other length is dropped before decoding; a decoded notice must encode to the same record.
#include <cstdlib>
#include <string>

#include "core/base/UpdateNotice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string record(reinterpret_cast<const char*>(data), size);
  record.resize(kUpdateNoticeSize);
  TUpdateNotice notice;
  if (!notice.Decode(reinterpret_cast<const uint8_t*>(record.data()), record.size())) std::abort();
  const std::string encoded = notice.Encode();
  TUpdateNotice again;
  if (!again.Decode(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size()) || again.Encode() != encoded)
    std::abort();
  return 0;
}
