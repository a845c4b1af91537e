// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// vekcfg-cli read: a device's measured values, once or every few seconds, through the view page's polling.
#include <optional>
#include <string>
#include <vector>

#include "core/devices/Measures.h"
#include "core/devices/SearchRecords.h"
#include "tools/CliCommon.h"

struct TReadOptions : TCommonOptions {
  TModbusClientParams Channel;
  int Unit = 0;
  int Every = 0;  // seconds between passes; 0: one pass
  int Count = 0;  // passes with Every; 0: until Ctrl-C
};

// The options of "read ARGS"; nullopt with the reason when they do not make a read.
std::optional<TReadOptions> ParseReadArguments(const std::vector<std::string>& args, std::string* error);

// A value as the view shows it, with its decimals ("" when not valid), and as a JSON number (null when not valid).
std::string MeasureText(const TMeasuredValue& m);
nlohmann::json MeasureNumber(const TMeasuredValue& m);

// "read ARGS": the program's exit code.
int RunReadCommand(const std::vector<std::string>& args);
