// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/PortAccess.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "core/platform/SerialPort.h"
#include "core/platform/SystemError.h"

std::vector<std::string> PortHolders(const std::string& devicePath, const std::string& procDir) {
  std::vector<std::string> holders;
  char resolved[PATH_MAX];
  // The fd links name resolved paths, so a link such as a by-id name is resolved first; when that
  // fails, the path is compared as given.
  const std::string target = realpath(devicePath.c_str(), resolved) ? resolved : devicePath;
  DIR* proc = opendir(procDir.c_str());
  if (!proc) return holders;
  const std::string self = std::to_string(getpid());
  while (dirent* e = readdir(proc)) {
    const std::string pid = e->d_name;
    // Only numeric entries are processes, and this process is skipped so its own descriptors are
    // not reported.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    const std::string fdDir = procDir + "/" + pid + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (!fds) continue;  // another user's process: the system does not tell
    bool holds = false;
    while (dirent* f = readdir(fds)) {
      char link[PATH_MAX];
      // readlink adds no terminator, hence the explicit length; one size short of the buffer keeps
      // room in it.
      const ssize_t n = readlink((fdDir + "/" + f->d_name).c_str(), link, sizeof link - 1);
      if (n > 0 && std::string(link, static_cast<size_t>(n)) == target) holds = true;
    }
    closedir(fds);
    if (!holds) continue;
    std::string name;
    std::ifstream comm(procDir + "/" + pid + "/comm");
    std::getline(comm, name);
    // A process whose name cannot be read is listed as "?".
    holders.push_back((name.empty() ? "?" : name) + " (pid " + pid + ")");
  }
  closedir(proc);
  return holders;
}

TPortAccessReport CheckPortAccess(const std::string& portName, const std::string& procDir) {
  TPortAccessReport r;
  const std::string path = SerialDevicePath(portName);
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // errno is saved first because LastErrorText and the calls below may change it.
    const int why = errno;
    r.SystemText = LastErrorText();
    if (why == ENOENT || why == ENODEV || why == ENXIO) {
      r.Access = paMissing;
    } else if (why == EACCES || why == EPERM) {
      r.Access = paPermission;
      struct stat st {};
      // Group is filled only when both stat and the group lookup succeed; otherwise it stays
      // empty.
      if (stat(path.c_str(), &st) == 0)
        if (const group* g = getgrgid(st.st_gid)) r.Group = g->gr_name;
    } else if (why == EBUSY) {
      r.Access = paBusy;
      r.Holders = PortHolders(path, procDir);
    } else {
      r.Access = paOther;
    }
    return r;
  }
  // The open can succeed while another program holds the flock lock, which the serial layer would
  // refuse, so that also counts as busy and is reported with EBUSY's text.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    r.Access = paBusy;
    errno = EBUSY;
    r.SystemText = LastErrorText();
    r.Holders = PortHolders(path, procDir);
  }
  ::close(fd);
  // The report stays paOpenable when both the open and the lock succeeded; closing the descriptor
  // releases the lock.
  return r;
}
