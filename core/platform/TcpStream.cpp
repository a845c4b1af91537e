// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/TcpStream.h"

#include <algorithm>

bool TTcpStream::Open(const std::string& host, int port, int timeoutMs) {
  return Connection.Connect(host, port, timeoutMs, *Clock);
}

void TTcpStream::Purge() {
  if (Connection.IsOpen()) Connection.DiscardInput();
}

bool TTcpStream::Write(const uint8_t* data, size_t length, int) {
  // Frames are small: the system takes them whole or the connection is broken.
  return Connection.IsOpen() && Connection.Send(data, length);
}

size_t TTcpStream::Read(uint8_t* data, size_t want, int timeoutMs) {
  if (!Connection.IsOpen()) return 0;
  const auto deadline = Clock->Now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  size_t got = 0;
  while (got < want) {
    const int left = MillisecondsLeft(*Clock, deadline);
    const long n = Connection.Receive(data + got, want - got, std::max(left, 0), *Clock);
    if (n <= 0) break;  // the wait ended, nothing was there, or the gateway closed the connection
    got += static_cast<size_t>(n);
  }
  return got;
}

bool TTcpStream::SetBaudRate(int, std::string* error) {
  if (error) *error = "the gateway sets the rate of its line";
  return false;
}
