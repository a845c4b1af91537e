#include "core/comm/ModbusTcpClient.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/comm/CommLog.h"

int TcpConnectTimeoutMs(int readTimeout) { return std::max(3000, 2 * readTimeout); }

int32_t ParseTcpAnswer(const uint8_t* data, size_t length, uint16_t transactionId, uint8_t requestFunction,
                       uint8_t* pdu, size_t capacity, size_t& pduLength) {
  if (length <= 6) return mrNoAnswer;
  if (((data[0] << 8) | data[1]) != transactionId) return mrCrcError;
  if (data[2] != 0 || data[3] != 0) return mrMalformed;
  size_t announced = static_cast<size_t>((data[4] << 8) | data[5]);  // unit + PDU
  if (length < announced + 6) return mrTcpTruncated;
  // The length field, not what happened to arrive with it, delimits the answer.
  if (announced < 2) return mrNoAnswer;
  size_t n = announced - 1;
  if (n > capacity) return mrTcpTooLong;
  std::copy(data + kTcpHeader, data + kTcpHeader + n, pdu);
  pduLength = n;
  if (pdu[0] == requestFunction) return mrOk;
  if (pdu[0] == (requestFunction | 0x80) && n >= 2) return mrException + pdu[1];
  return mrException;
}

TModbusTcpClient::TModbusTcpClient(const TModbusClientParams& params)
    : host(params.host), port(params.port), readTimeout(params.readTimeout),
      connectTimeout(TcpConnectTimeoutMs(params.readTimeout)) {}

TModbusTcpClient::~TModbusTcpClient() { TModbusTcpClient::Close(); }

bool TModbusTcpClient::Connect() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) {
    errno = 0;  // the name did not resolve: no system error to tell
    return false;
  }
  auto deadline = Clock->Now() + std::chrono::milliseconds(connectTimeout);
  for (addrinfo* a = list; a && Socket < 0; a = a->ai_next) {
    int s = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) continue;
    bool ok = connect(s, a->ai_addr, a->ai_addrlen) == 0;
    if (!ok && errno == EINPROGRESS) {
      pollfd p{s, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      const int ready = poll(&p, 1, MillisecondsLeft(*Clock, deadline));
      ok = ready == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      if (!ok) errno = ready == 0 ? ETIMEDOUT : err != 0 ? err : errno;  // callers may tell the user why
    }
    if (ok) {
      int one = 1;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // requests are small and wait for answers
      Socket = s;
    } else {
      const int why = errno;
      close(s);
      errno = why;
    }
  }
  freeaddrinfo(list);
  return Socket >= 0;
}

bool TModbusTcpClient::Open() {
  Close();
  Connect();  // failures only leave the client closed
  transactionId = 0;
  return IsOpen();
}

void TModbusTcpClient::Close() {
  if (Socket < 0) return;
  close(Socket);
  Socket = -1;
}

bool TModbusTcpClient::IsOpen() {
  if (Socket < 0) return false;
  pollfd p{Socket, POLLIN, 0};
  if (poll(&p, 1, 0) < 0) return false;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
  if (p.revents & POLLIN) {
    uint8_t byte;
    ssize_t n = recv(Socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;  // closed by the peer
  }
  return true;
}

void TModbusTcpClient::DiscardInput() {
  uint8_t scrap[512];
  while (recv(Socket, scrap, sizeof scrap, MSG_DONTWAIT) > 0) {
  }
}

int32_t TModbusTcpClient::Transact(uint8_t unitId, const uint8_t* request, size_t requestLength, uint8_t* response,
                                   size_t responseCapacity, size_t& responseLength, size_t, size_t) {
  if (!IsOpen()) return mrNotOpen;
  if (requestLength > kTcpMaxRequestPdu || requestLength == 0) return mrRequestTooLong;

  uint8_t frame[kTcpHeader + kTcpMaxRequestPdu];
  uint16_t tid = transactionId++;
  size_t length = requestLength + 1;
  const uint8_t header[kTcpHeader] = {static_cast<uint8_t>(tid >> 8), static_cast<uint8_t>(tid), 0, 0,
                                      static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), unitId};
  std::copy(header, header + kTcpHeader, frame);
  std::copy(request, request + requestLength, frame + kTcpHeader);
  size_t frameLength = kTcpHeader + requestLength;
  LogSent(frame, frameLength);

  DiscardInput();
  if (send(Socket, frame, frameLength, MSG_NOSIGNAL) != static_cast<ssize_t>(frameLength)) {
    Close();  // the connection is broken; the job reopens the client
    return mrNotOpen;
  }

  uint8_t answer[kTcpMaxAnswer];
  ssize_t got = recv(Socket, answer, sizeof answer, MSG_DONTWAIT);
  if (got < 0 && readTimeout > 0) {
    auto deadline = Clock->Now() + std::chrono::milliseconds(readTimeout);
    while (got < 0) {
      pollfd p{Socket, POLLIN, 0};
      int rc = poll(&p, 1, MillisecondsLeft(*Clock, deadline));
      if (rc == 0 || (rc < 0 && errno != EINTR)) return mrWriteFailed;  // no answer within the read time-out
      got = recv(Socket, answer, sizeof answer, MSG_DONTWAIT);
      if (got < 0 && errno != EAGAIN && errno != EINTR) break;
    }
  }
  size_t taken = got > 0 ? static_cast<size_t>(got) : 0;  // 0: closed by the gateway or nothing buffered
  LogReceived(answer, taken);
  return ParseTcpAnswer(answer, taken, tid, request[0], response, responseCapacity, responseLength);
}
