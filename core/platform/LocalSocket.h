// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Unix datagram sockets named by paths, and the private folders that hold them.
#include <cstddef>
#include <cstdint>
#include <string>

// A folder that must be ours alone: created 0700 when missing; false (and why) when it is a link, someone else's
// or open to others.
bool MakePrivateFolder(const std::string& path, std::string* error);

class TDatagramSocket {
public:
  TDatagramSocket() = default;
  TDatagramSocket(const TDatagramSocket&) = delete;
  TDatagramSocket& operator=(const TDatagramSocket&) = delete;
  ~TDatagramSocket() { Close(); }

  // A non-blocking socket bound to path (a leftover file there is removed first); false and why on failure.
  bool Bind(const std::string& path, std::string* error);
  // An unbound socket, for sending only.
  bool OpenForSending();
  // Closes and removes the bound path.
  void Close();
  int Fd() const { return Socket; }

  // One waiting datagram: its size (it may have been cut to capacity), or -1 when nothing is waiting.
  long Receive(uint8_t* data, size_t capacity);

  enum TSendResult { srSent, srGone, srFull, srFailed };
  // srGone: nobody listens at path (a stale socket or none); srFull: the receiver's queue is full for now.
  TSendResult SendTo(const std::string& path, const std::string& datagram);

private:
  int Socket = -1;
  std::string BoundPath;
};
