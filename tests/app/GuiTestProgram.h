// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's main window in a GUI test, and a project of devices on a simulated Modbus TCP gateway.
#include <QSignalSpy>
#include <QStringList>
#include <QtGlobal>
#include <cstdint>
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
  Devices.Channel.kind = ckModbusTcp;
  Devices.Channel.host = "127.0.0.1";
  Devices.Channel.port = port;
  Devices.Channel.readTimeout = 300;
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
