// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a client of a serial protocol needs of its line: bytes out, bytes in within a wait, and a purge. The serial
// port is one; a TCP connection to a transparent gateway (which passes the same bytes to its serial side) is the
// other. Framing, check sums and answer windows stay with the client, so they are the same on both.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/platform/Clock.h"

class TByteStream {
public:
  virtual ~TByteStream() = default;
  virtual bool IsOpen() const = 0;
  virtual void Close() = 0;
  // Discards what was received and not yet sent.
  virtual void Purge() = 0;
  // Writes the frame and returns once it has left, or false when that takes longer than timeoutMs or fails.
  virtual bool Write(const uint8_t* data, size_t length, int timeoutMs) = 0;
  // Reads until 'want' bytes have arrived or timeoutMs has passed (0: only what is there); returns the count.
  virtual size_t Read(uint8_t* data, size_t want, int timeoutMs) = 0;
  // Changes the rate of the line; false with the reason in error (when given) when the line does not take it.
  virtual bool SetBaudRate(int baudRate, std::string* error) = 0;
  virtual void SetClock(TClock& clock) = 0;
};
