// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/ZipReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include "core/base/MiscRout.h"

namespace {

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

uint64_t Le(const std::string& bytes, size_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Reads up to length bytes at offset; fewer when the archive ends first.
using TReadAt = std::function<std::string(uint64_t offset, size_t length)>;

// The library allocates for every entry that an end-of-directory record announces, and reads the directory that
// record points to, for each record it finds in the archive's tail, before the entry count can be asked. So the
// claims of every record it would take are checked here first: the record itself (disk 0, as many entries on
// this disk as in all, a directory that ends before the record) and, where a locator precedes it, its ZIP64 form.
bool CheckDirectoryClaims(const TReadAt& readAt, uint64_t archiveSize, std::string* error) {
  constexpr size_t kRecord = 22, kLocator = 20, kRecord64 = 56, kMaxComment = 65535;
  const uint64_t tailOffset =
      archiveSize > kRecord + kMaxComment + kLocator ? archiveSize - (kRecord + kMaxComment + kLocator) : 0;
  const std::string tail = readAt(tailOffset, static_cast<size_t>(archiveSize - tailOffset));
  for (size_t at = 0; at + kRecord <= tail.size(); ++at) {
    at = tail.find("PK\x05\x06", at);
    if (at == std::string::npos || at + kRecord > tail.size()) break;
    uint64_t onDisk = Le(tail, at + 8, 2), entries = Le(tail, at + 10, 2), size = Le(tail, at + 12, 4);
    const uint64_t offset = Le(tail, at + 16, 4), position = tailOffset + at;
    if (at >= kLocator && tail.compare(at - kLocator, 4, "PK\x06\x07") == 0) {
      const std::string record = readAt(Le(tail, at - kLocator + 8, 8), kRecord64);
      if (record.size() < kRecord64 || record.compare(0, 4, "PK\x06\x06") != 0) continue;
      if (Le(record, 24, 8) != Le(record, 32, 8)) continue;
      entries = std::max(Le(record, 32, 8), entries == 0xFFFF ? 0 : entries);
      size = std::max(Le(record, 40, 8), size == 0xFFFFFFFF ? 0 : size);
    } else if (Le(tail, at + 4, 4) != 0 || onDisk != entries || offset + size > position) {
      continue;
    }
    if (entries > kMaxZipEntries) return Fail(error, "archive has too many entries");
    if (size > kMaxZipDirectorySize) return Fail(error, "archive directory is too large");
  }
  return true;
}

struct TZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

TZipReader::~TZipReader() { Close(); }

void TZipReader::Close() {
  if (Archive) zip_discard(static_cast<zip_t*>(Archive));
  Archive = nullptr;
  List.clear();
  Buffer.clear();
  ArchiveSize = 0;
}

bool TZipReader::Open(const std::string& path, std::string* error) {
  Close();
  // Non-blocking, so that a FIFO in place of a package cannot stall the open; the checks below refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(error, LastErrorText());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(error, "not a regular file");
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxZipArchiveSize) {
    ::close(fd);
    return Fail(error, "archive is too large");
  }
  const auto readAt = [fd](uint64_t offset, size_t length) {
    std::string bytes(length, '\0');
    size_t got = 0;
    while (got < length) {
      const ssize_t n = ::pread(fd, bytes.data() + got, length - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  };
  if (!CheckDirectoryClaims(readAt, static_cast<uint64_t>(st.st_size), error)) {
    ::close(fd);
    return false;
  }
  // No ZIP_CHECKCONS: it refuses archives whose local headers differ from the directory in fields other readers
  // ignore (sizes next to a data descriptor, some writers' times); what matters, the sizes and the CRC of what
  // is read, is checked on every read.
  int code = 0;
  zip_t* zip = zip_fdopen(fd, 0, &code);
  if (!zip) {
    ::close(fd);  // left open on failure
    return Fail(error, "not a ZIP archive");
  }
  Archive = zip;
  ArchiveSize = static_cast<uint64_t>(st.st_size);
  return ReadDirectory(error);
}

bool TZipReader::OpenBuffer(const std::string& data, std::string* error) {
  Close();
  if (data.size() > kMaxZipArchiveSize) return Fail(error, "archive is too large");
  const auto readAt = [&data](uint64_t offset, size_t length) {
    return offset < data.size() ? data.substr(static_cast<size_t>(offset), length) : std::string();
  };
  if (!CheckDirectoryClaims(readAt, data.size(), error)) return false;
  Buffer = data;  // the archive reads from it until closed
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* source = zip_source_buffer_create(Buffer.data(), Buffer.size(), 0, &ze);
  zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &ze) : nullptr;
  zip_error_fini(&ze);
  if (!zip) {
    if (source) zip_source_free(source);
    Buffer.clear();
    return Fail(error, "not a ZIP archive");
  }
  Archive = zip;
  ArchiveSize = Buffer.size();
  return ReadDirectory(error);
}

bool TZipReader::ReadDirectory(std::string* error) {
  auto zip = static_cast<zip_t*>(Archive);
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  if (count < 0) {
    Close();
    return Fail(error, "cannot read the archive directory");
  }
  if (static_cast<uint64_t>(count) > kMaxZipEntries) {
    Close();
    return Fail(error, "archive has too many entries");
  }
  List.reserve(static_cast<size_t>(count));
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t s;
    zip_stat_init(&s);
    const zip_uint64_t needed = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC |
                                ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    if (zip_stat_index(zip, i, ZIP_FL_ENC_RAW, &s) != 0 || (s.valid & needed) != needed) {
      Close();
      return Fail(error, "cannot read an archive entry");
    }
    // Names come as stored (no code-page conversion); the library turns a NUL inside a name into a space, so
    // the length seen here is the stored one.
    const size_t length = std::strlen(s.name);
    if (length > kMaxZipNameLength) {
      Close();
      return Fail(error, "archive has an entry name that is too long");
    }
    TZipEntry entry;
    entry.Name.assign(s.name, length);
    entry.Size = s.size;
    entry.CompressedSize = s.comp_size;
    entry.EncryptionMethod = s.encryption_method;
    entry.Encrypted = s.encryption_method != ZIP_EM_NONE;
    entry.Method = s.comp_method;
    entry.Crc = s.crc;
    entry.Number = i;
    List.push_back(std::move(entry));
  }
  return true;
}

const TZipEntry* TZipReader::Find(const std::string& name) const {
  for (const auto& e : List)
    if (EqualsNoCase(e.Name, name)) return &e;
  return nullptr;
}

bool TZipReader::Read(const TZipEntry& entry, const std::string& password, std::string& data, std::string* error) {
  data.clear();
  if (!Archive) return Fail(error, "archive is not open");
  // Every limit is checked on the directory's claims before a byte is inflated.
  if (entry.Size > kMaxZipEntrySize) return Fail(error, "entry is too large");
  if (entry.Size > kZipRatioFloor && entry.Size > kMaxZipRatio * entry.CompressedSize)
    return Fail(error, "entry is compressed beyond the allowed ratio");
  if (entry.Method != ZIP_CM_STORE && entry.Method != ZIP_CM_DEFLATE)
    return Fail(error, "unsupported compression method");
  if (entry.Encrypted && entry.EncryptionMethod != ZIP_EM_TRAD_PKWARE) return Fail(error, "unsupported encryption");
  // An entry's data lies inside the archive, and stored data is as long as the entry: a claim beyond that would
  // only reserve memory for bytes that cannot come.
  if (entry.CompressedSize > ArchiveSize || (entry.Method == ZIP_CM_STORE && entry.Size > entry.CompressedSize))
    return Fail(error, "entry claims more data than the archive holds");
  auto zip = static_cast<zip_t*>(Archive);
  std::unique_ptr<zip_file_t, TZipFileCloser> file(
      entry.Encrypted ? zip_fopen_index_encrypted(zip, entry.Number, 0, password.c_str())
                      : zip_fopen_index(zip, entry.Number, 0));
  if (!file) {
    return Fail(error, zip_error_code_zip(zip_get_error(zip)) == ZIP_ER_WRONGPASSWD ? "wrong password"
                                                                                    : "cannot open the entry");
  }
  // Room for one byte past the declared size, to notice an entry that holds more than it says. Reading on to
  // the end is also what makes the library compare the CRC.
  data.resize(entry.Size + 1);
  uint64_t got = 0;
  zip_int64_t n = 0;
  while (got < data.size() && (n = zip_fread(file.get(), data.data() + got, data.size() - got)) > 0)
    got += static_cast<uint64_t>(n);
  if (n < 0) {
    const bool crc = zip_error_code_zip(zip_file_get_error(file.get())) == ZIP_ER_CRC;
    data.clear();
    return Fail(error, crc ? "entry fails its CRC check (damaged or wrong password)"
                           : "entry is damaged, truncated or the password is wrong");
  }
  if (got != entry.Size) {
    data.clear();
    return Fail(error, "entry is damaged, truncated or the password is wrong");
  }
  data.resize(got);
  return true;
}
