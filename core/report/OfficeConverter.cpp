// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/report/OfficeConverter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/base/FileUtil.h"
#include "core/base/FmtException.h"
#include "core/base/MiscRout.h"
#include "core/platform/Clock.h"
#include "core/platform/SystemError.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kWaitStep = std::chrono::milliseconds(50);
constexpr size_t kMaxLogShown = 400;  // characters of the converter's output quoted in an error

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// A private folder under the temporary folder, removed with its contents when the holder ends.
struct TTempFolder {
  fs::path Path;
  TTempFolder() {
    std::string pattern = (fs::temp_directory_path() / "vek-office-XXXXXX").string();
    if (::mkdtemp(pattern.data())) Path = pattern;
  }
  ~TTempFolder() {
    std::error_code ec;
    if (!Path.empty()) fs::remove_all(Path, ec);
  }
};

// file:// URL of an absolute path, with the characters URLs reserve escaped.
std::string FileUrl(const fs::path& path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char ch : fs::absolute(path).string()) {
    if (std::isalnum(ch) || ch == '/' || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      url += static_cast<char>(ch);
    } else {
      url += '%';
      url += kHex[ch >> 4];
      url += kHex[ch & 15];
    }
  }
  return url;
}

}  // namespace

std::string FindOfficeConverter() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      const std::string candidate = dir + "/soffice";
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return "";
}

bool ConvertWithOffice(const TOfficeConversion& job, std::string& outputPath, std::string* error) {
  outputPath.clear();
  const std::string program = FindOfficeConverter();
  if (program.empty()) return Fail(error, kOfficeMissingText);
  TTempFolder work;
  if (work.Path.empty()) return Fail(error, "cannot make a temporary folder: " + LastErrorText());
  const fs::path profile = job.ProfileDir.empty() ? work.Path / "profile" : fs::path(job.ProfileDir);
  const fs::path log = work.Path / "converter.log";
  const std::string extension = job.Format.substr(0, job.Format.find(':'));
  const fs::path expected = fs::path(job.OutputDir) / (fs::path(job.Input).stem().string() + "." + extension);
  std::error_code ec;
  fs::remove(expected, ec);

  // Everything the child needs is made before the fork: after it only exec-safe calls run.
  std::vector<std::string> args = {program,         "-env:UserInstallation=" + FileUrl(profile),
                                   "--headless",    "--invisible",
                                   "--nologo",      "--norestore",
                                   "--nolockcheck", "--convert-to",
                                   job.Format,      "--outdir",
                                   job.OutputDir,   job.Input};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string logPath = log.string();

  const pid_t pid = ::fork();
  if (pid < 0) return Fail(error, "cannot start the converter: " + LastErrorText());
  if (pid == 0) {
    // Its own process group, so that a time-out ends the office processes it starts too.
    ::setpgid(0, 0);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also from here, whichever runs first

  TClock& clock = job.Clock ? *job.Clock : SystemClock();
  const auto deadline = clock.Now() + std::chrono::seconds(job.TimeoutSeconds);
  // The converter is only looked at (WNOWAIT) until its group has been killed, so that its process id, and with it
  // the group's, cannot have gone to another process when the group is signalled.
  int status = 0;
  bool finished = false;
  while (!finished) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return Fail(error, "lost the converter: " + LastErrorText());
    }
    finished = info.si_pid == pid;
    if (!finished && clock.Now() >= deadline) break;
    if (!finished) clock.SleepFor(kWaitStep);
  }
  // Office helpers still running in the group have nothing more to do (after a time-out, the converter neither).
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!finished)
    return Fail(error, Format("the converter did not finish within %d seconds and was stopped", job.TimeoutSeconds));

  std::string output;
  ReadWholeFile(logPath, output, 64 << 10);
  output = Trim(FlattenLines(output));
  if (output.size() > kMaxLogShown) output = output.substr(0, kMaxLogShown) + "...";
  const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!exited || !fs::is_regular_file(expected, ec)) {
    std::string why = WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "the converter could not be started"
                                                                      : "the converter made no " + extension + " file";
    if (!output.empty()) why += " (" + output + ")";
    return Fail(error, why);
  }
  outputPath = expected.string();
  return true;
}
