// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/core/comm/CommTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/comm/CommLog.h"
#include "core/comm/ModbusRtuClient.h"

#include <gtest/gtest.h>

TTempDir::TTempDir() {
  char pattern[] = "/tmp/vek-comm-test-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  Dir = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  std::filesystem::remove_all(Dir, ec);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TLogCapture::TLogCapture(bool noBuf) {
  ResetCommLog();
  SetCommLogDir(Dir.Path());
  SetCommLogNoBuf(noBuf);
}

TLogCapture::~TLogCapture() {
  ResetCommLog();
  SetCommLogDir("");
  SetCommLogNoBuf(false);
}

std::vector<std::string> TLogCapture::Lines() const {
  CloseCommLog();
  std::string text = ReadWholeFile(CommLogFileName());
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line.size() >= 14 ? line.substr(14) : line);
  return lines;
}

TPty::TPty() {
  MasterFd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (MasterFd < 0 || grantpt(MasterFd) != 0 || unlockpt(MasterFd) != 0) throw std::runtime_error("pty");
  Slave = ptsname(MasterFd);
  fcntl(MasterFd, F_SETFL, fcntl(MasterFd, F_GETFL) | O_NONBLOCK);
}

TPty::~TPty() {
  if (MasterFd >= 0) close(MasterFd);
}

namespace {

// Bytes from fd until it is quiet for quietMs; empty when nothing came within firstMs.
TBytes ReadFrame(int fd, int firstMs, int quietMs) {
  TBytes frame;
  int wait = firstMs;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int rc = poll(&p, 1, wait);
    if (rc <= 0) break;
    uint8_t buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
      // End of the connection, or a pty whose slave side is not open (EIO): nothing more to read.
      if (frame.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      break;
    }
    frame.insert(frame.end(), buf, buf + n);
    wait = quietMs;
  }
  return frame;
}

void WriteAll(int fd, const TBytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      return;
    }
  }
}

// A listening loopback socket on a free port.
int ListenLoopback(int& port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0) throw std::runtime_error("listen");
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return s;
}

// Waits for a connection while watching the stop flag; -1 when stopped.
int AcceptUntilStopped(int listenFd, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{listenFd, POLLIN, 0};
    if (poll(&p, 1, 50) == 1) return accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  }
  return -1;
}

// An answer crosses the pseudo-terminal through a kernel work queue, which a loaded machine can hold up: the line's
// time stands still until the answer can be read on the client's side, or the client, having read it already, has
// spoken again (at most half a second).
void AwaitDelivery(const std::string& slave, int master) {
  const int fd = ::open(slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  for (int waited = 0; waited < 500; waited += 5) {
    pollfd p{fd, POLLIN, 0};
    int unread = 0;
    if (::poll(&p, 1, 5) != 0 || (::ioctl(master, FIONREAD, &unread) == 0 && unread > 0)) break;
  }
  ::close(fd);
}

// A peer stands for a device with a processor of its own: it must answer within the client's window even when
// the test machine is loaded (CI runs two tests at a time on two cores, other checks run beside other work).
// Real-time priority lets its thread run as soon as its wait ends; without the right to it (not root) the thread
// runs as any other.
void RunPromptly() {
  sched_param p{};
  p.sched_priority = 1;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
}

}  // namespace

TClock::time_point TLineClock::Now() const {
  std::lock_guard lock(Lock);
  const time_point real = std::chrono::steady_clock::now();
  if (AnswerOwed()) {
    if (!StillSince) StillSince = real;
    return *StillSince + Offset;
  }
  if (StillSince) {
    Offset -= real - *StillSince;
    StillSince.reset();
  }
  return real + Offset;
}

void TLineClock::SleepUntil(time_point moment) {
  const duration d = moment - Now();
  std::lock_guard lock(Lock);
  if (d <= duration::zero()) return;
  Offset += d;
  Recorded.push_back(d);
}

std::vector<std::chrono::milliseconds> TLineClock::Pauses() const {
  std::lock_guard lock(Lock);
  std::vector<std::chrono::milliseconds> out;
  for (auto d : Recorded) out.push_back(std::chrono::ceil<std::chrono::milliseconds>(d));
  return out;
}

TScriptedSerialPeer::TScriptedSerialPeer(TScript script)
    : Script(std::move(script)), Clock([this] {
        // Owed: the peer is at a frame, or the client's bytes wait unread on the line.
        int unread = 0;
        return Answering || (::ioctl(Pty.Master(), FIONREAD, &unread) == 0 && unread > 0);
      }) {
  Thread = std::thread([this] {
    RunPromptly();
    Run();
  });
}

TScriptedSerialPeer::~TScriptedSerialPeer() {
  Stop = true;
  if (Thread.joinable()) Thread.join();
  if (Streamer.joinable()) Streamer.join();
}

void TScriptedSerialPeer::Run() {
  while (!Stop) {
    // Marked as answering before the frame leaves the line, so that the line's clock never sees it neither
    // unread nor being answered.
    pollfd p{Pty.Master(), POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    Answering = true;
    TBytes frame = ReadFrame(Pty.Master(), 0, 20);
    if (!frame.empty()) {
      {
        std::lock_guard lock(Lock);
        Received.push_back(frame);
      }
      if (Script) {
        TReply reply = Script(frame);
        if (reply.DelayMs > 0) {
          // A peer late on purpose is late in the line's time: the window runs meanwhile.
          Answering = false;
          std::this_thread::sleep_for(std::chrono::milliseconds(reply.DelayMs));
        }
        WriteAll(Pty.Master(), reply.Bytes);
        if (!reply.Bytes.empty()) AwaitDelivery(Pty.SlavePath(), Pty.Master());
      }
    }
    Answering = false;
  }
}

std::vector<TBytes> TScriptedSerialPeer::Frames() const {
  std::lock_guard lock(Lock);
  return Received;
}

void TScriptedSerialPeer::Stream(int durationMs, int intervalMs) {
  Streamer = std::thread([this, durationMs, intervalMs] {
    RunPromptly();
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(durationMs);
    while (!Stop && (durationMs < 0 || std::chrono::steady_clock::now() < end)) {
      WriteAll(Pty.Master(), {0x55});
      std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
  });
}

void TScriptedSerialPeer::Bursts(int burstMs, int gapMs) {
  Streamer = std::thread([this, burstMs, gapMs] {
    RunPromptly();
    while (!Stop) {
      auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(burstMs);
      while (!Stop && std::chrono::steady_clock::now() < end) {
        WriteAll(Pty.Master(), {0x55});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
  });
}

TLibmodbusRtuServer::TLibmodbusRtuServer(int unit) {
  // libmodbus talks through the pty master we hand it; it never opens a device of its own here.
  Ctx = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
  modbus_set_slave(Ctx, unit);
  modbus_set_socket(Ctx, Pty.Master());
  modbus_set_indication_timeout(Ctx, 0, 100000);
  Mapping = modbus_mapping_new_start_address(0, 100, 0, 100, 0, 200, 0, 200);
  Thread = std::thread([this] {
    RunPromptly();
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!Stop) {
      int rc = modbus_receive(Ctx, query);
      if (rc > 0) {
        modbus_reply(Ctx, query, rc, Mapping);
      } else if (rc < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  });
}

TLibmodbusRtuServer::~TLibmodbusRtuServer() {
  Stop = true;
  Thread.join();
  modbus_mapping_free(Mapping);
  modbus_free(Ctx);  // the pty master is closed by TPty
}

TLibmodbusTcpServer::TLibmodbusTcpServer() {
  Ctx = modbus_new_tcp("127.0.0.1", 0);
  ListenFd = ListenLoopback(ListenPort);
  modbus_set_indication_timeout(Ctx, 0, 100000);
  Mapping = modbus_mapping_new_start_address(0, 100, 0, 100, 0, 200, 0, 200);
  Thread = std::thread([this] {
    RunPromptly();
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!Stop) {
      int s = AcceptUntilStopped(ListenFd, Stop);
      if (s < 0) break;
      modbus_set_socket(Ctx, s);
      while (!Stop) {
        int rc = modbus_receive(Ctx, query);
        if (rc > 0) {
          modbus_reply(Ctx, query, rc, Mapping);
        } else if (rc < 0 && errno != ETIMEDOUT) {
          break;  // the client went away
        }
      }
      close(s);
    }
  });
}

void TLibmodbusTcpServer::Shutdown() {
  if (Stop.exchange(true)) return;
  Thread.join();
  close(ListenFd);
  modbus_mapping_free(Mapping);
  modbus_free(Ctx);
}

TScriptedTcpPeer::TScriptedTcpPeer(TScript script) : Script(std::move(script)) {
  ListenFd = ListenLoopback(ListenPort);
  Thread = std::thread([this] {
    RunPromptly();
    while (!Stop) {
      int s = AcceptUntilStopped(ListenFd, Stop);
      if (s < 0) break;
      bool open = true;
      while (!Stop && open) {
        TBytes request = ReadFrame(s, 50, 5);
        if (request.empty()) {
          pollfd p{s, POLLIN, 0};
          if (poll(&p, 1, 0) == 1) {
            uint8_t b;
            if (recv(s, &b, 1, MSG_PEEK) == 0) break;  // the client closed
          }
          continue;
        }
        TReply reply = Script(request);
        if (reply.DelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.DelayMs));
        WriteAll(s, reply.Bytes);
        open = !reply.Close;
      }
      close(s);
    }
  });
}

TScriptedTcpPeer::~TScriptedTcpPeer() {
  Stop = true;
  Thread.join();
  close(ListenFd);
}

TModbusClientParams SerialChannel(int32_t kind, const std::string& port, int32_t baud, int32_t parity, int32_t timeout,
                                  bool secondaryAddressing) {
  TModbusClientParams p;
  p.Kind = static_cast<TChannelKind>(kind);
  p.ComPort = port;
  p.BaudRate = baud;
  p.Parity = parity;
  p.Timeout = timeout;
  p.SecondaryAddressing = secondaryAddressing;
  return p;
}

TBytes RtuFrame(uint8_t unit, const TBytes& pdu) {
  TBytes f(pdu.size() + 1);
  f[0] = unit;
  std::copy(pdu.begin(), pdu.end(), f.begin() + 1);
  uint16_t crc = ModbusCrc16(f.data(), f.size());
  f.push_back(static_cast<uint8_t>(crc));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  return f;
}

void ExerciseReadsAndWrites(TModbusClient& client, uint8_t unit, modbus_mapping_t* map) {
  // Values the server holds from the start.
  for (int i = 0; i < 10; ++i) map->tab_input_bits[i] = (i % 3 == 0);
  for (int i = 0; i < 125; ++i) map->tab_input_registers[i] = static_cast<uint16_t>(0x1000 + i);

  const uint16_t words[] = {0x1234, 0xABCD, 0x0001};
  EXPECT_EQ(client.WriteRegisters(unit, 16, 10, 3, words), mrOk);
  const uint16_t single = 0xBEEF;
  EXPECT_EQ(client.WriteRegisters(unit, 6, 13, 1, &single), mrOk);
  uint16_t back[4] = {};
  EXPECT_EQ(client.ReadRegisters(unit, 3, 10, 4, back), mrOk);
  const uint16_t expected[] = {0x1234, 0xABCD, 0x0001, 0xBEEF};
  EXPECT_TRUE(std::equal(back, back + 4, expected));

  uint16_t inputs[125] = {};
  EXPECT_EQ(client.ReadRegisters(unit, 4, 0, 125, inputs), mrOk);  // the largest read: a 252-byte answer
  EXPECT_EQ(inputs[0], 0x1000);
  EXPECT_EQ(inputs[124], 0x1000 + 124);

  const uint8_t coils[] = {0b10100101, 0b10};  // 10 coils
  EXPECT_EQ(client.WriteCoils(unit, 15, 20, 10, coils), mrOk);
  const uint8_t on = 1;
  EXPECT_EQ(client.WriteCoils(unit, 5, 31, 1, &on), mrOk);
  uint8_t bits[2] = {};
  EXPECT_EQ(client.ReadBits(unit, 1, 20, 12, bits), mrOk);
  EXPECT_EQ(bits[0], 0b10100101);
  EXPECT_EQ(bits[1], 0b1010) << "coils 28-29 as written, 31 switched on";

  uint8_t discrete[2] = {};
  EXPECT_EQ(client.ReadBits(unit, 2, 0, 10, discrete), mrOk);
  EXPECT_EQ(discrete[0], 0b01001001);
  EXPECT_EQ(discrete[1], 0b10);
}
