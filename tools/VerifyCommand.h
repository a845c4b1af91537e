// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// vekcfg-cli verify: the acceptance run of a site against its project, one row a check, grouped by device.
#include <optional>
#include <string>
#include <vector>

#include "core/acceptance/AcceptanceSheet.h"
#include "core/acceptance/SiteAcceptance.h"
#include "tools/CliCommon.h"

struct TVerifyOptions : TCommonOptions {
  std::string Project;
  std::string Backups;   // --backups DIR
  std::string Firmware;  // --firmware DIR (the configured firmware folder when not given)
  TAcceptanceNominal Nominal;
  std::string Out;                               // --out FILE.xlsx: the Acceptance sheet
  std::string Plant, EditorCompany, EditorName;  // the sheet's fields
};

// The options of "verify ARGS"; nullopt with the reason for the usage message.
std::optional<TVerifyOptions> ParseVerifyArguments(const std::vector<std::string>& args, std::string* error);

int RunVerifyCommand(const std::vector<std::string>& args);
