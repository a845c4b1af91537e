// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The user's folders and locale, as the desktop defines them.
#include <string>

std::string HomeDir();
std::string DocumentsDir();          // XDG_DOCUMENTS_DIR of user-dirs.dirs, else $HOME/Documents
std::string LocalAppDataDir();       // $XDG_DATA_HOME, else ~/.local/share
std::string UserConfigDir();         // $XDG_CONFIG_HOME, else ~/.config
std::string TempDir();               // $TMPDIR, else /tmp
// The machine-wide (all users') application data folder of a publisher: <varLib>/<publisher> when it is a folder
// this user may write and other users may not (the package makes it), else the user's own data folder
// (LocalAppDataDir). Never the temporary folder, where anyone could put a folder of that name first.
std::string CommonAppDataDir(const std::string& publisher, const std::string& varLib = "/var/lib");
// The user's locale as a language name: "it_IT.UTF-8" becomes "it-IT"; "C"/"POSIX"/unset give "en-US".
std::string UserLocaleName();
// A Windows locale number (1040) as its name ("it-IT"); empty when unknown.
std::string LocaleNameFromNumber(int lcid);

// Per-user and machine-wide settings files of a product (see the settings store).
std::string UserSettingsPath(const std::string& publisher, const std::string& keyName);
// The first of $XDG_CONFIG_DIRS (default /etc/xdg) that holds the file; empty when none does.
std::string MachineSettingsPath(const std::string& publisher, const std::string& keyName);
