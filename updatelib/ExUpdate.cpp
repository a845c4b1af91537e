// SPDX-License-Identifier: GPL-3.0-or-later
// The three exports of VekCfgU. Everything else of the library is hidden.
#include "core/update/ExUpdate.h"

#include <dlfcn.h>

#include <filesystem>

#include "core/base/Config.h"
#include "core/base/LogFile.h"
#include "core/base/ResourceLibrary.h"
#include "core/update/UpdateProtocol.h"
#include "updatelib/PackageUpdate.h"

namespace {

// The identity of the last ExUpdate_Init: the caller's pointers, whose texts it keeps alive.
TExUpdateInitParams Identity{};

// Lays each UTF-16 code unit out as two bytes, low byte first, and decodes the whole as UTF-16LE.
// For example, u"A" becomes the bytes 41 00. A null pointer gives an empty text.
std::string Text(const char16_t* text) {
  if (!text) return {};
  std::string bytes;
  for (const char16_t* p = text; *p; ++p) {
    bytes += static_cast<char>(*p & 0xFF);
    bytes += static_cast<char>(*p >> 8);
  }
  return Utf16LeToUtf8(bytes);
}

// The machine-wide settings the program reads too: through the resource library beside this library.
TConfig MachineConfig() {
  // If the library path or VekCfgR.so cannot be found, a default-constructed config is returned
  // and no machine settings are loaded.
  TConfig config;
  Dl_info info{};
  // dladdr on this function's own address gives the file of the loaded library, so the resource
  // library is looked for in that library's folder rather than the current one.
  if (::dladdr(reinterpret_cast<void*>(&MachineConfig), &info) && info.dli_fname) {
    TResourceLibrary lib;
    const auto beside = std::filesystem::path(info.dli_fname).parent_path() / "VekCfgR.so";
    if (lib.Open(beside.string())) {
      // String 100 supplies the product strings and string 102 the registry key name. Both are set
      // before LoadMachineSettings runs.
      if (auto s = lib.GetString(100)) config.SetProductStrings(*s, "");
      if (auto s = lib.GetString(102)) config.RegistryKeyName = *s;
      config.LoadMachineSettings();
    }
  }
  return config;
}

// The user agent is "name/version" from the last ExUpdate_Init. Before any Init both pointers are
// null, so the agent is just "/".
TUpdateClientSettings ClientSettings(const TConfig& config) {
  TUpdateClientSettings settings;
  settings.ServiceUrl = config.UpdateServiceUrl;
  settings.CaFile = config.UpdateCaFile;
  settings.UserAgent = Text(Identity.ProductName) + "/" + Text(Identity.ProductVersion);
  return settings;
}

}  // namespace

// extern "C" keeps the export names unmangled, and default visibility makes them visible while the
// rest of the library stays hidden.
#define VEK_EXPORT extern "C" __attribute__((visibility("default")))

// Returns 3 for a null pointer or an interface version other than 0, and 0 otherwise. Only the
// struct is copied, so the caller's texts must outlive later calls.
VEK_EXPORT int32_t ExUpdate_Init(const TExUpdateInitParams* params) {
  if (!params || params->InterfaceVersion != 0) return 3;
  Identity = *params;
  // The greeting is written only when a log file name is given.
  if (params->LogFileName) {
    TLogFile log(Text(params->LogFileName), 0, 0, false);
    log.WriteText("\n***** Extra component update thread execution *****\nClient name: " + Text(params->ProductName) +
                  " " + Text(params->ProductVersion) + "\nPublisher name: " + Text(params->PublisherName));
  }
  return 0;
}

// Returns -1 for bad parameters, 3 when no HTTP client can be made, 2 when the post fails or
// anything throws, 0 on status 204 and 1 on any other successful status.
VEK_EXPORT int32_t ExUpdate_IsSoftwareUpdated(const TExUpdateIsSoftwareUpdatedParams* params) {
  if (!params || params->InterfaceVersion != 0) return -1;
  try {
    // The machine settings are read again on every call, so a changed service URL applies without
    // a new Init.
    const TConfig config = MachineConfig();
    TLogFile log(Text(params->LogFileName), 0, 0, false);
    log.WriteText("Start checking software is updated " + config.UpdateServiceUrl);
    const std::string body = BuildSoftwareCheckRequest(Text(Identity.PublisherName), Text(params->ProductUpdateName),
                                                       Text(params->LatestVersion), params->Revision, params->Channels);
    const std::string token = MakeRequestToken(body);
    auto client = TUpdateHttpClient::Create(ClientSettings(config), &log);
    if (!client) return 3;
    log.WriteText("Check for an updated version");
    const TPostResult r = client->PostWithAttempts("update/check", body, token, &log);
    if (!r.Ok) return 2;
    if (r.Status == 204) {
      log.WriteText("-> No update available, software is updated to latest version");
      return 0;
    }
    log.WriteText("-> Software is *not* updated to latest version, please update it before check for extra components");
    return 1;
  } catch (...) {
    return 2;  // nothing leaves an export
  }
}

// Returns 3 for bad parameters, an unreadable or empty modules list, or no firmware folder.
// Otherwise it returns the result of UpdatePackagesFromService, or 2 when anything throws.
VEK_EXPORT int32_t ExUpdate_UpdateFwzFiles(const TExUpdateUpdateFwzFilesParams* params) {
  if (!params || params->InterfaceVersion != 0) return 3;
  try {
    const TConfig config = MachineConfig();
    TLogFile log(Text(params->LogFileName), 0, 0, false);
    log.WriteText("Start updating FWZ files");
    vekcfgu::TFwzMap map;
    int result = vekcfgu::ReadModulesList(Text(params->ResourceLibraryPath), map, log);
    const std::string firmwareDir = Text(params->FirmwareDir);
    if (result == 0 && map.empty()) {
      log.WriteText("Empty modules list");
      result = 3;
    } else if (result == 0 && firmwareDir.empty()) {
      // An empty folder would install into whatever the current folder is.
      log.WriteText("No firmware folder given");
      result = 3;
    } else if (result == 0) {
      // Must run before the update, because offers are accepted only when they are newer than the
      // installed versions this fills in.
      vekcfgu::ScanInstalledPackages(firmwareDir, config.PackagePassword, map, log);
      vekcfgu::TPackageUpdateParams update{ClientSettings(config), Text(Identity.PublisherName), firmwareDir,
                                           Text(params->StorageDir), config.PackagePassword};
      result = vekcfgu::UpdatePackagesFromService(update, map, log);
    }
    // Written on every path that does not throw, including the early results of 3.
    log.WriteText("End updating FWZ files");
    return result;
  } catch (...) {
    return 2;
  }
}
