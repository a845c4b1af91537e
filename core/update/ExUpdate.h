#pragma once
// The interface of the update library VekCfgU, shared by the library and the program that loads it.
// Records are plain C layouts: 32-bit numbers and pointer-width text fields (zero-terminated UTF-16, owned by
// the caller; null is an empty text). The first field of every record must be 0.
#include <cstdint>

extern "C" {

struct TExUpdateInitParams {
  int32_t InterfaceVersion;
  const char16_t* PublisherName;   // sent as "publisherName" and "brand"
  const char16_t* ProductName;     // User-Agent product and banner
  const char16_t* ProductVersion;  // User-Agent version and banner
  const char16_t* LogFileName;     // null: no banner
};

struct TExUpdateIsSoftwareUpdatedParams {
  int32_t InterfaceVersion;
  const char16_t* ProductUpdateName;
  const char16_t* LatestVersion;
  int32_t Revision;
  uint32_t Channels;  // bit 0 pre-release, bit 1 internal versions
  const char16_t* LogFileName;
};

struct TExUpdateUpdateFwzFilesParams {
  int32_t InterfaceVersion;
  const char16_t* ResourceLibraryPath;
  const char16_t* FirmwareDir;
  int32_t Reserved;
  const char16_t* StorageDir;
  const char16_t* LogFileName;
};

typedef int32_t (*TExUpdateInit)(const TExUpdateInitParams*);
typedef int32_t (*TExUpdateIsSoftwareUpdated)(const TExUpdateIsSoftwareUpdatedParams*);
typedef int32_t (*TExUpdateUpdateFwzFiles)(const TExUpdateUpdateFwzFilesParams*);

}  // extern "C"
