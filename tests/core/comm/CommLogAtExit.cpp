// SPDX-License-Identifier: GPL-3.0-or-later
// A program that logs while it ends, the way the project's polling loop still logs when the global project
// is destroyed at exit: the static object below is made before the log is first used, so it is destroyed
// after anything the log made lazily. Prints the log's file name as seen from that destructor. With a count after
// the folder it logs that many lines instead and ends without closing the log.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/comm/CommLog.h"

namespace {

struct TLateLogger {
  ~TLateLogger() {
    const std::string name = CommLogFileName();
    CommLog("END VARIABLES LOOP\n");
    CloseCommLog();
    std::printf("%s\n", name.c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) {
    // Many blocks of lines, and an end without closing the log.
    SetCommLogDir(argv[1]);
    const int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i) CommLog("line %d of the last loop%s", i, std::string(100, '.').c_str());
    std::printf("%s\n", CommLogFileName().c_str());
    return 0;
  }
  if (argc != 2) return 2;
  static TLateLogger late;
  SetCommLogDir(argv[1]);
  CommLog("BEGIN VARIABLES LOOP (channel=%s)", "Modbus RTU over M-Bus: ttyUSB0,2400,e,8,1");
  return 0;
}
