// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The self-update of the program: a local repository of downloaded installers, kept to the trustworthy ones newer
// than the running program, filled from the update service, and the installer started on the user's request.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/Config.h"
#include "core/base/LogFile.h"
#include "core/base/SwVersion.h"
#include "core/base/UpdateNotice.h"
#include "core/platform/Clock.h"
#include "core/update/UpdateClient.h"

inline constexpr const char* kSoftwareMutexName = "Tiv software updating";
inline constexpr const char* kInstallerExtension = ".run";
inline constexpr const char* kRepositoryIndexName = "contents.ini";

// Where dpkg lists the files of every installed package ("<package>.list", one path a line).
inline constexpr const char* kDpkgInfoDir = "/var/lib/dpkg/info";

// Whether the program file belongs to an installed package, by the package lists in dpkgInfoDir. The package
// manager updates such an installation; an installer must not replace files it owns.
bool IsPackageManagedInstallation(const std::string& programFilePath, const std::string& dpkgInfoDir = kDpkgInfoDir);

struct TInstaller {
  int32_t ProductId = 0;
  TSwVersion Version;
  std::string Path;
};

class TSoftwareUpdater {
public:
  // config must outlive the updater; programFilePath is the running program, whose version is compared.
  TSoftwareUpdater(const TConfig& config, bool enabled, std::string programFilePath);
  TSoftwareUpdater(const TSoftwareUpdater&) = delete;
  TSoftwareUpdater& operator=(const TSoftwareUpdater&) = delete;

  // One pass of the updater thread.
  void Run();
  // Back to the state after construction (no run yet, nothing ready).
  void Reset();

  // The ready installer of a product (empty: this product): its version in form 0 (not compact), 1 (compact) or 2
  // (VersionText); empty when none is ready.
  std::string InstallerVersionText(const std::string& productName, int form) const;
  // Its release notes file when it exists, else empty.
  std::string ReleaseNotesPath(const std::string& productName) const;
  // Starts the ready installer detached with "/upgrade" (and "/run"), after checking once more that it lies in the
  // repository and that its size and MD5 are those of the index. True once it runs.
  bool Install(const std::string& productName, bool run);
  std::string StateMessage() const;
  // In a package-managed installation (State 5): the newer version the service offers, as its version text.
  std::string AvailableVersionText() const;

  // Plain fields shared with the UI thread (see the states of the settings page). State 5: installed by the
  // package manager and a newer version exists; nothing is downloaded, the package manager installs it.
  std::atomic<bool> Enabled;
  std::atomic<int32_t> State{0};
  std::atomic<int32_t> CheckResult{0};
  std::atomic<int32_t> Request{1};
  std::atomic<int32_t> NotifyFlags{3};
  int32_t CheckPeriodDays = 1;
  TClock::time_point LastRun{};
  TClock* Clock = &SystemClock();
  // Sends a software notice; flags bit 0 to this program's window, bit 1 to the other programs of the publisher.
  std::function<void(const TUpdateNotice&, int32_t flags)> SendNotice;
  // Asked between passes and during downloads: true ends a download at once.
  std::function<bool()> Terminated;

  std::string ProgramFilePath;
  // The package lists that tell a package-managed installation (tests put their own).
  std::string DpkgInfoDir = kDpkgInfoDir;
  // The updater thread's own copies, taken at the start of each run (the UI thread reads the configuration).
  std::string ProductName, ProductUpdateName, RepositoryDir;
  int32_t ProductId = 0;
  uint32_t Channels = 0;
  TSwVersion CurrentVersion;
  TSwVersion BestVersion;
  std::string BestInstaller;

private:
  bool GatherProductInfo(TLogFile& log);
  bool Sanitize(TLogFile& log, bool checkOnly);
  // The check request for a version; the client that made it, or nothing when it could not be made or failed.
  std::unique_ptr<TUpdateHttpClient> PostCheck(TLogFile& log, const TSwVersion& latest, TPostResult& answer);
  bool CheckAndDownload(TLogFile& log);
  bool PackageManaged();
  bool CheckOnly(TLogFile& log);
  void Finish(TLogFile& log, int32_t mode, std::vector<TUpdateNotice>& notices);
  void SetStateMessage(const std::string& text);
  bool FindInstaller(const std::string& productName, TInstaller& installer) const;

  const TConfig& Config;
  mutable std::mutex Lock;  // Installers and the state message, read by the UI thread
  std::map<std::string, TInstaller> Installers;
  std::string Message;
  std::string AvailableVersion;
  std::atomic<int> PackageManagedCache{-1};  // -1 not known yet; the installation does not change while we run
};
