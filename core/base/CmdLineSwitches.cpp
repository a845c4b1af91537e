// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/CmdLineSwitches.h"

#include "core/base/MiscRout.h"

namespace {

// "/name" is a switch as Windows programs write them, but an absolute path such as "/home/u/p.xml" is a value:
// a '/' switch has no further '/'.
bool IsSwitch(const std::string& a) {
  return !a.empty() && (a[0] == '-' || (a[0] == '/' && a.find('/', 1) == std::string::npos));
}

bool FindFlag(const std::vector<std::string>& args, const char* name) {
  for (const auto& a : args)
    if (IsSwitch(a) && EqualsNoCase(std::string_view(a).substr(1), name)) return true;
  return false;
}

bool FindValue(const std::vector<std::string>& args, const std::string& name, std::string& value) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Only the name's length is compared, so the name works as a prefix: "-xml:p.xml" and
    // "-xmlp.xml" both give "p.xml", and "-startx" is start with the value "x".
    if (!IsSwitch(a) || a.size() < 1 + name.size() || !EqualsNoCase(std::string_view(a).substr(1, name.size()), name))
      continue;
    std::string rest = a.substr(1 + name.size());
    if (!rest.empty()) {
      value = rest[0] == ':' ? rest.substr(1) : rest;
    } else if (i + 1 < args.size() && !IsSwitch(args[i + 1])) {
      value = args[i + 1];
    } else {
      // A value switch with nothing after it is still reported as given, only with an empty value.
      value.clear();
    }
    return true;
  }
  return false;
}

}  // namespace

void TCmdLineSwitches::Parse(const std::vector<std::string>& args) {
  StartGiven = FindValue(args, "start", Start);
  XmlGiven = FindValue(args, "xml", Xml);
  NoSplash = FindFlag(args, "nosplash");
  NoSwUpdate = FindFlag(args, "noswupdate");
  NoExUpdate = FindFlag(args, "noexupdate");
  NoBufLog = FindFlag(args, "nobuflog");
  NoExitQuestion = FindFlag(args, "noexitquestion");
}
