// SPDX-License-Identifier: GPL-3.0-or-later
// A program that logs while it ends, the way the project's polling loop still logs when the global project
// is destroyed at exit: the static object below is made before the log is first used, so it is destroyed
// after anything the log made lazily. Prints the log's file name as seen from that destructor.
#include <cstdio>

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
  if (argc != 2) return 2;
  static TLateLogger late;
  SetCommLogDir(argv[1]);
  CommLog("BEGIN VARIABLES LOOP (channel=%s)", "Modbus RTU over M-Bus: ttyUSB0,2400,e,8,1");
  return 0;
}
