// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings of one bus channel; a value record, copied freely.
#include <cstdint>
#include <string>

enum TChannelKind : int32_t { ckModbusRtu = 0, ckModbusTcp = 1, ckMBus = 2, ckBacnet = 3 };

struct TModbusClientParams {
  TChannelKind Kind = ckModbusRtu;  // same numbering as the "Protocol" preference
  std::string ComPort;              // serial device (kinds 0, 2, 3)
  int32_t BaudRate = 0;
  int32_t Parity = 0;   // 0 none, 1 odd, 2 even
  int32_t Timeout = 0;  // ms (kinds 0 and 3)
  std::string Host;     // gateway (kind 1)
  int32_t Port = 0;
  int32_t ReadTimeout = 0;           // ms (kind 1)
  bool SecondaryAddressing = false;  // M-Bus devices addressed by identification number (kind 2)
  // Kinds 0 and 2: the line is reached through a transparent gateway at host:port instead of a serial port; the
  // baud rate is then the gateway line's, for the answer windows.
  bool OverTcp = false;
  bool Rs485 = false;  // serial kinds: ask the driver to switch the RS-485 direction with RTS
};
