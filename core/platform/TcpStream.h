// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A byte stream over a TCP connection: a transparent serial gateway carries the bytes to and from its line as they
// are, so RTU and M-Bus frames keep their own framing. The line's rate is the gateway's to set.
#include "core/platform/ByteStream.h"
#include "core/platform/TcpConnection.h"

class TTcpStream : public TByteStream {
public:
  ~TTcpStream() override { Close(); }
  // False leaves errno telling why (0: the name did not resolve).
  bool Open(const std::string& host, int port, int timeoutMs);
  bool IsOpen() const override { return Connection.IsOpen(); }
  void Close() override { Connection.Close(); }
  void Purge() override;
  bool Write(const uint8_t* data, size_t length, int timeoutMs) override;
  size_t Read(uint8_t* data, size_t want, int timeoutMs) override;
  // Always refused: the gateway's serial side keeps the rate it was set to.
  bool SetBaudRate(int baudRate, std::string* error) override;
  void SetClock(TClock& clock) override { Clock = &clock; }

private:
  TTcpConnection Connection;
  TClock* Clock = &SystemClock();
};
