// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Rules for what a user types or picks: a gateway address, names with numbers in them.
#include <string>
#include <string_view>
#include <vector>

// A gateway address a connection can be tried with: an IPv4 address (four numbers 0-255) or a host name, then
// optionally ":" and a port 1-65535. "192.168.1.300" is no address, nor a name.
bool IsGatewayAddress(std::string_view text);
// Orders names with numbers as a person does: "ttyUSB2" before "ttyUSB10".
bool NaturalLess(std::string_view a, std::string_view b);
// Sorts "name=description" lines for a list of ports: names by their numbers (ttyUSB2 before ttyUSB10), the
// paths of the stable names after them.
void SortComPorts(std::vector<std::string>& list);
