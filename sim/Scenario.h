// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Scenario files: which lines the simulator opens and which devices sit on them.
#include <string>
#include <vector>

#include "sim/Profile.h"
#include "sim/SimDevice.h"

namespace sim {

enum class TLineKind { Rtu, Tcp, MBus, Bacnet };

struct TTokenTraffic {
  std::vector<int> Masters = {1, 2, 3};  // MS/TP masters passing the token
  int BurstMs = 3000;     // token passing without a break
  int PauseMs = 500;      // then the line rests
  int IntervalMs = 10;    // from one token frame to the next
};

struct TLineConfig {
  TLineKind Kind = TLineKind::Rtu;
  std::string Name;
  int Baud = 19200;
  std::string Parity = "none";  // recorded only: a pseudo-terminal cannot carry parity
  std::string Link;             // pty lines: a symbolic link to the terminal
  std::string Host = "127.0.0.1";
  int Port = 0;                 // tcp: 0 = any free port
  bool Silent = false;          // tcp: no answer at all for an absent or mute device (else exception 11)
  bool Timing = false;          // bytes at the line's pace, 11 bits per character
  int ModbusTimeoutMs = 60000;  // mbus: a device falls back from Modbus to M-Bus after this long without traffic
  // rtu, mbus: the line is reached through a transparent gateway (bytes as they are) listening at Host:Port
  // instead of a pseudo-terminal.
  bool OverTcp = false;
  int MaxClients = 0;           // tcp and over_tcp lines: connections served at once (0: 32, over_tcp 1)
  bool Echo = false;            // the adapter sends every request back before the answer
  std::vector<uint8_t> Noise;   // rtu: stray bytes before every answer
  bool GarbleOtherRates = false;  // rtu: at another rate the devices' answers arrive as bytes no CRC holds for  // mbus: a device falls back from Modbus to M-Bus after this long without traffic
  TTokenTraffic Token;
  std::vector<TDeviceConfig> Devices;
};

struct TScenario {
  double Speed = 1.0;  // simulated seconds per second (energies, run hours)
  std::vector<TLineConfig> Lines;
};

// Reads a scenario; device classes and object codes are looked up in the library.
TScenario LoadScenario(const Json& json, const TProfileLibrary& profiles);
// Packed version from "major.minor.patch".
uint32_t ParseVersion(const std::string& text);
// Eight decimal digits as the M-Bus BCD number.
uint32_t ToBcd(uint32_t number);

const char* LineKindName(TLineKind kind);

}  // namespace sim
