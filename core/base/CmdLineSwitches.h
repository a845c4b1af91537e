// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Options of this run, from the command line.
#include <string>
#include <vector>

struct TCmdLineSwitches {
  std::string Start;
  std::string Xml;
  bool StartGiven = false;
  bool XmlGiven = false;
  bool NoSplash = false;
  bool NoSwUpdate = false;
  bool NoExUpdate = false;
  bool NoBufLog = false;
  bool NoExitQuestion = false;

  // args: the arguments after the program name. A switch starts with '-' or '/'; names ignore case; the first
  // matching argument counts. A value switch takes the rest of its argument (after one optional ':') or, when
  // nothing follows the name, the next argument unless that one is a switch.
  void Parse(const std::vector<std::string>& args);
};
