// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// vekcfg-cli harmonise: every device of a Modbus RTU line, found at every rate and parity, brought to one baud rate,
// one parity and free unit ids; the plan is printed, and carried out device by device with --apply.
#include <string>
#include <vector>

#include "core/search/Harmonise.h"
#include "tools/CliCommon.h"

// The plan as rows; with an outcome, each move's result too.
TResultTable HarmoniseRows(const THarmonisePlan& plan, const THarmoniseOutcome* outcome);
int RunHarmoniseCommand(const std::vector<std::string>& args);
