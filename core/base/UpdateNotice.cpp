#include "core/base/UpdateNotice.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/base/MiscRout.h"

namespace {

constexpr size_t kTextUnits = 260;
constexpr int kSendTimeoutMs = 3000;

void PutI32(std::string& out, int32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
}

int32_t GetI32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

bool Fail(std::string* error, const std::string& what) {
  if (error) *error = what;
  return false;
}

// A folder that must be ours alone: created 0700, refused when it is a link, someone else's or open to others.
bool PrivateFolder(const std::string& path, std::string* error) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Fail(error, path + ": " + LastErrorText());
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Fail(error, path + ": " + LastErrorText());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return Fail(error, path + " is not a private folder of this user");
  return true;
}

std::string SanitisedName(const std::string& name) {
  std::string out;
  for (char c : name) out.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ? c : '_');
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

bool FillAddress(sockaddr_un& addr, const std::string& path) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}

}  // namespace

std::string TUpdateNotice::Encode() const {
  std::string out;
  out.reserve(kUpdateNoticeSize);
  for (size_t i = 0; i < kTextUnits; ++i) {
    const char16_t c = i + 1 < kTextUnits && i < ProductName.size() ? ProductName[i] : u'\0';
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  for (int32_t v : {TargetClientId, SenderClientId, State, Value, Reserved}) PutI32(out, v);
  return out;
}

bool TUpdateNotice::Decode(const uint8_t* data, size_t size) {
  if (size != kUpdateNoticeSize) return false;
  ProductName.clear();
  for (size_t i = 0; i < kTextUnits; ++i) {
    const char16_t c = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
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
  std::string base = runtime && *runtime == '/' ? std::string(runtime) : "/tmp/vek-" + std::to_string(::getuid());
  return base + "/vek-notices/" + SanitisedName(publisher);
}

TNoticeSocket::~TNoticeSocket() { Close(); }

void TNoticeSocket::Close() {
  if (Socket >= 0) ::close(Socket);
  Socket = -1;
  if (!Path.empty()) ::unlink(Path.c_str());
  Path.clear();
}

bool TNoticeSocket::Open(const std::string& publisher, std::string* error) {
  Close();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!(runtime && *runtime == '/')) {
    if (!PrivateFolder("/tmp/vek-" + std::to_string(::getuid()), error)) return false;
  }
  const std::string folder = Folder(publisher);
  const std::string parent = folder.substr(0, folder.rfind('/'));
  if (!PrivateFolder(parent, error) || !PrivateFolder(folder, error)) return false;
  Path = folder + "/" + std::to_string(::getpid()) + ".sock";
  sockaddr_un addr;
  if (!FillAddress(addr, Path)) return Fail(error, "socket path too long: " + Path);
  ::unlink(Path.c_str());  // a leftover of an earlier process with our pid
  Socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (Socket < 0 || ::bind(Socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::string why = LastErrorText();
    Close();
    return Fail(error, "notice socket: " + why);
  }
  return true;
}

bool TNoticeSocket::Receive(uint32_t& kind, TUpdateNotice& notice) {
  if (Socket < 0) return false;
  uint8_t buf[4 + kUpdateNoticeSize + 1];
  for (;;) {
    ssize_t n = ::recv(Socket, buf, sizeof buf, 0);
    if (n < 0) return false;  // nothing waiting
    if (static_cast<size_t>(n) != 4 + kUpdateNoticeSize) continue;  // only whole records count
    kind = static_cast<uint32_t>(GetI32(buf));
    if (notice.Decode(buf + 4, kUpdateNoticeSize)) return true;
  }
}

int TNoticeSocket::Broadcast(const std::string& publisher, uint32_t kind, const TUpdateNotice& notice,
                             bool includeSelf) {
  const std::string folder = Folder(publisher);
  std::string datagram;
  PutI32(datagram, static_cast<int32_t>(kind));
  datagram += notice.Encode();
  const std::string self = std::to_string(::getpid()) + ".sock";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendTimeoutMs);

  int sent = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() < 6 || name.substr(name.size() - 5) != ".sock" || (!includeSelf && name == self)) continue;
    const std::string path = folder + "/" + name;
    sockaddr_un addr;
    if (fd < 0 || !FillAddress(addr, path)) continue;
    for (;;) {
      ssize_t n = ::sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr),
                           sizeof addr);
      if (n == static_cast<ssize_t>(datagram.size())) {
        ++sent;
        break;
      }
      if (errno == ECONNREFUSED || errno == ENOENT) {
        ::unlink(path.c_str());  // its program is gone
        break;
      }
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || std::chrono::steady_clock::now() >= deadline) break;
      ::poll(nullptr, 0, 10);  // the receiver's queue is full: give it a moment
    }
  }
  if (fd >= 0) ::close(fd);
  ::closedir(dir);
  return sent;
}
