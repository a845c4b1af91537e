// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// vekcfg-cli backup and restore: a device's settable parameters (the configuration page's rows) kept in a file, and
// put into one device or a range of devices of the same model with the configuration page's write rules.
#include <optional>
#include <string>
#include <vector>

#include "core/comm/ModbusClientParams.h"
#include "tools/CliCommon.h"

struct TBackupOptions : TCommonOptions {
  TModbusClientParams Channel;
  int From = 0, To = 0;  // the unit ids (one with --unit)
  std::string File;      // --out for a backup, --in for a restore
  bool Restore = false;
  bool DryRun = false;
  bool WithUnitId = false;
  bool WithName = false;
  std::string Project;   // --project: where a restored name goes (the name is the project's, not the device's)
};

// The options of "backup ARGS" (restore false) or "restore ARGS"; nullopt with the reason for the usage message.
std::optional<TBackupOptions> ParseBackupArguments(const std::vector<std::string>& args, bool restore,
                                                   std::string* error);

int RunBackupCommand(const std::vector<std::string>& args);
int RunRestoreCommand(const std::vector<std::string>& args);
