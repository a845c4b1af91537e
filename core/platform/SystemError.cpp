// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/SystemError.h"

#include <cerrno>
#include <cstring>

std::string LastErrorText() {
  int e = errno;
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* s = strerror_r(e, buf, sizeof buf);
  return s;
}
