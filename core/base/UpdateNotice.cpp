// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/UpdateNotice.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "core/platform/Account.h"

namespace {

// Encodes update notices as fixed 540-byte records and moves them between programs. Each record
// holds 260 UTF-16LE units (520 bytes) followed by five little-endian int32s. Open binds a socket
// named by process id inside the publisher's folder. Broadcast sends a 4-byte kind plus the record
// to every socket file found there, and Receive accepts only datagrams of exactly that 544-byte
// size. Folder is the single source of the path, so sender and receiver agree on where sockets
// live.
constexpr size_t kTextUnits = 260;
constexpr int kSendTimeoutMs = 3000;

void PutI32(std::string& out, int32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
}

// Reads little-endian, the inverse of PutI32.
int32_t GetI32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

bool Fail(std::string* error, const std::string& what) {
  if (error) *error = what;
  return false;
}

// Every character except letters, digits, '-' and '.' becomes '_', so the publisher stays one path
// component; "", "." and ".." get a leading '_'.
std::string SanitisedName(const std::string& name) {
  std::string out;
  for (char c : name) out.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ? c : '_');
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

}  // namespace

std::string TUpdateNotice::Encode() const {
  std::string out;
  out.reserve(kUpdateNoticeSize);
  for (size_t i = 0; i < kTextUnits; ++i) {
    // The last unit is always zero, so at most 259 are written; shorter names are zero-padded to
    // the full 520 bytes.
    const char16_t c = i + 1 < kTextUnits && i < ProductName.size() ? ProductName[i] : u'\0';
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  // The five integers follow at byte 520 in this fixed order, which Decode reads back.
  for (int32_t v : {TargetClientId, SenderClientId, State, Value, Reserved}) PutI32(out, v);
  return out;
}

bool TUpdateNotice::Decode(const uint8_t* data, size_t size) {
  if (size != kUpdateNoticeSize) return false;
  ProductName.clear();
  for (size_t i = 0; i < kTextUnits; ++i) {
    const char16_t c = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    // The name stops at the first zero unit, while the integers are still read at their fixed
    // offset.
    if (c == 0) break;
    ProductName.push_back(c);
  }
  const uint8_t* p = data + 2 * kTextUnits;
  TargetClientId = GetI32(p);
  SenderClientId = GetI32(p + 4);
  State = GetI32(p + 8);
  Value = GetI32(p + 12);
  Reserved = GetI32(p + 16);
  return true;
}

std::string TNoticeSocket::Folder(const std::string& publisher) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute XDG_RUNTIME_DIR is used; otherwise a per-user folder under /tmp, named by
  // user id.
  std::string base = runtime && *runtime == '/' ? std::string(runtime) : "/tmp/vek-" + std::to_string(CurrentUserId());
  return base + "/vek-notices/" + SanitisedName(publisher);
}

TNoticeSocket::~TNoticeSocket() { Close(); }

void TNoticeSocket::Close() { Socket.Close(); }

bool TNoticeSocket::Open(const std::string& publisher, std::string* error) {
  Close();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Uses the same test as Folder, so the /tmp base is made only when Folder will build on it.
  if (!(runtime && *runtime == '/')) {
    if (!MakePrivateFolder("/tmp/vek-" + std::to_string(CurrentUserId()), error)) return false;
  }
  const std::string folder = Folder(publisher);
  const std::string parent = folder.substr(0, folder.rfind('/'));
  // The parent is made before the publisher folder, each made private in turn.
  if (!MakePrivateFolder(parent, error) || !MakePrivateFolder(folder, error)) return false;
  std::string why;
  // Naming by process id is how Broadcast recognises and skips its own socket.
  if (!Socket.Bind(folder + "/" + std::to_string(CurrentProcessId()) + ".sock", &why))
    return Fail(error, "notice socket: " + why);
  return true;
}

bool TNoticeSocket::Receive(uint32_t& kind, TUpdateNotice& notice) {
  // The spare byte lets a datagram longer than a record show up as more than 544 bytes, so it can
  // be discarded.
  uint8_t buf[4 + kUpdateNoticeSize + 1];
  for (;;) {
    const long n = Socket.Receive(buf, sizeof buf);
    if (n < 0) return false;                                        // nothing waiting
    if (static_cast<size_t>(n) != 4 + kUpdateNoticeSize) continue;  // only whole records count
    kind = static_cast<uint32_t>(GetI32(buf));
    if (notice.Decode(buf + 4, kUpdateNoticeSize)) return true;
  }
}

int TNoticeSocket::Broadcast(const std::string& publisher, uint32_t kind, const TUpdateNotice& notice, bool includeSelf,
                             TClock& clock) {
  namespace fs = std::filesystem;
  const std::string folder = Folder(publisher);
  std::string datagram;
  PutI32(datagram, static_cast<int32_t>(kind));
  datagram += notice.Encode();
  const std::string self = std::to_string(CurrentProcessId()) + ".sock";
  // One deadline covers the whole broadcast, not each receiver separately.
  const auto deadline = clock.Now() + std::chrono::milliseconds(kSendTimeoutMs);

  TDatagramSocket sender;
  sender.OpenForSending();
  int sent = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A name needs at least one character before ".sock"; the own socket is skipped unless
    // includeSelf is set.
    if (name.size() < 6 || name.substr(name.size() - 5) != ".sock" || (!includeSelf && name == self)) continue;
    const std::string path = folder + "/" + name;
    for (;;) {
      const auto result = sender.SendTo(path, datagram);
      if (result == TDatagramSocket::srSent) {
        ++sent;
        break;
      }
      if (result == TDatagramSocket::srGone) {
        std::error_code ignored;
        fs::remove(path, ignored);  // its program is gone
        break;
      }
      // Any other result, or a passed deadline, gives up on this receiver and moves on to the
      // next.
      if (result != TDatagramSocket::srFull || clock.Now() >= deadline) break;
      clock.SleepFor(std::chrono::milliseconds(10));  // the receiver's queue is full: give it a moment
    }
  }
  return sent;
}
