// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/TcpConnection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

// Any earlier socket is closed first, so a failed Connect leaves the object closed. Each address
// getaddrinfo returns is tried in turn, and the first one that connects is kept.
bool TTcpConnection::Connect(const std::string& host, int port, int timeoutMs, const TClock& clock) {
  Close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) {
    errno = 0;  // the name did not resolve: no system error to tell
    return false;
  }
  // A single deadline covers every address. A slow first address leaves less of timeoutMs for the
  // ones after it.
  auto deadline = clock.Now() + std::chrono::milliseconds(timeoutMs);
  // The loop stops at the first success, because a connected socket sets Fd to 0 or above.
  for (addrinfo* a = list; a && Fd < 0; a = a->ai_next) {
    // With a non-blocking socket, connect returns at once (usually with EINPROGRESS), so poll can
    // bound the wait. SOCK_CLOEXEC keeps the socket out of programs started with exec.
    int s = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) continue;
    bool ok = connect(s, a->ai_addr, a->ai_addrlen) == 0;
    if (!ok && errno == EINPROGRESS) {
      pollfd p{s, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      const int ready = poll(&p, 1, MillisecondsLeft(clock, deadline));
      // Once the socket is writable, SO_ERROR holds the outcome of the pending connect; 0 means it
      // succeeded.
      ok = ready == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      // The reason is chosen in order: no readiness within the time gives ETIMEDOUT, then the
      // socket's own error, then whatever poll or getsockopt left in errno.
      if (!ok) errno = ready == 0 ? ETIMEDOUT : err != 0 ? err : errno;  // callers may tell the user why
    }
    if (ok) {
      int one = 1;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // requests are small and wait for answers
      Fd = s;
    } else {
      // close can overwrite errno, so the connect's reason is saved and put back for the caller.
      const int why = errno;
      close(s);
      errno = why;
    }
  }
  freeaddrinfo(list);
  return Fd >= 0;
}

void TTcpConnection::Close() {
  if (Fd < 0) return;
  close(Fd);
  Fd = -1;
}

// This check never blocks, since poll runs with a zero time-out. A readable socket whose one-byte
// peek returns 0 has been closed by the peer; MSG_PEEK leaves the byte for the next Receive.
bool TTcpConnection::Alive() const {
  if (Fd < 0) return false;
  pollfd p{Fd, POLLIN, 0};
  if (poll(&p, 1, 0) < 0) return false;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
  if (p.revents & POLLIN) {
    uint8_t byte;
    ssize_t n = recv(Fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;  // closed by the peer
  }
  return true;
}

// Reads until recv returns 0 or less: nothing left, peer closed, or an error.
void TTcpConnection::DiscardInput() {
  uint8_t scrap[512];
  while (recv(Fd, scrap, sizeof scrap, MSG_DONTWAIT) > 0) {
  }
}

bool TTcpConnection::Send(const uint8_t* data, size_t length) {
  // A partial send counts as failure. MSG_NOSIGNAL makes a closed peer give an error instead of
  // SIGPIPE, whose default action ends the process.
  return send(Fd, data, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
}

// One non-blocking read is tried first, and the wait starts only when it finds nothing and
// timeoutMs is above 0. For example, with timeoutMs 0 and no data, got is -1 and the result is 0.
long TTcpConnection::Receive(uint8_t* data, size_t capacity, int timeoutMs, const TClock& clock) {
  ssize_t got = recv(Fd, data, capacity, MSG_DONTWAIT);
  if (got < 0 && timeoutMs > 0) {
    auto deadline = clock.Now() + std::chrono::milliseconds(timeoutMs);
    while (got < 0) {
      pollfd p{Fd, POLLIN, 0};
      int rc = poll(&p, 1, MillisecondsLeft(clock, deadline));
      // Returning -1 here, on time-out or a poll error other than EINTR, separates "waited,
      // nothing came" from 0.
      if (rc == 0 || (rc < 0 && errno != EINTR)) return -1;
      got = recv(Fd, data, capacity, MSG_DONTWAIT);
      // On EAGAIN or EINTR the loop polls again; any other error leaves it, and the method returns
      // 0.
      if (got < 0 && errno != EAGAIN && errno != EINTR) break;
    }
  }
  return got > 0 ? static_cast<long>(got) : 0;
}
