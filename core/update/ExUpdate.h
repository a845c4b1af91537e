// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The interface of the update library VekCfgU, shared by the library and the program that loads it.
// Records are plain C layouts: 32-bit numbers and pointer-width text fields (zero-terminated UTF-16, owned by
// the caller; null is an empty text). The first field of every record must be 0.
//
// Layout: the platform's ordinary C layout (natural alignment), never packed. A 32-bit build has only 4-byte
// fields, so there the records are the packed 20/24/24-byte sequences of 32-bit fields; on a 64-bit build the
// text fields take the pointer width (8 bytes, 8-aligned) and the offsets follow from it, with padding after a
// 32-bit field that precedes a pointer. Packing them on 64 bits would misalign the pointers and match no caller
// that declares the records in its own language's usual C layout. Offsets (bytes) for 64-bit callers (LP64):
//
// clang-format off
//   TExUpdateInitParams (40 bytes)     TExUpdateIsSoftwareUpdatedParams (40)   TExUpdateUpdateFwzFilesParams (48)
//    0 InterfaceVersion  int32          0 InterfaceVersion   int32              0 InterfaceVersion     int32
//    4 (padding)                        4 (padding)                             4 (padding)
//    8 PublisherName     text           8 ProductUpdateName  text               8 ResourceLibraryPath  text
//   16 ProductName       text          16 LatestVersion      text              16 FirmwareDir          text
//   24 ProductVersion    text          24 Revision           int32             24 Reserved             int32
//   32 LogFileName       text          28 Channels           uint32            28 (padding)
//                                      32 LogFileName        text              32 StorageDir           text
//                                                                              40 LogFileName          text
// clang-format on
// (text: const char16_t*, 8 bytes.)
#include <cstddef>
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

// The offsets above, held to by the compiler: a change of a record breaks every caller built against it.
#define VEK_EXUPDATE_AT(type, field, at32, at64) \
  static_assert(offsetof(type, field) == (sizeof(void*) == 8 ? (at64) : (at32)), #type "." #field)
VEK_EXUPDATE_AT(TExUpdateInitParams, InterfaceVersion, 0, 0);
VEK_EXUPDATE_AT(TExUpdateInitParams, PublisherName, 4, 8);
VEK_EXUPDATE_AT(TExUpdateInitParams, ProductName, 8, 16);
VEK_EXUPDATE_AT(TExUpdateInitParams, ProductVersion, 12, 24);
VEK_EXUPDATE_AT(TExUpdateInitParams, LogFileName, 16, 32);
static_assert(sizeof(TExUpdateInitParams) == (sizeof(void*) == 8 ? 40 : 20));
VEK_EXUPDATE_AT(TExUpdateIsSoftwareUpdatedParams, InterfaceVersion, 0, 0);
VEK_EXUPDATE_AT(TExUpdateIsSoftwareUpdatedParams, ProductUpdateName, 4, 8);
VEK_EXUPDATE_AT(TExUpdateIsSoftwareUpdatedParams, LatestVersion, 8, 16);
VEK_EXUPDATE_AT(TExUpdateIsSoftwareUpdatedParams, Revision, 12, 24);
VEK_EXUPDATE_AT(TExUpdateIsSoftwareUpdatedParams, Channels, 16, 28);
VEK_EXUPDATE_AT(TExUpdateIsSoftwareUpdatedParams, LogFileName, 20, 32);
static_assert(sizeof(TExUpdateIsSoftwareUpdatedParams) == (sizeof(void*) == 8 ? 40 : 24));
VEK_EXUPDATE_AT(TExUpdateUpdateFwzFilesParams, InterfaceVersion, 0, 0);
VEK_EXUPDATE_AT(TExUpdateUpdateFwzFilesParams, ResourceLibraryPath, 4, 8);
VEK_EXUPDATE_AT(TExUpdateUpdateFwzFilesParams, FirmwareDir, 8, 16);
VEK_EXUPDATE_AT(TExUpdateUpdateFwzFilesParams, Reserved, 12, 24);
VEK_EXUPDATE_AT(TExUpdateUpdateFwzFilesParams, StorageDir, 16, 32);
VEK_EXUPDATE_AT(TExUpdateUpdateFwzFilesParams, LogFileName, 20, 40);
static_assert(sizeof(TExUpdateUpdateFwzFilesParams) == (sizeof(void*) == 8 ? 48 : 24));
#undef VEK_EXUPDATE_AT
