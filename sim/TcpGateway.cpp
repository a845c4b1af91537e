// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/TcpGateway.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace sim {
namespace {

constexpr size_t kMbapHeader = 7;
// The MBAP length counts the unit id plus the PDU, so 254 is 1 + 253.
constexpr size_t kMaxLengthField = 254;  // unit id and a PDU of at most 253 bytes
constexpr size_t kMaxClients = 32;
constexpr uint8_t kGatewayTargetFailed = 0x0B;

}  // namespace

// Stopping first ends Run before the descriptors it polls are closed.
TTcpGateway::~TTcpGateway() {
  Stop();
  for (auto& [fd, buffer] : Clients) ::close(fd);
  if (Listener >= 0) ::close(Listener);
}

void TTcpGateway::Open() {
  // Non-blocking, so accept4 in Run never waits.
  Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (Listener < 0) throw std::runtime_error("cannot create a socket");
  const int one = 1;
  ::setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(Cfg.Port));
  if (::inet_pton(AF_INET, Cfg.Host.c_str(), &a.sin_addr) != 1) throw std::runtime_error("bad host address " + Cfg.Host);
  if (::bind(Listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(Listener, 8) != 0)
    throw std::runtime_error("cannot listen on " + Cfg.Host + ":" + std::to_string(Cfg.Port) + ": " + std::strerror(errno));
  // With port 0 the system picks a port; getsockname reads the real one, which Endpoint reports.
  socklen_t size = sizeof a;
  ::getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &size);
  BoundPort = ntohs(a.sin_port);
  for (TSimDevice* d : Devs) d->SetLineBaud(Cfg.Baud);
}

std::string TTcpGateway::Endpoint() const { return Cfg.Host + ":" + std::to_string(BoundPort); }

void TTcpGateway::Run() {
  while (!Stopping) {
    // The poll set is rebuilt on each pass, with the listener at index 0; the 50 ms timeout makes
    // Stopping be checked at least that often.
    std::vector<pollfd> fds = {{Listener, POLLIN, 0}};
    for (auto& [fd, buffer] : Clients) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      const int client = ::accept4(Listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      // A connection over the limit is accepted and closed at once; a MaxClients of 0 or less
      // means kMaxClients.
      if (client >= 0 && Clients.size() >= (Cfg.MaxClients > 0 ? static_cast<size_t>(Cfg.MaxClients) : kMaxClients)) {
        ::close(client);
      } else if (client >= 0) {
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // operator[] creates the client with an empty buffer.
        Clients[client];
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int fd = fds[i].fd;
      std::vector<uint8_t>& buffer = Clients[fd];
      uint8_t chunk[512];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      bool keep = n > 0;
      if (keep) buffer.insert(buffer.end(), chunk, chunk + n);
      // A buffer may hold several requests; each complete one is served in turn.
      while (keep && buffer.size() >= kMbapHeader) {
        const size_t before = buffer.size();
        keep = Serve(fd, buffer);
        if (buffer.size() == before) break;  // waiting for the rest of a request
      }
      // EAGAIN, meaning no data yet, keeps the client; end of stream, a read error or a header
      // Serve cannot parse closes it.
      if (!keep && !(n < 0 && errno == EAGAIN)) {
        ::close(fd);
        Clients.erase(fd);
      }
    }
  }
}

bool TTcpGateway::Serve(int client, std::vector<uint8_t>& buffer) {
  // MBAP layout: bytes 0-1 transaction id, 2-3 protocol id, 4-5 length, 6 unit id, then the PDU.
  const uint16_t protocol = static_cast<uint16_t>(buffer[2] << 8 | buffer[3]);
  const size_t length = static_cast<size_t>(buffer[4] << 8 | buffer[5]);
  // A header that is not Modbus: there is no telling where the next request starts.
  if (protocol != 0 || length < 2 || length > kMaxLengthField) return false;
  // For example, a read request with a 5-byte PDU has length 6 and needs 12 bytes in all; until
  // then the buffer is kept as it is.
  if (buffer.size() < 6 + length) return true;
  const std::vector<uint8_t> request(buffer.begin(), buffer.begin() + static_cast<long>(6 + length));
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(6 + length));
  const uint8_t unit = request[6];
  const uint8_t* pdu = request.data() + kMbapHeader;
  const size_t pduLength = length - 1;

  // A device answering with a bad CRC is, to the gateway, a device that did not answer.
  auto reaches = [&](TSimDevice& d) { return d.UnitId() == unit && !d.Faults().BadCrc; };
  // Unit 0 is offered to no device, so it gets the gateway's own exception unless the gateway is
  // silent.
  std::vector<TAnswer> answers =
      unit == 0 ? std::vector<TAnswer>{} : AnswerModbus(pdu, pduLength, false, reaches, [](TSimDevice& d) { return d.UnitId(); });
  std::vector<uint8_t> answerPdu;
  uint8_t answerUnit = unit;
  if (!answers.empty()) {
    SleepMs(DelayOf(answers));
    answerPdu = answers.front().Pdu;
    answerUnit = answers.front().Unit;
  } else if (Cfg.Silent) {
    return true;
  } else {
    // The function code gets its top bit set (0x03 becomes 0x83), followed by exception code 0x0B.
    answerPdu = {static_cast<uint8_t>(pdu[0] | 0x80), kGatewayTargetFailed};
  }
  // Timing: the serial side of the gateway carries request and answer at its baud rate.
  if (Cfg.Timing) SleepMs(CharactersMs(pduLength + 3 + answerPdu.size() + 3, Cfg.Baud));
  // The transaction id is echoed, the protocol id is 0 and the length counts the unit byte plus
  // the answer PDU.
  std::vector<uint8_t> out = {request[0], request[1], 0, 0, static_cast<uint8_t>((answerPdu.size() + 1) >> 8),
                              static_cast<uint8_t>(answerPdu.size() + 1), answerUnit};
  out.insert(out.end(), answerPdu.begin(), answerPdu.end());
  WriteAll(client, out.data(), out.size(), 1000);
  // This runs only after the reply is written, so what a device does once its answer has left,
  // such as a new baud rate, follows the reply.
  AfterAnswers(answers);
  return true;
}

}  // namespace sim
