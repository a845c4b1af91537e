// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QTimer>
#include <cstdlib>

#include "app/shell/Globals.h"
#include "app/window/MainForm.h"
#include "core/base/FileUtil.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Vek configurator");
  QApplication::setApplicationDisplayName("Vek configurator");
  // The installed desktop entry, so that the desktop shows the window with its name and icon.
  QGuiApplication::setDesktopFileName("example.vek_energy.vekcfg");

  QStringList args = QApplication::arguments();
  args.removeFirst();
  std::string program = ProgramFilePath();
  if (program.empty()) program = QApplication::applicationFilePath().toStdString();
  TMainForm mainForm(program, args);
  QObject::connect(&mainForm, &TMainForm::QuitRequested, &app, &QApplication::exit, Qt::QueuedConnection);

  // For the start-up benchmark and the start tests: leave as soon as the menu page is shown, with 1 when the start
  // failed (the program would show its start error and end with 1), so that a broken installation does not pass.
  if (std::getenv("VEK_EXIT_AFTER_START"))
    QObject::connect(&mainForm, &TMainForm::StartFinished, &app, [&mainForm] {
      // A start that took long (a large project) finds its page step due before this exit: it must not run.
      CmdLineSwitches.Start.clear();
      const int code = mainForm.StartError().isEmpty() ? 0 : 1;
      QTimer::singleShot(0, [code] { QApplication::exit(code); });
    });

  mainForm.show();
  return app.exec();
}
