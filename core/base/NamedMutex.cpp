// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "core/base/UpdateNotice.h"

namespace fs = std::filesystem;

// The lock file sits in the parent of the notice folder. A failed open, or an flock already held
// by another process, leaves Fd at -1, so Held() is false. The lock lasts until the descriptor is
// closed.
TNamedMutex::TNamedMutex(const std::string& publisher, const std::string& name) {
  const fs::path folder = fs::path(TNoticeSocket::Folder(publisher)).parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  // O_NOFOLLOW makes the open fail if the lock path is a symbolic link.
  Fd = ::open((folder / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (Fd >= 0 && ::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(Fd);
    Fd = -1;
  }
}

TNamedMutex::~TNamedMutex() {
  if (Fd >= 0) ::close(Fd);
}
