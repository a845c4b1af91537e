// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/Globals.h"

#include <QString>

// Objects defined in one translation unit are constructed in definition order, which the
// Models-before-Devices and thread-before-references pairs rely on.
TConfig Config;
TPreferences Preferences;
TCmdLineSwitches CmdLineSwitches;
TData Data;
TModels Models;  // before Devices, which refers to it
TDevices Devices(Models);
TUiTextHandler UiTexts;
TAppUpdaterThread AppUpdaterThread(Config);
// References into the thread's members, valid as long as AppUpdaterThread lives.
TSoftwareUpdater& SoftwareUpdater = AppUpdaterThread.SoftwareUpdater;
TExtraCompUpdater& PackageUpdater = AppUpdaterThread.ExtraCompUpdater;

void ResetGlobals() {
  Config = TConfig();
  Preferences = TPreferences();
  CmdLineSwitches = TCmdLineSwitches();
  Data = TData();
  // Devices, built from Models, and Models are emptied in place rather than assigned anew.
  Devices.ClearDevices(true);
  Devices.Modified = false;
  Devices.Loaded = false;
  Devices.Channel = TModbusClientParams();
  Models.Clear();
  UiTexts.Languages.clear();
  UiTexts.LanguageDir.clear();
  UiTexts.SetLanguage("", false);
  // The thread is stopped before its updaters' fields are written below.
  AppUpdaterThread.Terminate();
  SoftwareUpdater.Reset();
  SoftwareUpdater.Enabled = false;
  PackageUpdater.Enabled = false;
  PackageUpdater.State = 0;
  PackageUpdater.Request = 1;
  PackageUpdater.NotifyFlags = 3;
  PackageUpdater.LastRun = {};
}

QString Text(const char* section, const char* key, const char* defaultText) {
  return QString::fromStdString(UiTexts.GetText(section, key, defaultText));
}
