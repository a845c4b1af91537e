// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/Account.h"

#include <pwd.h>
#include <unistd.h>

// getuid cannot fail, so no error case needs handling.
unsigned CurrentUserId() { return ::getuid(); }

int CurrentProcessId() { return ::getpid(); }

std::string AccountHomeDir() {
  // getpwuid returns null when the account database has no entry, and a null pw_dir also gives an
  // empty string.
  if (passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir ? pw->pw_dir : "";
  return {};
}
