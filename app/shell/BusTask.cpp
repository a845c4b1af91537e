// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/BusTask.h"

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QProgressDialog>
#include <memory>
#include <thread>

#include "app/shell/Globals.h"
#include "core/platform/Thread.h"

void RunBusTaskVoid(QWidget* owner, const std::function<void(const std::atomic<bool>& stop)>& work, const QString& text,
                    const TBusTaskOptions& options) {
  // The flags, the failure and the loop live on this frame and the worker refers to them; the join
  // below keeps them alive until the worker has ended.
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  std::exception_ptr failure;
  QEventLoop loop;

  std::unique_ptr<QProgressDialog> progress;
  if (options.Mode == bmProgress || options.Mode == bmProgressStop) {
    const bool canStop = options.Mode == bmProgressStop;
    // A range of 0 to 0 makes the bar a busy indicator; a null cancel text gives no button.
    progress = std::make_unique<QProgressDialog>(text,
                                                 !canStop                      ? QString()
                                                 : !options.StopText.isEmpty() ? options.StopText
                                                                               : Text("Common", "ButtonStop", "Stop"),
                                                 0, 0, owner);
    progress->setObjectName(options.Name);
    progress->setWindowModality(Qt::WindowModal);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(0);
    // Stop asks; the dialog stays until the work has come to a safe point and ended.
    QObject::connect(progress.get(), &QProgressDialog::canceled, &loop, [&, canStop] {
      if (canStop) stop = true;
      if (!ended) progress->show();
    });
    // Escape closes a dialog without Stop as well: it comes back, the window stays closed to input.
    QObject::connect(progress.get(), &QDialog::rejected, &loop, [&] {
      if (!ended) progress->show();
    });
    progress->show();
  }
  QApplication::setOverrideCursor(Qt::BusyCursor);

  std::thread worker([&] {
    SetCurrentThreadName("bus task");
    try {
      work(stop);
    } catch (...) {
      // Caught here so nothing escapes the thread; it is rethrown on the caller's thread below.
      failure = std::current_exception();
    }
    ended = true;
    // Queued, so the quit runs inside the loop even if the work ends before exec starts.
    QMetaObject::invokeMethod(
        &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  // bmQuiet keeps user input out while the loop runs; the other modes let it through, with a
  // dialog's window modality shielding the owner.
  if (!ended) loop.exec(options.Mode == bmQuiet ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);
  worker.join();
  QApplication::restoreOverrideCursor();
  // The dialog goes before a failure is rethrown.
  progress.reset();
  if (failure) std::rethrow_exception(failure);
}
