// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The serial ports of the system as the lists of ports offer them (sorted by SortComPorts, core/base/InputRules.h).
#include <string>
#include <vector>

// One "name=description" line per present serial port (name as the port setting takes it, "ttyUSB0").
// False when the system has no tty class. The folders are parameters so tests can give a fake tree.
bool EnumComPorts(std::vector<std::string>& list, const std::string& sysClassTty = "/sys/class/tty",
                  const std::string& udevDataDir = "/run/udev/data");

// The stable names of the present serial ports, one "path=name" line per link of byIdDir
// ("/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0=ttyUSB0"): they stay the same when an adapter is
// plugged in again elsewhere, where ttyUSB numbers change. False when there is no such folder.
bool EnumComPortLinks(std::vector<std::string>& list, const std::string& byIdDir = "/dev/serial/by-id");
