// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A TCP connection over POSIX sockets: non-blocking, every wait a poll() bounded by the caller's clock.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/platform/Clock.h"

class TTcpConnection {
public:
  TTcpConnection() = default;
  TTcpConnection(const TTcpConnection&) = delete;
  TTcpConnection& operator=(const TTcpConnection&) = delete;
  ~TTcpConnection() { Close(); }

  // Tries every address of the host until one connects within timeoutMs. False leaves errno telling why
  // (0: the name did not resolve).
  bool Connect(const std::string& host, int port, int timeoutMs, const TClock& clock);
  void Close();
  bool IsOpen() const { return Fd >= 0; }
  // False once the peer has closed the connection or it broke.
  bool Alive() const;
  // Drops whatever has arrived unasked.
  void DiscardInput();
  // True when all bytes were handed to the system.
  bool Send(const uint8_t* data, size_t length);
  // Takes what has arrived, in one read; when nothing is there and timeoutMs > 0, waits for it. The number of bytes
  // taken (0: closed by the peer or nothing there), or -1 when the wait ended without data.
  long Receive(uint8_t* data, size_t capacity, int timeoutMs, const TClock& clock);

private:
  int Fd = -1;
};
