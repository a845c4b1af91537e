// vekcfg-cli as a script uses it: exit codes, the result table and the project file it writes.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/base/FmtException.h"
#include "tests/TestUtil.h"
#include "tests/sim/SimTestUtil.h"

namespace {

struct TRun {
  int Code;
  std::string Out;
};

// Runs the program with arguments the test wrote itself; standard error is dropped.
TRun Cli(const std::string& args) {
  const std::string command = std::string(VEK_BIN_DIR) + "/vekcfg-cli " + args + " 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  TRun run{-1, ""};
  if (!p) return run;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.Out.append(buf, n);
  const int status = pclose(p);
  run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

TEST(Cli, SearchPrintsTheTableAndWritesTheProject) {
  TTempDir dir;
  simtest::TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
    {"object_code":"0x7000","address":1,"firmware":"1.2.3"},{"object_code":"0x702C","address":3}]}]})");
  TRun run = Cli(Format("search --tcp 127.0.0.1:%d --from 1 --to 4 --project %s", sim.Port("gw"), (dir / "site").c_str()));
  EXPECT_EQ(run.Code, 0) << run.Out;
  EXPECT_NE(run.Out.find("Address"), std::string::npos);
  EXPECT_NE(run.Out.find("4A01-0001"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("2 found, 2 identified"), std::string::npos) << run.Out;
  const std::string project = ReadFileText(dir / "site.xml");
  EXPECT_NE(project.find("<protocol>modbus-tcp</protocol>"), std::string::npos);
  EXPECT_NE(project.find("<model>0x702c</model>"), std::string::npos) << project;

  run = Cli(Format("search --tcp 127.0.0.1:%d --from 5 --to 6 --quiet", sim.Port("gw")));
  EXPECT_EQ(run.Code, 1);
  EXPECT_NE(run.Out.find("0 found"), std::string::npos);
}

TEST(Cli, ErrorsHaveTheirExitCodes) {
  struct Case {
    std::string args;
    int code;
  } cases[] = {
      {"", 64},
      {"search", 64},
      {"search --tcp :502", 64},
      {"search --rtu /dev/ttyUSB0 --parity space", 64},
      {"search --rtu /dev/ttyUSB0 --from 9 --to 3", 64},
      {"search --bacnet /dev/ttyUSB0 --project x.xml", 64},
      {"frobnicate", 64},
      {"search --rtu /nonexistent/port --quiet", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(Cli(c.args).Code, c.code) << c.args;
}
