// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Test-side helpers: veksim as a child process, a serial port on its terminal, and small masters of our own
// (Modbus RTU, Modbus TCP, M-Bus) that check the simulator's wire formats independently of the program.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace simtest {

using Bytes = std::vector<uint8_t>;

// Runs veksim on a scenario text until destroyed; reads the LINE lines it prints.
class TSimProcess {
 public:
  explicit TSimProcess(const std::string& scenario, const std::vector<std::string>& options = {});
  ~TSimProcess();
  TSimProcess(const TSimProcess&) = delete;
  TSimProcess& operator=(const TSimProcess&) = delete;

  std::string Endpoint(const std::string& line) const;  // terminal path or host:port
  int Port(const std::string& line) const;
  std::string Command(const std::string& command);      // the answer line
  nlohmann::json Stats();
  // The request counters of the part answering at this unit id.
  nlohmann::json DeviceStats(int unit);
  void Signal(int signal);
  std::string ReadLine();  // the next line veksim prints; empty after a long wait

 private:
  pid_t Pid = -1;
  int In = -1, Out = -1;
  std::string ScenarioFile, Pending;
  std::vector<std::pair<std::string, std::string>> Lines;
};

// A serial port opened on the simulator's terminal, raw, at a baud rate.
class TSerial {
 public:
  TSerial(const std::string& path, int baud);
  ~TSerial();
  void Write(const Bytes& bytes);
  // Bytes that arrive within firstMs, then until quietMs pass without a byte.
  Bytes Read(int firstMs = 2000, int quietMs = 80);
  void Drain();

 private:
  int Fd = -1;
};

// One veksim process shared by the tests of a suite (started once: a suite's tests run in one process).
template <const char* Scenario, class Base = testing::Test>
class TSimSuite : public Base {
 protected:
  static void SetUpTestSuite() { Sim = new TSimProcess(Scenario); }
  static void TearDownTestSuite() {
    delete Sim;
    Sim = nullptr;
  }
  static inline TSimProcess* Sim = nullptr;
};

uint16_t Crc(const Bytes& bytes);
Bytes RtuFrame(uint8_t unit, const Bytes& pdu);  // with CRC
// Exchanges one request; returns the raw answer frame (empty: no answer).
Bytes RtuTransact(TSerial& port, uint8_t unit, const Bytes& pdu, int firstMs = 2000);
Bytes ReadPdu(uint8_t fc, uint16_t start, uint16_t quantity);
Bytes WritePdu(uint16_t start, const std::vector<uint16_t>& values);  // function 16
// The registers of a read answer frame (unit, fc, count, words, CRC).
std::vector<uint16_t> Words(const Bytes& frame);

// Modbus TCP: one request on a fresh connection; empty when the gateway said nothing within waitMs.
Bytes TcpTransact(int port, uint8_t unit, const Bytes& pdu, int waitMs = 3000);

// M-Bus frames.
Bytes MBusShort(uint8_t c, uint8_t a);
Bytes MBusLong(uint8_t c, uint8_t a, uint8_t ci, const Bytes& data);
Bytes MBusSelect(uint32_t idMask);  // wildcard manufacturer, version and medium

// Runs mbpoll with the arguments; returns its exit code and puts its standard output in out.
int RunMbpoll(const std::vector<std::string>& args, std::string& out);
// The values mbpoll printed ("[20480]: 	123" lines) in order.
std::vector<long> MbpollValues(const std::string& out);

}  // namespace simtest
