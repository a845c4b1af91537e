// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's main window in a GUI test, and a project of devices on a simulated Modbus TCP gateway.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStringList>
#include <QTimer>
#include <QtGlobal>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/shell/Globals.h"
#include "app/window/MainForm.h"
#include "core/devices/CreateDevice.h"
#include "core/devices/Models.h"

// A fresh main window over freshly reset globals; true once its start has finished.
inline bool StartProgram(std::unique_ptr<TMainForm>& main, const std::string& program,
                         const QStringList& args = {"-nosplash", "-noswupdate", "-noexupdate"}) {
  main.reset();
  ResetGlobals();
  main = std::make_unique<TMainForm>(program, args);
  QSignalSpy started(main.get(), &TMainForm::StartFinished);
  main->show();
  return !started.isEmpty() || started.wait(10000);
}

// Closes the main window without the exit question, the polling loop stopped first.
inline void StopProgram(std::unique_ptr<TMainForm>& main) {
  if (!main) return;
  Devices.StopVariablesLoop();
  CmdLineSwitches.NoExitQuestion = true;
  main->close();
  main.reset();
}

// Object code, unit id and name of a device of the project.
using TProjectDevices = std::vector<std::tuple<uint16_t, int, const char*>>;

// The project's channel is the simulator's gateway; the devices are added as a search finds them.
inline void AddGatewayDevices(int port, const TProjectDevices& devices) {
  Devices.Channel.Kind = ckModbusTcp;
  Devices.Channel.Host = "127.0.0.1";
  Devices.Channel.Port = port;
  Devices.Channel.ReadTimeout = 300;
  for (auto [code, unit, name] : devices) {
    Devices.AddDevice(CreateDevice(name, Models.Find(code), unit, 0, 0, 0), true);
    Devices.UsedUnitIds.set(unit - 1);
  }
}

// A control by its name; a missing one ends the test run, as every later step would fail on it.
template <class T>
T* Control(const QObject* parent, const char* name) {
  T* w = parent->findChild<T*>(name);
  if (!w) qFatal("no control %s", name);
  return w;
}

// Proves that the user-interface thread does not wait on the bus: while one lives, a timer on that thread asks for
// a turn every 20 ms, and of the time between two turns the part the thread spent blocked is kept, the longest such
// part. A bus operation the window waited for blocks it for its whole length: at least a read time-out (300 ms on the
// tests' gateway), seconds for a commit or a line step. The window's own work (building a page, a message box) is
// time running, and a loaded machine's time waiting for a core is time ready to run: neither counts, so the margin
// holds whatever the load. Where the kernel does not tell those times, the whole time between turns counts.
class TUiWatchdog {
public:
  static constexpr int kPeriodMs = 20, kMarginMs = 100;

  TUiWatchdog() {
    Timer.setInterval(kPeriodMs);
    QObject::connect(&Timer, &QTimer::timeout, [this] {
      Longest = std::max(Longest, BlockedSinceTurnMs());
      Turn = Now();
      ++Turns;
    });
    Turn = Now();
    Timer.start();
  }
  // The longest time blocked between two turns so far, the time since the last turn included.
  qint64 LongestGapMs() const { return std::max(Longest, BlockedSinceTurnMs()); }
  int TurnCount() const { return Turns; }
  bool Live() const { return LongestGapMs() < kMarginMs; }

private:
  // The thread's clock: nanoseconds of wall time, of running, and of waiting ready to run.
  struct TTimes {
    qint64 Wall = 0, Running = 0, Ready = 0;
  };
  TTimes Now() const {
    TTimes t;
    t.Wall = Since.nsecsElapsed();
    if (std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
      long long running = 0, ready = 0;
      if (std::fscanf(f, "%lld %lld", &running, &ready) == 2) {
        t.Running = running;
        t.Ready = ready;
      }
      std::fclose(f);
    }
    return t;
  }
  qint64 BlockedSinceTurnMs() const {
    const TTimes now = Now();
    return std::max<qint64>(0, (now.Wall - Turn.Wall) - (now.Running - Turn.Running) - (now.Ready - Turn.Ready)) /
           1000000;
  }

  QTimer Timer;
  QElapsedTimer Since = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  TTimes Turn;
  qint64 Longest = 0;
  int Turns = 0;
};
