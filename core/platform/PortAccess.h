// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Why a serial port cannot be opened, in terms a user can act on: the port is missing, the account may not use it
// (and which group may), or another program holds it (and which, when the system tells).
#include <string>
#include <vector>

enum TPortAccess { paOpenable, paMissing, paPermission, paBusy, paOther };

struct TPortAccessReport {
  TPortAccess Access = paOpenable;
  std::string Group;                 // paPermission: the group that owns the device
  std::vector<std::string> Holders;  // paBusy: "name (pid N)" of the programs that have it open
  std::string SystemText;            // the system's own message
};

// Tries to open the port as the serial layer does (exclusive, without waiting) and closes it again.
TPortAccessReport CheckPortAccess(const std::string& portName, const std::string& procDir = "/proc");
// The programs that have the device open, from the process folders ("name (pid N)"); this process left out.
std::vector<std::string> PortHolders(const std::string& devicePath, const std::string& procDir = "/proc");
