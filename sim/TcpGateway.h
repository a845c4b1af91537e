// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A Modbus TCP gateway on loopback with the devices of its serial side behind it.
#include <map>

#include "sim/Line.h"

namespace sim {

class TTcpGateway : public TLine {
 public:
  using TLine::TLine;
  ~TTcpGateway() override;
  void Open() override;
  std::string Endpoint() const override;

 protected:
  void Run() override;

 private:
  // One request taken from a client's bytes; false when the stream cannot be understood (the client is dropped).
  bool Serve(int client, std::vector<uint8_t>& buffer);

  int Listener = -1;
  int BoundPort = 0;
  std::map<int, std::vector<uint8_t>> Clients;
};

}  // namespace sim
