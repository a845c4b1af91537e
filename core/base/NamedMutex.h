// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A machine-wide mutex of the publisher's programs: an flock'ed file named after the mutex in the runtime folder of
// the publisher's notices (never unlinked, so every program locks the same file).
#include <string>

class TNamedMutex {
public:
  // Tries once; Held() says whether this program now owns the mutex.
  TNamedMutex(const std::string& publisher, const std::string& name);
  ~TNamedMutex();
  TNamedMutex(const TNamedMutex&) = delete;
  TNamedMutex& operator=(const TNamedMutex&) = delete;

  bool Held() const { return Fd >= 0; }

private:
  int Fd = -1;
};
