// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/UserDirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/base/MiscRout.h"
#include "core/platform/Account.h"

namespace fs = std::filesystem;

namespace {

// Works out per-user folders, settings paths and the locale from environment variables, with fixed
// fallbacks. HomeDir underlies the XDG config and data folders, and those in turn underlie
// DocumentsDir and UserSettingsPath. SafeName keeps publisher and key names to a single path
// component wherever they become part of a path.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Publisher and key names become file names: no folder parts, nothing hidden.
std::string SafeName(const std::string& name) {
  std::string out;
  // Only '/' and NUL are replaced, so "a/b" becomes "a_b"; "", "." and ".." get a leading '_'.
  for (char c : name) out.push_back(c == '/' || c == '\0' ? '_' : c);
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

}  // namespace

std::string HomeDir() {
  std::string h = Env("HOME");
  if (!h.empty()) return h;
  h = AccountHomeDir();
  // Returns "/" when neither HOME nor the account gives a home.
  return h.empty() ? "/" : h;
}

std::string UserConfigDir() {
  std::string d = Env("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored in favour of the default.
  return d.empty() || d[0] != '/' ? HomeDir() + "/.config" : d;
}

std::string LocalAppDataDir() {
  std::string d = Env("XDG_DATA_HOME");
  return d.empty() || d[0] != '/' ? HomeDir() + "/.local/share" : d;
}

std::string TempDir() {
  std::string d = Env("TMPDIR");
  // TMPDIR is taken as it is, relative or not.
  return d.empty() ? "/tmp" : d;
}

std::string CommonAppDataDir(const std::string& publisher, const std::string& varLib) {
  const std::string common = varLib + "/" + SafeName(publisher);
  struct stat st {};
  // Requires a directory (stat follows links), no write bit for others, and write plus search
  // access for this user.
  if (::stat(common.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !(st.st_mode & S_IWOTH) &&
      ::access(common.c_str(), W_OK | X_OK) == 0)
    return common;
  return LocalAppDataDir();
}

std::string DocumentsDir() {
  const std::string home = HomeDir();
  std::ifstream in(UserConfigDir() + "/user-dirs.dirs");
  std::string line;
  // A missing file yields no lines and so the default; the first valid line wins.
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.rfind("XDG_DOCUMENTS_DIR=", 0) != 0) continue;
    // 18 is the length of "XDG_DOCUMENTS_DIR=".
    std::string v = line.substr(18);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // "\"$HOME/Docs\"" becomes home + "/Docs" once the quotes are stripped.
    if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
    // Relative values and the home folder itself are rejected.
    if (!v.empty() && v[0] == '/' && v != home && v != home + "/") return v;
  }
  return home + "/Documents";
}

std::string UserLocaleName() {
  std::string v;
  // The first non-empty variable wins; one that is set but empty counts as unset.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    v = Env(name);
    if (!v.empty()) break;
  }
  // Drops the codeset and modifier, so "de_DE@euro" becomes "de_DE".
  v = v.substr(0, v.find_first_of(".@"));
  if (v.empty() || v == "C" || v == "POSIX") return "en-US";
  for (char& c : v)
    if (c == '_') c = '-';
  return v;
}

std::string LocaleNameFromNumber(int lcid) {
  static const struct { int Id; const char* Name; } table[] = {
      {1025, "ar-SA"}, {1026, "bg-BG"}, {1027, "ca-ES"}, {1028, "zh-TW"}, {1029, "cs-CZ"}, {1030, "da-DK"},
      {1031, "de-DE"}, {1032, "el-GR"}, {1033, "en-US"}, {1035, "fi-FI"}, {1036, "fr-FR"}, {1037, "he-IL"},
      {1038, "hu-HU"}, {1040, "it-IT"}, {1041, "ja-JP"}, {1042, "ko-KR"}, {1043, "nl-NL"}, {1044, "nb-NO"},
      {1045, "pl-PL"}, {1046, "pt-BR"}, {1048, "ro-RO"}, {1049, "ru-RU"}, {1050, "hr-HR"}, {1051, "sk-SK"},
      {1053, "sv-SE"}, {1055, "tr-TR"}, {1058, "uk-UA"}, {1060, "sl-SI"}, {2052, "zh-CN"}, {2055, "de-CH"},
      {2057, "en-GB"}, {2058, "es-MX"}, {2064, "it-CH"}, {2070, "pt-PT"}, {3079, "de-AT"}, {3082, "es-ES"},
      {3084, "fr-CA"}, {4108, "fr-CH"},
  };
  for (const auto& e : table)
    if (e.Id == lcid) return e.Name;
  return {};
}

std::string UserSettingsPath(const std::string& publisher, const std::string& keyName) {
  return UserConfigDir() + "/" + SafeName(publisher) + "/" + SafeName(keyName) + ".conf";
}

std::string MachineSettingsPath(const std::string& publisher, const std::string& keyName) {
  std::string dirs = Env("XDG_CONFIG_DIRS");
  if (dirs.empty()) dirs = "/etc/xdg";
  size_t start = 0;
  // The <= lets the entry after the last ':' be checked, and start = size + 1 then ends the loop;
  // "/a::b:/c" checks only /a and /c.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') {
      std::string p = dir + "/" + SafeName(publisher) + "/" + SafeName(keyName) + ".conf";
      std::error_code ec;
      if (fs::is_regular_file(p, ec)) return p;
    }
    start = end + 1;
  }
  return {};
}
