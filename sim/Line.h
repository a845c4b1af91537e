// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A simulated line: a thread that owns one endpoint (pseudo-terminal or listening socket) and lets the
// devices on it answer. All device state is guarded by one lock shared with the control commands.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/Scenario.h"
#include "sim/SimDevice.h"

namespace sim {

class TLine {
 public:
  TLine(const TLineConfig& config, std::vector<TSimDevice*> devices, std::mutex& lock);
  virtual ~TLine();
  TLine(const TLine&) = delete;
  TLine& operator=(const TLine&) = delete;

  virtual void Open() = 0;  // throws std::runtime_error
  virtual std::string Endpoint() const = 0;  // what a client opens: a terminal path or host:port
  void Start();
  void Stop();
  const TLineConfig& Config() const { return Cfg; }
  const std::vector<TSimDevice*>& Devices() const { return Devs; }

 protected:
  virtual void Run() = 0;  // until Stopping

  struct TAnswer {
    TSimDevice* Device;
    uint8_t Unit;
    std::vector<uint8_t> Pdu;
  };
  // Lets every device that `reaches` selects answer one request PDU (under the lock).
  std::vector<TAnswer> AnswerModbus(const uint8_t* pdu, size_t length, bool broadcast,
                                    const std::function<bool(TSimDevice&)>& reaches,
                                    const std::function<uint8_t(TSimDevice&)>& unitOf);
  // Devices whose requests are answered late: the longest delay among them.
  static int DelayOf(const std::vector<TAnswer>& answers);
  void AfterAnswers(const std::vector<TAnswer>& answers);

  TLineConfig Cfg;
  std::vector<TSimDevice*> Devs;
  std::mutex& Lock;
  std::atomic<bool> Stopping{false};

 private:
  std::thread Thread;
};

// Several transmitters at once: the bits that one pulls down win (bytes ANDed), the longest frame's tail stays.
std::vector<uint8_t> Collide(const std::vector<std::vector<uint8_t>>& frames);
// Writes everything to a non-blocking descriptor, waiting at most timeoutMs for room.
bool WriteAll(int fd, const uint8_t* data, size_t length, int timeoutMs);
// Milliseconds that n characters of 11 bits take at the baud rate.
double CharactersMs(size_t n, int baud);
void SleepMs(double ms);

}  // namespace sim
