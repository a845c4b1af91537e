// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/FileUtil.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/base/MiscRout.h"

namespace fs = std::filesystem;

mode_t ProcessUmask() {
  // Read once and never set: umask() can only be read by changing it, process-wide, and a file that another
  // thread creates in that instant would get the wrong permissions. The kernel shows it in the status file.
  static const mode_t mask = [] {
    std::FILE* f = std::fopen("/proc/self/status", "re");
    unsigned value = 022;
    if (f) {
      char line[256];
      while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "Umask: %o", &value) == 1) break;
      std::fclose(f);
    }
    return static_cast<mode_t>(value & 0777);
  }();
  return mask;
}

namespace {

// The file a save must replace: a symbolic link is followed to its target (also a dangling one), so that the link
// stays a link. Empty with a reason for a loop.
fs::path SaveTarget(const fs::path& path, std::string* why) {
  fs::path p = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
    const fs::path link = fs::read_symlink(p, ec);
    if (ec) {
      if (why) *why = "cannot read the link " + p.string() + ": " + ec.message();
      return {};
    }
    p = link.is_absolute() ? link : p.parent_path() / link;
  }
  if (why) *why = "too many levels of symbolic links: " + path.string();
  return {};
}

// Temporary files of earlier saves of the same file that a kill left behind (".name.XXXXXX"). A save in progress
// holds a lock on its own, so only abandoned ones are removed.
void RemoveStaleTemporaries(const fs::path& dir, const std::string& name) {
  const std::string prefix = "." + name + ".";
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.size() != prefix.size() + 6 || entry.compare(0, prefix.size(), prefix) != 0) continue;
    if (!std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
      continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlink(it->path().c_str());
    ::close(fd);
  }
}

}  // namespace

bool AtomicWriteFile(const std::string& path, const std::string& data, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + LastErrorText();
    return false;
  };
  auto refuse = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::string why;
  const fs::path target = SaveTarget(path, &why);
  if (target.empty()) return refuse(why);
  std::error_code ec;
  if (!target.has_filename() || fs::is_directory(target, ec)) return refuse(path + " is a folder, not a file");
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const std::string name = target.filename().string();
  RemoveStaleTemporaries(dir, name);
  std::string tmpl = (dir / ("." + name + ".XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return fail("cannot create a temporary file in " + dir.string());
  // Held until the file is renamed or removed: tells a concurrent save that this one is alive.
  ::flock(fd, LOCK_EX);
  auto cleanup = [&](const std::string& what) {
    bool r = fail(what);
    ::unlink(tmpl.c_str());
    ::close(fd);
    return r;
  };
  // Keep the permissions of the file we replace; a new file gets the usual 0666 less umask.
  struct stat st {};
  mode_t mode;
  if (::stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode = 0666 & ~ProcessUmask();
  }
  ::fchmod(fd, mode);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return cleanup("cannot write " + path);
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return cleanup("cannot flush " + path);
  if (::rename(tmpl.c_str(), target.c_str()) != 0) return cleanup("cannot replace " + path);
  ::close(fd);  // the data is on disk already (fsync above)
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

std::string WithDefaultExtension(const std::string& path, const std::string& extension) {
  const fs::path p(path);
  return p.has_filename() && !p.has_extension() ? path + extension : path;
}

bool ReadWholeFile(const std::string& path, std::string& data, size_t maxSize, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    if (error) *error = LastErrorText();
    return false;
  }
  data.clear();
  char buf[65536];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    if (data.size() + n > maxSize) {
      if (error) *error = "file is too large";
      ok = false;
      break;
    }
    data.append(buf, n);
  }
  if (ok && std::ferror(f)) {
    if (error) *error = LastErrorText();
    ok = false;
  }
  std::fclose(f);
  return ok;
}

std::string ProgramFilePath() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

bool CutHalfLine(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  off_t end = st.st_size;
  char last = '\n';
  if (end == 0) return true;
  if (::pread(fd, &last, 1, end - 1) != 1) return false;
  if (last == '\n') return true;
  // Back to the last line feed, a block at a time; none at all leaves an empty file.
  char block[4096];
  while (end > 0) {
    const off_t from = std::max<off_t>(0, end - static_cast<off_t>(sizeof block));
    const ssize_t n = ::pread(fd, block, static_cast<size_t>(end - from), from);
    if (n != end - from) return false;
    for (ssize_t i = n - 1; i >= 0; --i)
      if (block[i] == '\n') return ::ftruncate(fd, from + i + 1) == 0;
    end = from;
  }
  return ::ftruncate(fd, 0) == 0;
}
