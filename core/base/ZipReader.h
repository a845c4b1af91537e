// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads entries of a ZIP archive (firmware packages, workbook templates) into memory by name, within fixed limits.
// Entries are never extracted by their archive path.
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint64_t kMaxZipArchiveSize = 64ull << 20;
inline constexpr uint64_t kMaxZipEntrySize = 16ull << 20;
inline constexpr uint64_t kMaxZipEntries = 1000;
inline constexpr uint64_t kMaxZipNameLength = 1023;    // bytes of an entry name
inline constexpr uint64_t kMaxZipRatio = 100;          // uncompressed : compressed
inline constexpr uint64_t kZipRatioFloor = 64u << 10;  // small entries may compress better than that
// The central directory: a 46-byte header per entry, its name, and up to 1 KiB of extra field and comment.
inline constexpr uint64_t kMaxZipDirectorySize = kMaxZipEntries * (46 + kMaxZipNameLength + 1024);

struct TZipEntry {
  std::string Name;
  uint64_t Size = 0;            // uncompressed
  uint64_t CompressedSize = 0;  // as stored, with the encryption header when encrypted
  bool Encrypted = false;
  uint32_t EncryptionMethod = 0;  // only traditional encryption is read
  uint32_t Method = 0;            // 0 stored, 8 deflated
  uint32_t Crc = 0;
  uint64_t Number = 0;  // position in the archive's directory
};

class TZipReader {
public:
  TZipReader() = default;
  ~TZipReader();
  TZipReader(const TZipReader&) = delete;
  TZipReader& operator=(const TZipReader&) = delete;

  // Opens the archive and reads its directory; false with a reason when it is unusable or over the limits.
  bool Open(const std::string& path, std::string* error = nullptr);
  // The same for an archive held in memory (a copy is kept while it is open).
  bool OpenBuffer(const std::string& data, std::string* error = nullptr);
  void Close();

  const std::vector<TZipEntry>& Entries() const { return List; }
  // The entry whose name equals name ignoring case, or null.
  const TZipEntry* Find(const std::string& name) const;
  // Reads a whole entry (password used only when the entry is encrypted). The bytes read must equal the
  // declared size and the CRC must check.
  bool Read(const TZipEntry& entry, const std::string& password, std::string& data, std::string* error = nullptr);

private:
  bool ReadDirectory(std::string* error);

  void* Archive = nullptr;  // zip_t, kept out of this header
  std::vector<TZipEntry> List;
  std::string Buffer;  // the archive's bytes when opened from memory
  uint64_t ArchiveSize = 0;
};
