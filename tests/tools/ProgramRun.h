// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs a program of the build as a script would, through the shell, and collects what it printed and how it ended.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

struct TRun {
  int Code = -1;
  std::string Out, Err;
};

// 'line' is a shell command line the test wrote itself. With interruptWhen, Ctrl-C (SIGINT) is sent once, when it
// first holds for what has been collected so far. The exit code of a program ended by a signal is 128 + signal.
inline TRun RunProgram(const std::string& line, const std::function<bool(const TRun&)>& interruptWhen = {}) {
  int out[2], err[2];
  TRun run;
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  bool interrupted = !interruptWhen;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&run.Out, &run.Err};
  int open = 2;
  while (open > 0 && poll(fds, 2, 120000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        texts[i]->append(buf, static_cast<size_t>(n));
      }
    }
    if (!interrupted && interruptWhen(run)) {
      kill(pid, SIGINT);
      interrupted = true;
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

#ifdef VEK_BIN_DIR
// vekcfg-cli of the build with the arguments (a shell word list the test wrote itself); with interruptAt, Ctrl-C
// once standard error shows that text.
inline TRun RunCli(const std::string& args, const std::string& interruptAt = "") {
  const std::string line = "exec " + std::string(VEK_BIN_DIR) + "/vekcfg-cli " + args;
  if (interruptAt.empty()) return RunProgram(line);
  return RunProgram(line, [&](const TRun& run) { return run.Err.find(interruptAt) != std::string::npos; });
}
#endif
