#pragma once
// The single instances the whole program reads directly. Created before the first window, in this order, and
// destroyed after the last one in reverse order.
#include <atomic>
#include <string>

#include "core/base/CmdLineSwitches.h"
#include "core/base/Config.h"
#include "core/base/Preferences.h"
#include "core/base/UiTextHandler.h"
#include "core/devices/Devices.h"
#include "core/devices/Models.h"

// Run-time data, not kept.
struct TData {
  std::string ProjectFileName;
  std::string ReportFileName;
  bool RestartRequested = false;
};

// The state fields of an updater that the main window polls and the notices change. The update thread writes
// them, the UI thread reads them: atomics.
struct TUpdaterState {
  std::atomic<int> State{0};
  std::atomic<int> Request{0};
  std::atomic<int> NotifyFlags{0};
  std::atomic<bool> Enabled{false};
};

extern TConfig Config;
extern TPreferences Preferences;
extern TCmdLineSwitches CmdLineSwitches;
extern TData Data;
extern TModels Models;
extern TDevices Devices;
extern TUiTextHandler UiTexts;
extern TUpdaterState SoftwareUpdater;
extern TUpdaterState PackageUpdater;

// Back to the state at program start (tests run several main windows in one process).
void ResetGlobals();

// The text of (section, key) in the current language, as a QString.
class QString;
QString Text(const char* section, const char* key, const char* defaultText);
