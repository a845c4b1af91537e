// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The serial ports of the system as the lists of ports offer them. EnumComPorts itself is declared with the
// client interface (ModbusClient.h).
#include <string>
#include <vector>

// The stable names of the present serial ports, one "path=name" line per link of byIdDir
// ("/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0=ttyUSB0"): they stay the same when an adapter is
// plugged in again elsewhere, where ttyUSB numbers change. False when there is no such folder.
bool EnumComPortLinks(std::vector<std::string>& list, const std::string& byIdDir = "/dev/serial/by-id");
// Sorts "name=description" lines for a list of ports: names by their numbers (ttyUSB2 before ttyUSB10), the
// paths of the stable names after them.
void SortComPorts(std::vector<std::string>& list);
