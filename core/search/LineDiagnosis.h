// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Why a line does not answer: a short, bounded sequence of probes on a serial port, a Modbus TCP gateway or a
// transparent gateway, and what they found, each with a cause and a fix in plain words.
#include <functional>
#include <string>
#include <vector>

#include "core/comm/ModbusClientParams.h"

struct TLineFinding {
  std::string Code;     // stable, for scripts: "port_missing", "no_answer", "echo", ...
  std::string Finding;  // what was seen
  std::string Cause;
  std::string Fix;
  // For front ends with their own wording: which wording of the code this is ("" or "mbus", "rate", "group"...),
  // and the values its texts name (a path, a group, a rate), in the order they appear.
  std::string Variant;
  std::vector<std::string> Args;
};

struct TLineDiagnosis {
  std::vector<TLineFinding> Findings;  // empty: nothing wrong was found
  std::vector<std::string> Steps;      // the probes run, in order, for the log and the verbose output
  int Answering = 0;                   // addresses that answered with a valid frame
};

// At most this many addresses are probed, whatever the range asked.
inline constexpr size_t kDiagnosisMaxAddresses = 16;

// Runs the probes; 'addresses' are the ones to try (the search's range). 'stop' is polled between probes;
// 'progress' is told each probe as it is run.
TLineDiagnosis DiagnoseLine(const TModbusClientParams& channel, const std::vector<uint8_t>& addresses,
                            const std::function<bool()>& stop = {},
                            const std::function<void(const std::string&)>& progress = {});
