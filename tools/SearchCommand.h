#pragma once
// The command line's search, apart from running it: its arguments and how its results are printed.
#include <optional>
#include <string>
#include <vector>

#include "core/devices/SearchRecords.h"

struct TSearchOptions {
  TSearchParams Params;  // the channel (baud rate or parity -1: every combination) and the addresses
  std::string Project;   // --project: where the project of the identified devices goes
  std::string Firmware;  // --firmware: the packages the devices' firmware is compared with
  bool Quiet = false;
  bool Help = false;     // --help: the rest does not count
};

// The options of "search ARGS", with the defaults and ranges of the search page; nullopt with the reason for the
// usage message when the arguments do not make a search.
std::optional<TSearchOptions> ParseSearchArguments(const std::vector<std::string>& args, std::string* error);

// The result table (standard output): a header line, then one row a found device, in columns.
std::string ResultTable(const TFieldStructure& results);
// "N found, N identified, N with a firmware upgrade", with the combination that answered when every one was tried.
std::string ResultSummary(const TFieldStructure& results, const TModbusClientParams& asked);
