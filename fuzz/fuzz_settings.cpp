// SPDX-License-Identifier: GPL-3.0-or-later
// Settings files: the INI reader under the user's preferences file, the machine-wide file and the software
// repository's contents.ini; then what each reader takes from it. The text written back must read the same.
#include <cstdlib>

#include "core/base/Config.h"
#include "core/base/IniFile.h"
#include "core/base/MiscRout.h"
#include "core/base/Preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TIniFile ini;
  ini.Parse(std::string(reinterpret_cast<const char*>(data), size));

  TPreferences prefs;
  prefs.Load(ini, [](const std::string&) {});
  TConfig config;
  config.LoadMachineSettings(&ini);
  long long bytes = 0;  // the installer check of contents.ini
  if (ini.HasSection("VekCfg-1.2.3.run")) ParseInt(ini.Get("VekCfg-1.2.3.run", "Size").value_or(""), bytes);

  const std::string text = ini.Text();
  TIniFile again;
  again.Parse(text);
  if (again.Text() != text) std::abort();
  return 0;
}
