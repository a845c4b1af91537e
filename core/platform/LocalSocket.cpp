// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/LocalSocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/platform/SystemError.h"

namespace {

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

bool FillAddress(sockaddr_un& addr, const std::string& path) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The memset has already zeroed sun_path, so the path must leave room for that terminating zero:
  // a path of exactly sizeof sun_path bytes is refused.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}

}  // namespace

bool MakePrivateFolder(const std::string& path, std::string* error) {
  // EEXIST is accepted so an existing folder goes on to the checks below, which decide whether it
  // may be used.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Fail(error, path + ": " + LastErrorText());
  struct stat st {};
  // lstat does not follow links, so a link to a folder fails the S_ISDIR test.
  if (::lstat(path.c_str(), &st) != 0) return Fail(error, path + ": " + LastErrorText());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return Fail(error, path + " is not a private folder of this user");
  return true;
}

bool TDatagramSocket::Bind(const std::string& path, std::string* error) {
  Close();
  sockaddr_un addr;
  if (!FillAddress(addr, path)) return Fail(error, "socket path too long: " + path);
  ::unlink(path.c_str());
  Socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // BoundPath is set before bind so that the Close on failure also removes the path.
  BoundPath = path;
  if (Socket < 0 || ::bind(Socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // The error text is taken before Close, whose close and unlink calls may change errno.
    const std::string why = LastErrorText();
    Close();
    return Fail(error, why);
  }
  return true;
}

bool TDatagramSocket::OpenForSending() {
  Close();
  // This socket has no SOCK_NONBLOCK; SendTo passes MSG_DONTWAIT on each call instead.
  Socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return Socket >= 0;
}

void TDatagramSocket::Close() {
  if (Socket >= 0) ::close(Socket);
  Socket = -1;
  // Removing the file lets a later Bind at the same path start fresh and leaves nothing behind
  // after the destructor.
  if (!BoundPath.empty()) ::unlink(BoundPath.c_str());
  BoundPath.clear();
}

long TDatagramSocket::Receive(uint8_t* data, size_t capacity) {
  if (Socket < 0) return -1;
  const ssize_t n = ::recv(Socket, data, capacity, 0);
  // On the non-blocking bound socket, recv fails with EAGAIN when nothing waits; that and any
  // other error both give -1.
  return n < 0 ? -1 : static_cast<long>(n);
}

TDatagramSocket::TSendResult TDatagramSocket::SendTo(const std::string& path, const std::string& datagram) {
  sockaddr_un addr;
  if (Socket < 0 || !FillAddress(addr, path)) return srFailed;
  const ssize_t n =
      ::sendto(Socket, datagram.data(), datagram.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (n == static_cast<ssize_t>(datagram.size())) return srSent;
  // ECONNREFUSED comes when a file is at the path but no socket listens on it; ENOENT comes when
  // nothing is there.
  if (errno == ECONNREFUSED || errno == ENOENT) return srGone;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return srFull;
  return srFailed;
}
