#include <QApplication>
#include <QTimer>
#include <cstdlib>

#include "app/shell/MainForm.h"
#include "core/base/FileUtil.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Vek configurator");
  QApplication::setApplicationDisplayName("Vek configurator");

  QStringList args = QApplication::arguments();
  args.removeFirst();
  std::string program = ProgramFilePath();
  if (program.empty()) program = QApplication::applicationFilePath().toStdString();
  TMainForm mainForm(program, args);
  QObject::connect(&mainForm, &TMainForm::QuitRequested, &app, &QApplication::exit, Qt::QueuedConnection);

  // For the start-up benchmark: leave as soon as the menu page is shown.
  if (std::getenv("VEK_EXIT_AFTER_START"))
    QObject::connect(&mainForm, &TMainForm::StartFinished, &app, [] { QTimer::singleShot(0, [] { QApplication::exit(0); }); });

  mainForm.show();
  return app.exec();
}
