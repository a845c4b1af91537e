// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The notice the updaters send to the other running programs of the same publisher, and its transport:
// one Unix datagram socket per program in a private folder of the publisher.
#include <cstdint>
#include <string>
#include <vector>

#include "core/platform/Clock.h"
#include "core/platform/LocalSocket.h"

inline constexpr size_t kUpdateNoticeSize = 540;
inline constexpr uint32_t kNoticeSoftware = 1;
inline constexpr uint32_t kNoticePackage = 2;

struct TUpdateNotice {
  std::u16string ProductName;  // at most 259 code units are kept
  int32_t TargetClientId = 0;
  int32_t SenderClientId = 0;
  int32_t State = 0;
  int32_t Value = 0;
  int32_t Reserved = 0;

  std::string Encode() const;  // the 540-byte little-endian record
  // False unless the record is exactly 540 bytes.
  bool Decode(const uint8_t* data, size_t size);
};

class TNoticeSocket {
public:
  TNoticeSocket() = default;
  ~TNoticeSocket();
  TNoticeSocket(const TNoticeSocket&) = delete;
  TNoticeSocket& operator=(const TNoticeSocket&) = delete;

  // Binds this program's socket in the publisher's folder (created 0700, checked to be ours).
  bool Open(const std::string& publisher, std::string* error = nullptr);
  void Close();
  int Fd() const { return Socket.Fd(); }

  // Reads one waiting datagram: its kind and notice. False when nothing valid was waiting.
  bool Receive(uint32_t& kind, TUpdateNotice& notice);
  // Sends to every other program of the publisher (stale sockets are removed); returns how many got it. A full
  // queue is waited for up to 3 s by the clock.
  static int Broadcast(const std::string& publisher, uint32_t kind, const TUpdateNotice& notice,
                       bool includeSelf = false, TClock& clock = SystemClock());
  // The publisher's folder of sockets.
  static std::string Folder(const std::string& publisher);

private:
  TDatagramSocket Socket;
};
