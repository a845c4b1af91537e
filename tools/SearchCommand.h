// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// vekcfg-cli search: its arguments, how its results are printed, and the run.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/devices/SearchRecords.h"
#include "tools/CliCommon.h"

struct TSearchOptions : TCommonOptions {
  TSearchParams Params;  // the channel (baud rate or parity -1: every combination) and the addresses
  std::string Project;   // --project: where the project of the identified devices goes
  std::string Firmware;  // --firmware: the packages the devices' firmware is compared with
};

// The options of "search ARGS", with the defaults and ranges of the search page; nullopt with the reason for the
// usage message when the arguments do not make a search.
std::optional<TSearchOptions> ParseSearchArguments(const std::vector<std::string>& args, std::string* error);

// The result rows: one a found device.
TResultTable ResultRows(const TFieldStructure& results);
// The result table (standard output): a header line, then one row a found device, in columns.
std::string ResultTable(const TFieldStructure& results);
// "N found, N identified, N with a firmware upgrade", with the combination that answered when every one was tried.
std::string ResultSummary(const TFieldStructure& results, const TModbusClientParams& asked);
// The whole result as one JSON document: the channel, the counts and a record a device.
nlohmann::json ResultJson(const TFieldStructure& results);

// "search ARGS": the program's exit code.
int RunSearchCommand(const std::vector<std::string>& args);
