// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// vekcfg-cli report: the project report of a project file, without the desktop.
#include <optional>
#include <string>
#include <vector>

#include "core/report/ProjectReport.h"
#include "tools/CliCommon.h"

struct TReportOptions : TCommonOptions {
  std::string Project, Out, Logo, Language;
  TProjectReportInputs Inputs;  // the report dialog's fields
};

// The options of "report ARGS"; nullopt with the reason when they do not make a report.
std::optional<TReportOptions> ParseReportArguments(const std::vector<std::string>& args, std::string* error);

// A PNG picture for the report's logo, with its size from its header; nullopt with the reason when the file is not
// a PNG picture that can be read.
std::optional<TReportImage> LoadPngLogo(const std::string& path, std::string* error);

// "report ARGS": the program's exit code.
int RunReportCommand(const std::vector<std::string>& args);
