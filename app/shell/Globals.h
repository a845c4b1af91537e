// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The single instances the whole program reads directly. Created before the first window, in this order, and
// destroyed after the last one in reverse order.
#include <atomic>
#include <optional>
#include <string>

#include "core/acceptance/SiteAcceptance.h"
#include "core/base/CmdLineSwitches.h"
#include "core/base/Config.h"
#include "core/base/Preferences.h"
#include "core/base/UiTextHandler.h"
#include "core/devices/Devices.h"
#include "core/devices/Models.h"
#include "core/update/AppUpdaterThread.h"

// The last acceptance run that went through to its end in this program run, for the report: the devices it checked
// tell whether the project open now is the one it checked.
struct TLastAcceptance {
  TAcceptanceRun Run;
  TSiteProject Project;
  std::string DateTime;  // when it ended, as the sheet writes it
};

// Run-time data, not kept.
struct TData {
  std::string ProjectFileName;
  std::string ReportFileName;
  bool RestartRequested = false;
  std::optional<TLastAcceptance> LastAcceptance;
};

extern TConfig Config;
extern TPreferences Preferences;
extern TCmdLineSwitches CmdLineSwitches;
extern TData Data;
extern TModels Models;
extern TDevices Devices;
extern TUiTextHandler UiTexts;
// The update thread and its two updaters, read and written by the pages and the main window.
extern TAppUpdaterThread AppUpdaterThread;
extern TSoftwareUpdater& SoftwareUpdater;
extern TExtraCompUpdater& PackageUpdater;

// Back to the state at program start (tests run several main windows in one process).
void ResetGlobals();

// The text of (section, key) in the current language, as a QString.
class QString;
QString Text(const char* section, const char* key, const char* defaultText);
