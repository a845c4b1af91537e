// SPDX-License-Identifier: GPL-3.0-or-later
// The serial ports present, listed from sysfs: entries with a "device" link are real lines; described by udev's
// database.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/platform/ComPorts.h"

namespace {

// Without the blanks around it, as sysfs and udev write their values.
std::string Trimmed(const std::string& text) {
  const size_t from = text.find_first_not_of(" \t\r\n");
  if (from == std::string::npos) return {};
  return text.substr(from, text.find_last_not_of(" \t\r\n") - from + 1);
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return Trimmed(line);
}

std::string UdevProperty(const std::string& udevDataDir, const std::string& devNumbers, const std::string& key) {
  std::ifstream in(udevDataDir + "/c" + devNumbers);
  std::string line, prefix = "E:" + key + "=";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return Trimmed(line.substr(prefix.size()));
  return {};
}

namespace fs = std::filesystem;

// Where a link points; empty when it is none.
std::string LinkTarget(const std::string& path) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(path, ec);
  return ec ? std::string() : target.string();
}

// The driver that says what carries the port. Since Linux 6.x the serial core puts devices of its own between
// a tty and its UART ("port", "ctrl" on the serial-base bus); their driver names say nothing, so look above them.
std::string PortDriverName(std::string device) {
  for (int level = 0; level < 4; ++level, device += "/..") {
    const std::string target = LinkTarget(device + "/driver");
    if (target.empty()) return {};
    if (target.find("/serial-base/") == std::string::npos) return target.substr(target.rfind('/') + 1);
  }
  return {};
}

}  // namespace

bool EnumComPorts(std::vector<std::string>& list, const std::string& sysClassTty, const std::string& udevDataDir) {
  std::error_code ec;
  fs::directory_iterator it(sysClassTty, ec), end;
  if (ec) return false;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::string base = sysClassTty + "/" + name;
    std::error_code missing;
    if (!fs::exists(base + "/device", missing)) continue;  // virtual consoles and ptys have no device
    // The 8250 driver registers ttyS0..ttyS31 whether or not a UART is there; type 0 means none.
    if (ReadFirstLine(base + "/type") == "0") continue;
    std::string numbers = ReadFirstLine(base + "/dev");
    std::string description;
    for (const char* key : {"ID_MODEL_FROM_DATABASE", "ID_MODEL", "ID_VENDOR"}) {
      description = UdevProperty(udevDataDir, numbers, key);
      if (!description.empty()) break;
    }
    if (description.empty()) description = PortDriverName(base + "/device");
    list.push_back(name + "=" + description);
  }
  return true;
}

bool EnumComPortLinks(std::vector<std::string>& list, const std::string& byIdDir) {
  std::error_code ec;
  fs::directory_iterator it(byIdDir, ec), end;
  if (ec) return false;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string target = LinkTarget(it->path().string());
    if (target.empty()) continue;
    list.push_back(it->path().string() + "=" + fs::path(target).filename().string());
  }
  return true;
}
