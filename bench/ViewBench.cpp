// SPDX-License-Identifier: GPL-3.0-or-later
// The view page showing a VelaNx standard module on a simulated RTU line at 19200 baud with line timing:
//   - the CPU time of the user-interface thread per second of showing (each tab, and the energy tab again while
//     the device is silent);
//   - the age of a value on screen: the device is rewired (its phase voltages stop applying, then apply again)
//     and the time until the V/A/Hz tab shows it is measured.
//   bench_view [SECONDS_PER_TAB] [CHANGES]
#include <time.h>

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/shell/Globals.h"
#include "app/window/MainForm.h"
#include "app/view/ViewForm.h"
#include "core/devices/CreateDevice.h"
#include "core/devices/Models.h"
#include "tests/app/GuiTestHome.h"
#include "tests/sim/SimTestUtil.h"

namespace {

using Clock = std::chrono::steady_clock;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Runs the event loop for the given time; the share of one core the UI thread used meanwhile.
double UiLoad(double seconds) {
  const double cpu0 = ThreadCpuSeconds();
  const auto wall0 = Clock::now();
  QTest::qWait(static_cast<int>(seconds * 1000));
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  return (ThreadCpuSeconds() - cpu0) / wall;
}

bool IsNumber(const QLabel* label) {
  bool ok = false;
  label->text().toDouble(&ok);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10;
  const int changes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  const std::filesystem::path home = MakeGuiTestHome("vek-bench-view");
  int exitCode = 0;
  {
    QApplication app(argc, argv);
    simtest::TSimProcess sim(R"({"lines":[{"kind":"rtu","name":"bus","baud":19200,"timing":true,"devices":[
      {"name":"nx","object_code":"0x7112","address":1,"wiring":"3n-3E"}]}]})");
    TMainForm main(std::string(VEK_BIN_DIR) + "/VekCfg", {"-nosplash", "-noswupdate", "-noexupdate"});
    QSignalSpy started(&main, &TMainForm::StartFinished);
    main.show();
    if (started.isEmpty()) started.wait(10000);
    Devices.Channel.Kind = ckModbusRtu;
    Devices.Channel.ComPort = sim.Endpoint("bus");
    Devices.Channel.BaudRate = 19200;
    Devices.Channel.Timeout = 300;
    Devices.AddDevice(CreateDevice("nx", Models.Find(0x7112), 1, 0, 0, 0), true);
    Devices.UsedUnitIds.set(0);
    auto* page = qobject_cast<TViewForm*>(main.Page("ViewForm"));
    main.ShowPage(page);
    QWidget* layout = page->findChild<QWidget*>("RightLayout")->findChild<QWidget*>("MainLayout");
    auto* tabs = layout->findChild<QTabWidget*>("TabControl");
    auto* v1 = layout->findChild<QLabel*>("V1Label");
    QTest::qWait(2000);  // the first pass reads everything once

    std::printf("UI thread CPU while the view page shows a VelaNx standard module (19200 baud, line timing):\n");
    for (const char* item : {"EnergyTabItem", "PowerTabItem", "VifTabItem", "ThdTabItem", "HarmonicsTabItem"}) {
      tabs->setCurrentIndex(tabs->indexOf(layout->findChild<QWidget*>(item)));
      std::printf("  %-17s %5.2f %% of one core\n", item, 100 * UiLoad(seconds));
    }

    tabs->setCurrentIndex(tabs->indexOf(layout->findChild<QWidget*>("VifTabItem")));
    QTest::qWaitFor([&] { return IsNumber(v1); }, 10000);
    std::vector<double> ages;
    for (int i = 0; i < 2 * changes; ++i) {
      const bool blank = i % 2 == 0;
      sim.Command(blank ? "wiring nx 3-3E" : "wiring nx 3n-3E");
      const auto t0 = Clock::now();
      const bool seen = QTest::qWaitFor([&] { return blank ? v1->text().isEmpty() : IsNumber(v1); }, 10000);
      if (!seen) {
        std::printf("the change never reached the screen\n");
        exitCode = 1;
        break;
      }
      ages.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    if (!ages.empty()) {
      std::sort(ages.begin(), ages.end());
      std::printf("age of a changed value on screen (%zu changes): median %.2f s, max %.2f s\n", ages.size(),
                  ages[ages.size() / 2], ages.back());
    }
    main.ShowPage(reinterpret_cast<TPage*>(main.MenuPage()));
    CmdLineSwitches.NoExitQuestion = true;
    main.close();
  }
  std::filesystem::remove_all(home);
  return exitCode;
}
