// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// vekcfg-cli diagnose: why a line does not answer, as a table of findings with cause and fix.
#include <string>
#include <vector>

#include "core/search/LineDiagnosis.h"
#include "tools/CliCommon.h"

TResultTable DiagnosisRows(const TLineDiagnosis& diagnosis);
int RunDiagnoseCommand(const std::vector<std::string>& args);
