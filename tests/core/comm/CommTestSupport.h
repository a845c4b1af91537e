// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Peers and fakes for the bus tests: pseudo-terminal pairs with scripted or libmodbus peers, loopback
// servers, a clock whose pauses cost no time (tests/FakeClock.h), and a communication log in a temporary
// folder.
#include <modbus/modbus.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/comm/ModbusClientParams.h"
#include "tests/FakeClock.h"

using TBytes = std::vector<uint8_t>;

class TTempDir {
public:
  TTempDir();
  ~TTempDir();
  const std::string& Path() const { return Dir; }

private:
  std::string Dir;
};

std::string ReadWholeFile(const std::string& path);

// Sends the communication log to a fresh temporary folder, unbuffered, for one test.
class TLogCapture {
public:
  explicit TLogCapture(bool noBuf = true);
  ~TLogCapture();
  // The log's lines without their time stamps.
  std::vector<std::string> Lines() const;
  std::string Folder() const { return Dir.Path(); }

private:
  TTempDir Dir;
};

// A pseudo-terminal: the test holds the master, the client opens SlavePath.
class TPty {
public:
  TPty();
  ~TPty();
  int Master() const { return MasterFd; }
  const std::string& SlavePath() const { return Slave; }

private:
  int MasterFd = -1;
  std::string Slave;
};

// The time of a scripted line: real time in which pauses cost nothing (as TFakeClock), standing still while a request
// waits for the peer's answer (unread on the line, or read and not yet answered). A peer held up by a loaded machine
// so still answers within the client's window, while a peer that does not answer lets the window run out in real
// time. For tests of what a client does with an answer, not of the window's length.
class TLineClock : public TClock {
public:
  explicit TLineClock(std::function<bool()> answerOwed) : AnswerOwed(std::move(answerOwed)) {}
  time_point Now() const override;
  void SleepUntil(time_point moment) override;
  // The pauses, rounded up to whole milliseconds.
  std::vector<std::chrono::milliseconds> Pauses() const;

private:
  std::function<bool()> AnswerOwed;
  mutable std::mutex Lock;
  mutable duration Offset{};  // pauses skipped, less the time stood still
  mutable std::optional<time_point> StillSince;
  std::vector<duration> Recorded;
};

// A peer on the master side of a pty. A frame is what arrives before the line is quiet for 20 ms; the
// script answers each frame (after an optional delay). Stream() sends filler traffic for a while.
class TScriptedSerialPeer {
public:
  struct TReply {
    TBytes Bytes;
    int DelayMs = 0;
  };
  using TScript = std::function<TReply(const TBytes& frame)>;

  explicit TScriptedSerialPeer(TScript script);
  ~TScriptedSerialPeer();
  const std::string& PortPath() const { return Pty.SlavePath(); }
  // Frames received so far.
  std::vector<TBytes> Frames() const;
  // Sends one byte every intervalMs for durationMs (durationMs < 0: until the peer is destroyed).
  void Stream(int durationMs, int intervalMs = 5);
  // Sends bursts of 'burstMs' traffic separated by 'gapMs' of silence until destroyed.
  void Bursts(int burstMs, int gapMs);
  // The line's time for the client (see TLineClock).
  TLineClock& LineClock() { return Clock; }

private:
  void Run();
  TPty Pty;
  TScript Script;
  mutable std::mutex Lock;
  std::vector<TBytes> Received;
  std::atomic<bool> Stop{false};
  std::atomic<bool> Answering{false};  // a frame has arrived and its answer is not yet written
  TLineClock Clock;
  std::thread Thread;
  std::thread Streamer;
};

// A libmodbus RTU server on the master side of a pty, serving one unit.
class TLibmodbusRtuServer {
public:
  explicit TLibmodbusRtuServer(int unit);
  ~TLibmodbusRtuServer();
  const std::string& PortPath() const { return Pty.SlavePath(); }
  modbus_mapping_t* Map() const { return Mapping; }

private:
  TPty Pty;
  modbus_t* Ctx = nullptr;
  modbus_mapping_t* Mapping = nullptr;
  std::atomic<bool> Stop{false};
  std::thread Thread;
};

// A libmodbus TCP server on a free loopback port; serves connections one after another.
class TLibmodbusTcpServer {
public:
  TLibmodbusTcpServer();
  ~TLibmodbusTcpServer() { Shutdown(); }
  int Port() const { return ListenPort; }
  modbus_mapping_t* Map() const { return Mapping; }
  // Stops serving and closes every connection (a gateway going away).
  void Shutdown();

private:
  modbus_t* Ctx = nullptr;
  modbus_mapping_t* Mapping = nullptr;
  int ListenFd = -1;
  int ListenPort = 0;
  std::atomic<bool> Stop{false};
  std::thread Thread;
};

// A scripted TCP peer on a free loopback port: each received chunk is answered by the script; an empty
// answer with Close set closes the connection.
class TScriptedTcpPeer {
public:
  struct TReply {
    TBytes Bytes;
    bool Close = false;
    int DelayMs = 0;
  };
  using TScript = std::function<TReply(const TBytes& request)>;
  explicit TScriptedTcpPeer(TScript script);
  ~TScriptedTcpPeer();
  int Port() const { return ListenPort; }

private:
  TScript Script;
  int ListenFd = -1;
  int ListenPort = 0;
  std::atomic<bool> Stop{false};
  std::thread Thread;
};

// The parameters of a serial channel.
TModbusClientParams SerialChannel(int32_t kind, const std::string& port, int32_t baud, int32_t parity, int32_t timeout,
                                  bool secondaryAddressing = false);

// An RTU frame: unit, PDU, CRC.
TBytes RtuFrame(uint8_t unit, const TBytes& pdu);

class TModbusClient;
// Writes and reads back coils and registers of every kind through the request builders against a
// libmodbus server's mapping (0-99 bits, 0-199 registers).
void ExerciseReadsAndWrites(TModbusClient& client, uint8_t unit, modbus_mapping_t* map);
