// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tests run as root, which bypasses permission checks and exclusive opens; what depends on them is
// tried in a child process that dropped to the unprivileged user nobody.
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// Runs fn in a child as nobody/nogroup with no supplementary groups; returns fn's result (the child's exit
// code, 0-255), 100 when the child could not drop its privileges, -1 when it died of a signal.
inline int RunUnprivileged(const std::function<int()>& fn) {
  const passwd* user = ::getpwnam("nobody");
  const group* grp = ::getgrnam("nogroup");
  const uid_t uid = user ? user->pw_uid : 65534;
  const gid_t gid = grp ? grp->gr_gid : 65534;
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::getuid() == 0) ::_exit(100);
    ::_exit(fn());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
