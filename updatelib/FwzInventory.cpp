// SPDX-License-Identifier: GPL-3.0-or-later
#include "updatelib/FwzInventory.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "core/base/LogFile.h"
#include "core/base/MiscRout.h"
#include "core/base/ResourceLibrary.h"
#include "core/devices/Fwz.h"

namespace vekcfgu {

namespace {
// Fields are split on ';'. getline drops a trailing empty field, so "a;b;" gives two fields, while
// "a;;b" gives three with an empty middle one.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string f; std::getline(in, f, ';');) fields.push_back(f);
  return fields;
}
}  // namespace

// Tests the top four bits of the code. 0x4A12 gives 4 and is a package module; 0x6000 gives 6 and
// is not.
bool IsPackageModule(uint16_t objCode) {
  const unsigned top = objCode >> 12;
  return top == 4 || top == 5 || top == 7;
}

void ReadModulesText(const std::string& catalogue, TFwzMap& map) {
  std::stringstream in(catalogue);
  std::string line;
  if (!std::getline(in, line)) return;
  // Only the header loses a trailing '\r'. In data lines, strtoul stops at the first non-hex
  // character anyway.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const auto header = Split(line);
  size_t index = 0;
  while (index < header.size() && header[index] != "objCode") ++index;
  // A header without an "objCode" field adds no module, and the caller then sees an empty map.
  if (index == header.size()) return;
  while (std::getline(in, line)) {
    const auto fields = Split(line);
    if (index >= fields.size()) continue;  // a short line is not a module
    // Reads the field as hex: "4a12" gives 0x4A12. Text that is not hex gives 0, which is not a
    // package module and is skipped.
    const auto code = static_cast<uint16_t>(std::strtoul(fields[index].c_str(), nullptr, 16) & 0xFFFF);
    // A repeated code reuses the existing entry, so each module appears once.
    if (IsPackageModule(code)) map[code].ObjCode = code;
  }
}

// The catalogue is raw resource 302, stored as UTF-16LE. Any thrown exception turns into a "KO"
// log line and a result of 3; otherwise the result is 0.
int ReadModulesList(const std::string& resourceLibraryPath, TFwzMap& map, TLogFile& log) {
  std::string entry = "Retrieving modules list: ";
  int result = 0;
  try {
    TResourceLibrary lib;
    if (!lib.Open(resourceLibraryPath)) throw std::runtime_error("Unable to open resource file");
    const auto catalogue = lib.GetRawData(302);
    if (!catalogue) throw std::runtime_error("Unable to find the modules list");
    ReadModulesText(Utf16LeToUtf8(*catalogue), map);
    entry += "OK, found " + std::to_string(map.size()) + " modules";
  } catch (const std::exception& e) {
    entry += "KO (" + FlattenLines(e.what()) + ")";
    result = 3;
  }
  log.WriteText(entry);
  return result;
}

void ScanInstalledPackages(const std::string& firmwareDir, const std::string& password, TFwzMap& map, TLogFile& log) {
  namespace fs = std::filesystem;
  log.WriteText("Start gathering version from installed files in " + firmwareDir);
  std::error_code ec;
  // Errors go to ec and stop the loop without throwing, so a missing or unreadable folder just
  // leaves every installed version at 0.
  for (fs::directory_iterator it(firmwareDir, ec), end; !ec && it != end; it.increment(ec)) {
    // The extension is compared without case, so ".FWZ" files count too.
    if (it->is_regular_file(ec) && EqualsNoCase(it->path().extension().string(), ".fwz"))
      ReadFwzFile(it->path().string(), password, map, log);
  }
}

// Writes one log line per file: the load error, an unknown object code, or the code and version
// read.
void ReadFwzFile(const std::string& path, const std::string& password, TFwzMap& map, TLogFile& log) {
  std::string entry = ". " + std::filesystem::path(path).filename().string() + ": ";
  TFwz* module = nullptr;
  ::TFwz package;
  std::string error;
  char text[64];
  if (!package.Load(path, password, &error)) {
    entry += error;
  } else if (auto it = map.find(package.ObjectCode); it == map.end()) {
    std::snprintf(text, sizeof text, "Unknown object code 0x%04hx", package.ObjectCode);
    entry += text;
  } else {
    module = &it->second;
    // The newest package of a module counts; an equal version is decided by the name, so that the choice does
    // not follow the directory order.
    const bool newer = module->InstalledPath.empty() || package.PackageVersion > module->InstalledVersion ||
                       (package.PackageVersion == module->InstalledVersion && path > module->InstalledPath);
    if (newer) {
      if (!module->InstalledPath.empty()) module->OlderPaths.push_back(module->InstalledPath);
      module->InstalledVersion = package.PackageVersion;
      module->InstalledPath = path;
    } else {
      module->OlderPaths.push_back(path);
    }
    std::snprintf(text, sizeof text, "0x%04hx version ", package.ObjectCode);
    entry += text + PackedVersionText(package.PackageVersion);
  }
  log.WriteText(entry);
}

}  // namespace vekcfgu
