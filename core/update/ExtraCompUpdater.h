// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The driver of the update library VekCfgU: decides when its packages are refreshed, loads it, hands it the
// product's identity and folders, and turns its result into the package state the settings page shows.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/base/Config.h"
#include "core/base/LogFile.h"
#include "core/base/SwVersion.h"
#include "core/base/UpdateNotice.h"
#include "core/platform/Clock.h"

inline constexpr uint32_t kPackageNoticeKind = 2;

class TExtraCompUpdater {
public:
  // config must outlive the updater: the library keeps pointers to the identity texts handed to it.
  TExtraCompUpdater(const TConfig& config, bool enabled, std::string programFilePath);
  ~TExtraCompUpdater();
  TExtraCompUpdater(const TExtraCompUpdater&) = delete;
  TExtraCompUpdater& operator=(const TExtraCompUpdater&) = delete;

  // One pass of the updater thread.
  void Run();

  bool Enabled;
  std::atomic<int32_t> State{0};  // written by the main window from package notices
  std::atomic<int32_t> Request{1};
  std::atomic<int32_t> NotifyFlags{3};
  TClock::time_point LastRun{};
  TClock* Clock = &SystemClock();
  // Sends a package notice; flags bit 0 to this program's window, bit 1 to the other programs of the publisher.
  std::function<void(const TUpdateNotice&, int32_t flags)> SendNotice;

  std::string ProgramFilePath;
  std::string ProductName, ProductUpdateName;
  int32_t ProductId = 0;
  TSwVersion CurrentVersion;
  uint32_t Channels = 0;
  int32_t ExtraComponents = 0;
  std::string ResourceLibraryPath, UpdateLibraryPath, FirmwareDir, StorageDir;

  // The package state of a result of ExUpdate_UpdateFwzFiles.
  static int32_t PackageState(int32_t result);

private:
  bool GatherProductInfo(TLogFile& log);
  bool LoadUpdateLibrary(TLogFile& log);
  void RunComponent(TLogFile& log, int32_t request, int32_t flags);

  const TConfig& Config;
  struct TLibrary;
  std::unique_ptr<TLibrary> Library;
  // Texts handed to the library, kept alive as long as the updater (the library keeps the identity's pointers).
  std::u16string PublisherText, ClientText, VersionText;
};
