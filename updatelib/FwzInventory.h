// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The inventory of firmware packages: the package modules of the product's catalogue and the installed version
// of each, read from the firmware folder.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TLogFile;

namespace vekcfgu {

struct TFwz {
  uint16_t ObjCode = 0;
  uint32_t InstalledVersion = 0;
  std::string InstalledPath;
  // Other packages of the same module in the firmware folder, older than (or as new as) the installed one: left
  // by an install under another name, removed when the module's next package is installed.
  std::vector<std::string> OlderPaths;
  uint32_t RemoteVersion = 0;
  std::string FileName;
  int64_t FileSize = 0;
  std::string Id;
  std::string Hash;
};
using TFwzMap = std::map<uint16_t, TFwz>;

// Object codes 0x4000-0x5FFF and 0x7000-0x7FFF have firmware packages.
bool IsPackageModule(uint16_t objCode);
// The modules of a catalogue text (header line naming the field "objCode").
void ReadModulesText(const std::string& catalogue, TFwzMap& map);
// The same from the resource library's catalogue; 0, or 3 when it cannot be read.
int ReadModulesList(const std::string& resourceLibraryPath, TFwzMap& map, TLogFile& log);
// The installed version of each module: its newest package in the folder, whatever the directory order.
void ScanInstalledPackages(const std::string& firmwareDir, const std::string& password, TFwzMap& map, TLogFile& log);
void ReadFwzFile(const std::string& path, const std::string& password, TFwzMap& map, TLogFile& log);

}  // namespace vekcfgu
