// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What each line kind brings: the channel settings a search starts from, the addresses a search may probe and the
// ones the search page probes, and the unit ids a device may be given. The search page, the command line, the
// preferences, the project reader and the firmware engine all take them from here.
#include <cstdint>
#include <vector>

#include "core/comm/ModbusClientParams.h"

struct TLineKindRules {
  int32_t BaudRate;            // default; Modbus TCP: none (300, so that the combination scan runs once)
  int32_t Parity;              // default, 0 none, 1 odd, 2 even; M-Bus frames always carry even parity
  int32_t Timeout;             // ms, the answer time-out of serial lines (M-Bus times its answers itself)
  int32_t ReadTimeout;         // ms, the Modbus TCP gateway's
  int32_t Port;                // the gateway's TCP port when none is given (Modbus TCP; a transparent gateway has none)
  int MaxAddress;              // a search probes 1 to this
  int FromAddress, ToAddress;  // the search interval a user starts from
  bool OneAddress;             // the search page probes FromAddress alone (BACnet; the command line goes beyond)
};

// The rules of a kind (ckModbusRtu ... ckBacnet); an unknown kind gets Modbus RTU's.
const TLineKindRules& LineKindRules(int32_t kind);

// The settable Modbus unit ids, on every line kind (a device is moved only within them).
inline constexpr int kMinUnitId = 1, kMaxUnitId = 247;
// The M-Bus primary addresses a device may have.
inline constexpr int kMaxMBusPrimaryAddress = 250;

// A channel of the kind with its defaults (no port, no gateway host).
TModbusClientParams DefaultChannel(int32_t kind);

// The addresses a search probes, ascending: from to to, 1 to MaxAddress with all, the single address 0 on M-Bus
// with secondary addressing.
std::vector<uint8_t> SearchAddresses(int32_t kind, bool all, int from, int to, bool secondaryAddressing);
