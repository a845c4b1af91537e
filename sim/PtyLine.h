// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Serial lines on a pseudo-terminal: Modbus RTU, M-Bus (with the switch to Modbus RTU and back) and a
// BACnet MS/TP line that carries Modbus RTU between bursts of token traffic.
#include "sim/Line.h"

namespace sim {

// What a master hears when several devices answer at once: M-Bus answers, Modbus RTU answer frames.
std::vector<uint8_t> CollideMBus(const std::vector<std::vector<uint8_t>>& answers);
// M-Bus answers that start at different character times (a device's answer delay): what the master hears is
// runs of characters, each starting at a character time, with silence between them. Acknowledgements follow
// one another; overlapping frames garble as in CollideMBus.
struct TTimedAnswer {
  size_t AtChars = 0;
  std::vector<uint8_t> Bytes;
};
struct TLineRun {
  size_t AtChars = 0;
  std::vector<uint8_t> Bytes;
  bool operator==(const TLineRun&) const = default;
};
std::vector<TLineRun> StaggerMBus(std::vector<TTimedAnswer> answers);
std::vector<uint8_t> CollideRtu(const std::vector<std::vector<uint8_t>>& answers);

class TPtyLine : public TLine {
 public:
  using TLine::TLine;
  ~TPtyLine() override;
  void Open() override;
  std::string Endpoint() const override;

 protected:
  void Run() override;

 private:
  int OpenerBaud() const;  // what the program on the other side set, read on our side
  double SilenceMs() const;
  void Send(const std::vector<uint8_t>& bytes, int baud);
  void ProcessFrame(const std::vector<uint8_t>& frame, bool collided);
  void ProcessRtu(const std::vector<uint8_t>& frame, int baud);
  bool ProcessMBus(const std::vector<uint8_t>& frame, int baud);
  void ExpireModbusPhases();
  // MS/TP background: token frames in bursts, then a pause; the return says when to come back.
  double RunTokenTraffic();
  bool TokenBurst() const;

  // Over TCP: takes a new connection as the line's other end, or turns it away when one is served already.
  void AcceptConnection();
  void DropConnection();

  int Master = -1, Slave = -1;
  int Listener = -1, BoundPort = 0;  // over TCP: Master is the connection of the gateway's client
  std::string SlavePath;
  // token traffic
  TSimClock::time_point PhaseEnd{}, NextToken{};
  bool Bursting = false;
  size_t TokenHolder = 0;
  unsigned TokenCount = 0;
};

}  // namespace sim
