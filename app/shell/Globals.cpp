#include "app/shell/Globals.h"

#include <QString>

TConfig Config;
TPreferences Preferences;
TCmdLineSwitches CmdLineSwitches;
TData Data;
TModels Models;  // before Devices, which refers to it
TDevices Devices(Models);
TUiTextHandler UiTexts;
TUpdaterState SoftwareUpdater;
TUpdaterState PackageUpdater;

void ResetGlobals() {
  Config = TConfig();
  Preferences = TPreferences();
  CmdLineSwitches = TCmdLineSwitches();
  Data = TData();
  Devices.ClearDevices(true);
  Devices.Modified = false;
  Devices.Loaded = false;
  Devices.Channel = TModbusClientParams();
  Models.Clear();
  UiTexts.Languages.clear();
  UiTexts.LanguageDir.clear();
  UiTexts.SetLanguage("", false);
  for (TUpdaterState* u : {&SoftwareUpdater, &PackageUpdater}) {
    u->State = 0;
    u->Request = 0;
    u->NotifyFlags = 0;
    u->Enabled = false;
  }
}

QString Text(const char* section, const char* key, const char* defaultText) {
  return QString::fromStdString(UiTexts.GetText(section, key, defaultText));
}
