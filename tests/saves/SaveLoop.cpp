// SPDX-License-Identifier: GPL-3.0-or-later
// save_loop KIND FILE ROUNDS: appends to a log (KIND one of the logs, FILE its folder) until killed, or saves one kind
// of file ROUNDS times (0: until killed) through the program's own routine, the rounds alternating between two
// contents; prints "saved" once the first save is done. Exit 0, 1 when a save failed, 64 for bad arguments.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/saves/SavedFiles.h"

int main(int argc, char** argv) {
  const TSavedFile* kind = argc == 4 ? FindSavedFile(argv[1]) : nullptr;
  const TAppendedLog* log = argc == 4 ? FindAppendedLog(argv[1]) : nullptr;
  if (log) {
    // FILE is the log's folder; the entries go on until the process is killed.
    for (long n = 0;; ++n) {
      log->Append(argv[2], n);
      if (n == 0 && ::write(STDOUT_FILENO, "saved\n", 6) != 6) return 1;
    }
  }
  if (!kind) {
    std::fprintf(stderr, "usage: save_loop KIND FILE ROUNDS\n");
    return 64;
  }
  const long rounds = std::atol(argv[3]);
  for (long n = 0; rounds == 0 || n < rounds; ++n) {
    if (!kind->Save(argv[2], static_cast<int>(n % 1000000))) {
      std::fprintf(stderr, "save_loop: %s: save %ld failed\n", argv[1], n);
      return 1;
    }
    if (n == 0 && ::write(STDOUT_FILENO, "saved\n", 6) != 6) return 1;
  }
  return 0;
}
