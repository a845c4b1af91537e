// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The background thread of the updates: once a second the software updater, then the package updater.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "core/update/ExtraCompUpdater.h"
#include "core/update/SoftwareUpdater.h"

class TAppUpdaterThread {
public:
  // Both updaters are made disabled; nothing runs before Start.
  explicit TAppUpdaterThread(const TConfig& config);
  ~TAppUpdaterThread();  // terminates and waits
  TAppUpdaterThread(const TAppUpdaterThread&) = delete;
  TAppUpdaterThread& operator=(const TAppUpdaterThread&) = delete;

  // Starts the thread (once) for the running program, each updater enabled as asked.
  void Start(const std::string& programFilePath, bool softwareEnabled, bool packagesEnabled);
  // Asks the thread to end (a download in progress stops at once) and waits for it.
  void Terminate();
  bool Started() const { return Thread.joinable(); }

  TSoftwareUpdater SoftwareUpdater;
  TExtraCompUpdater ExtraCompUpdater;

private:
  void Execute();

  std::thread Thread;
  std::mutex WakeLock;
  std::condition_variable Wake;
  std::atomic<bool> Terminating{false};
};
