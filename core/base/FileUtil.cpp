#include "core/base/FileUtil.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/MiscRout.h"

namespace fs = std::filesystem;

bool AtomicWriteFile(const std::string& path, const std::string& data, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + LastErrorText();
    return false;
  };
  fs::path target(path);
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return fail("cannot create a temporary file in " + dir.string());
  auto cleanup = [&](const std::string& what) {
    bool r = fail(what);
    ::close(fd);
    ::unlink(tmpl.c_str());
    return r;
  };
  // Keep the permissions of the file we replace; a new file gets the usual 0666 less umask.
  struct stat st {};
  mode_t mode;
  if (::stat(path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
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
  if (::close(fd) != 0) {
    ::unlink(tmpl.c_str());
    return fail("cannot close " + path);
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    bool r = fail("cannot replace " + path);
    ::unlink(tmpl.c_str());
    return r;
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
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
