// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/update/ExtraCompUpdater.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>

#include "core/base/MiscRout.h"
#include "core/base/NamedMutex.h"
#include "core/base/ResourceLibrary.h"
#include "core/update/ExUpdate.h"

namespace fs = std::filesystem;

namespace {

// Used only once a first pass has run; the first pass runs at once because Request starts at 1.
constexpr auto kRunPeriod = std::chrono::minutes(15);
constexpr const char* kMutexName = "Vek extra component updating";

}  // namespace

// The module is never unloaded (dlclose): unloading code that libcurl and OpenSSL threads may still reach is not
// worth the memory it gives back.
struct TExtraCompUpdater::TLibrary {
  void* Handle = nullptr;
  TExUpdateInit Init = nullptr;
  TExUpdateIsSoftwareUpdated IsSoftwareUpdated = nullptr;
  TExUpdateUpdateFwzFiles UpdateFwzFiles = nullptr;
};

TExtraCompUpdater::TExtraCompUpdater(const TConfig& config, bool enabled, std::string programFilePath)
    : Enabled(enabled), ProgramFilePath(std::move(programFilePath)), Config(config) {}

TExtraCompUpdater::~TExtraCompUpdater() = default;

// Maps library results to package states: 0 gives 2, 1 gives 1, 2 gives 5, and anything else gives
// 4, including the 3 that RunComponent uses when the entry point is missing.
int32_t TExtraCompUpdater::PackageState(int32_t result) {
  switch (result) {
    case 0: return 2;
    case 1: return 1;
    case 2: return 5;
    default: return 4;
  }
}

void TExtraCompUpdater::Run() {
  if (!Enabled) return;
  const auto now = Clock->Now();
  // An automatic request needs a finished earlier pass and 15 minutes since it. For example, a
  // pass at 10:00 and another at 10:15 sets Request 1 and flags 3, so both this window and the
  // publisher's other programs are told.
  if (Request == 0 && LastRun != TClock::time_point{} && now - LastRun >= kRunPeriod) {
    Request = 1;
    NotifyFlags = 3;
  }
  if (Request == 0) return;
  // The values are read before the named mutex is taken, so the notice sent later carries the
  // request that started this pass.
  const int32_t request = Request, flags = NotifyFlags;
  TNamedMutex lock(Config.PublisherName, kMutexName);
  if (!lock.Held()) return;  // another program updates; tried again on the next pass

  // Made before GatherProductInfo runs; a creation error is ignored here and is caught there by
  // its is_directory check on StorageDir.
  StorageDir = (fs::path(Config.AppDataDir) / "exupdate").string();
  std::error_code ec;
  fs::create_directories(StorageDir, ec);
  {
    TLogFile log((fs::path(StorageDir) / "exupdlog.txt").string(), 5242880, 1048576, true);
    log.WriteText("\n***** Extra component update thread execution *****\nClient name: " + Config.ClientName + " " +
                  Config.ProductVersionText + "\nPublisher name: " + Config.PublisherName);
    RunComponent(log, request, flags);
  }
  // Reached whether or not RunComponent got anywhere, so a failed pass waits for the next period
  // instead of retrying every second.
  Request = 0;
  LastRun = Clock->Now();
}

void TExtraCompUpdater::RunComponent(TLogFile& log, int32_t request, int32_t flags) {
  // The steps run in this order; an ExtraComponents value of 0 stops the pass before the library
  // is ever loaded.
  if (!GatherProductInfo(log) || ExtraComponents == 0 || !LoadUpdateLibrary(log)) return;
  const std::u16string logName = Utf8ToUtf16((fs::path(StorageDir) / "exupdlog.txt").string());
  PublisherText = Utf8ToUtf16(Config.PublisherUpdateName);
  ClientText = Utf8ToUtf16(Config.ClientName);
  VersionText = Utf8ToUtf16(Config.ProductVersionText);
  // The texts are members, not locals, so the pointers the library keeps stay valid. The null log
  // name means Init writes no banner.
  TExUpdateInitParams init{0, PublisherText.c_str(), ClientText.c_str(), VersionText.c_str(), nullptr};
  // A missing entry point and a nonzero result both end the pass.
  if (!Library->Init || Library->Init(&init) != 0) return;

  // The program's own version text and revision go in as LatestVersion.
  const std::u16string updateName = Utf8ToUtf16(ProductUpdateName), latest = Utf8ToUtf16(CurrentVersion.Text);
  TExUpdateIsSoftwareUpdatedParams check{0,        updateName.c_str(), latest.c_str(), CurrentVersion.Revision,
                                         Channels, logName.c_str()};
  if (!Library->IsSoftwareUpdated || Library->IsSoftwareUpdated(&check) != 0) return;
  // Only bit 0 of ExtraComponents leads on to the firmware package update; any other bits only
  // reach the check above.
  if (!(ExtraComponents & 1)) return;

  const std::u16string resources = Utf8ToUtf16(ResourceLibraryPath), firmware = Utf8ToUtf16(FirmwareDir),
                       storage = Utf8ToUtf16(StorageDir);
  TExUpdateUpdateFwzFilesParams update{0, resources.c_str(), firmware.c_str(), 0, storage.c_str(), logName.c_str()};
  const int32_t r = Library->UpdateFwzFiles ? Library->UpdateFwzFiles(&update) : 3;
  const int32_t state = PackageState(r);
  // Only results 0 and 1 produce a notice. Reserved carries the request number that started the
  // pass.
  if ((state == 1 || state == 2) && SendNotice) {
    TUpdateNotice notice;
    notice.ProductName = Utf8ToUtf16(ProductName);
    notice.TargetClientId = notice.SenderClientId = Config.ClientId;
    notice.Value = state;
    notice.Reserved = request;
    SendNotice(notice, flags);
  }
}

bool TExtraCompUpdater::GatherProductInfo(TLogFile& log) {
  std::string entry = "Gathering info for product " + Config.ClientName;
  ProductName = Config.ClientName;
  ProductId = Config.ClientId;
  ProductUpdateName = Config.ClientUpdateName;
  Channels = Config.UpdateChannels;
  long long n = 0;
  // Empty or unparsable text gives 0, which makes RunComponent stop early.
  ExtraComponents = ParseInt(Trim(Config.ExtraComponents), n) ? static_cast<int32_t>(n) : 0;
  // The configured firmware folder (its default when the machine-wide value is missing), never an empty path that
  // would put packages into whatever the current folder is.
  FirmwareDir = Config.FirmwareDir;
  CurrentVersion = TSwVersion(ProgramFilePath);
  const fs::path program(ProgramFilePath);
  // The stem drops the extension, so a program at /opt/a/prog.bin gives /opt/a/progR.so and
  // /opt/a/progU.so.
  const std::string base = (program.parent_path() / program.stem()).string();
  ResourceLibraryPath = base + "R.so";
  UpdateLibraryPath = base + "U.so";
  std::error_code ec;
  // Its error is ignored; an uncreatable folder shows up later, when the library writes into it.
  if (!FirmwareDir.empty()) fs::create_directories(FirmwareDir, ec);
  if (CurrentVersion.Version == 0) {
    log.WriteText(entry + "\n-> KO, product version not found or invalid");
    return false;
  }
  if (FirmwareDir.empty() || !fs::is_directory(StorageDir, ec)) {
    log.WriteText(
        entry + "\n-> KO, " +
        (FirmwareDir.empty() ? std::string("no firmware folder") : "error creating storage dir (" + StorageDir + ")"));
    return false;
  }
  char channels[8];
  // Two hex digits at least, so a value of 3 logs as "03".
  std::snprintf(channels, sizeof channels, "%02x", Channels);
  log.WriteText(entry + "\n-> " + ProductName + "/" + std::to_string(ProductId) + "/" + ProductUpdateName + ", " +
                CurrentVersion.VersionText() + ", " + channels);
  return true;
}

bool TExtraCompUpdater::LoadUpdateLibrary(TLogFile& log) {
  std::string entry = "Get function entry points from DLL " + UpdateLibraryPath + "\n-> ";
  // After the first successful load, every later pass reuses the same handle and entry points
  // without looking at the file again.
  if (Library) {
    log.WriteText(entry + "OK from cache");
    return true;
  }
  std::error_code ec;
  if (!fs::is_regular_file(UpdateLibraryPath, ec)) {
    log.WriteText(entry + "extra component update DLL not found");
    return false;
  }
  // RTLD_NOW resolves every symbol now, so missing dependencies fail here rather than in the
  // middle of a call. RTLD_LOCAL keeps the library's symbols out of the global namespace.
  void* handle = ::dlopen(UpdateLibraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    log.WriteText(entry + "unable to load extra component update DLL (" + FlattenLines(why ? why : "") + ")");
    return false;
  }
  Library = std::make_unique<TLibrary>();
  Library->Handle = handle;
  // Entry points that are not found stay null and the load still counts as done; RunComponent
  // checks each pointer before calling it.
  Library->Init = reinterpret_cast<TExUpdateInit>(::dlsym(handle, "ExUpdate_Init"));
  Library->IsSoftwareUpdated =
      reinterpret_cast<TExUpdateIsSoftwareUpdated>(::dlsym(handle, "ExUpdate_IsSoftwareUpdated"));
  Library->UpdateFwzFiles = reinterpret_cast<TExUpdateUpdateFwzFiles>(::dlsym(handle, "ExUpdate_UpdateFwzFiles"));
  // Each letter marks an entry point that was found, and "-" marks one that was not.
  log.WriteText(entry + "OK (" + (Library->Init ? "I" : "-") + ", " + (Library->IsSoftwareUpdated ? "U" : "-") + ", " +
                (Library->UpdateFwzFiles ? "F" : "-") + ")");
  return true;
}
