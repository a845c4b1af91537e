// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/update/AppUpdaterThread.h"

#include "core/platform/Thread.h"

TAppUpdaterThread::TAppUpdaterThread(const TConfig& config)
    : SoftwareUpdater(config, false, std::string()), ExtraCompUpdater(config, false, std::string()) {
  // Only the software updater gets the cancel hook; its download progress callback polls it, so
  // Terminate can cut a running download short.
  SoftwareUpdater.Terminated = [this] { return Terminating.load(); };
}

TAppUpdaterThread::~TAppUpdaterThread() { Terminate(); }

void TAppUpdaterThread::Start(const std::string& programFilePath, bool softwareEnabled, bool packagesEnabled) {
  // A Start while the thread still exists is ignored, and the paths and enabled flags it was given
  // are dropped.
  if (Thread.joinable()) return;
  SoftwareUpdater.ProgramFilePath = ExtraCompUpdater.ProgramFilePath = programFilePath;
  SoftwareUpdater.Enabled = softwareEnabled;
  ExtraCompUpdater.Enabled = packagesEnabled;
  Terminating = false;
  Thread = std::thread([this] { Execute(); });
}

void TAppUpdaterThread::Terminate() {
  if (!Thread.joinable()) return;
  {
    std::lock_guard guard(WakeLock);
    Terminating = true;
  }
  Wake.notify_all();
  Thread.join();
}

void TAppUpdaterThread::Execute() {
  SetCurrentThreadName("Updater");
  for (;;) {
    {
      std::unique_lock guard(WakeLock);
      // Terminate sets the flag under WakeLock before notifying, so the wake cannot be lost and
      // the one-second wait returns true at once.
      if (Wake.wait_for(guard, std::chrono::seconds(1), [this] { return Terminating.load(); })) return;
    }
    SoftwareUpdater.Run();
    // Checked between the two updaters, so a Terminate during the software pass skips the package
    // pass.
    if (Terminating) return;
    ExtraCompUpdater.Run();
  }
}
