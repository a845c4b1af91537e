#include "core/base/ZipReader.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <sys/stat.h>
#include <zlib.h>

#include "core/base/MiscRout.h"

namespace {
bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}
}  // namespace

TZipReader::~TZipReader() { Close(); }

void TZipReader::Close() {
  if (File) unzClose(static_cast<unzFile>(File));
  File = nullptr;
  List.clear();
}

bool TZipReader::Open(const std::string& path, std::string* error) {
  Close();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(error, LastErrorText());
  if (!S_ISREG(st.st_mode)) return Fail(error, "not a regular file");
  if (static_cast<uint64_t>(st.st_size) > kMaxZipArchiveSize) return Fail(error, "archive is too large");
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) return Fail(error, "not a ZIP archive");
  File = zip;
  unz_global_info64 global {};
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
    Close();
    return Fail(error, "cannot read the archive directory");
  }
  if (global.number_entry > kMaxZipEntries) {
    Close();
    return Fail(error, "archive has too many entries");
  }
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    // The name's length comes first: the reader copies names without a terminator when they fill the buffer.
    unz_file_info64 info {};
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
      Close();
      return Fail(error, "cannot read an archive entry");
    }
    if (info.size_filename > kMaxZipNameLength) {
      Close();
      return Fail(error, "archive has an entry name that is too long");
    }
    std::string name(info.size_filename + 1, '\0');
    if (unzGetCurrentFileInfo64(zip, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
      Close();
      return Fail(error, "cannot read an archive entry");
    }
    name.resize(info.size_filename);
    List.push_back({name, info.uncompressed_size, info.compressed_size, (info.flag & 1) != 0,
                    static_cast<uint32_t>(info.flag), static_cast<uint32_t>(info.compression_method),
                    static_cast<uint32_t>(info.crc), static_cast<uint32_t>(info.dosDate)});
    unz64_file_pos pos {};
    if (unzGetFilePos64(zip, &pos) != UNZ_OK) {
      Close();
      return Fail(error, "cannot read an archive entry");
    }
    List.back().DirectoryOffset = pos.pos_in_zip_directory;
    List.back().Number = pos.num_of_file;
    if (List.size() > kMaxZipEntries) {
      Close();
      return Fail(error, "archive has too many entries");
    }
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
  if (!File) return Fail(error, "archive is not open");
  if (entry.Size > kMaxZipEntrySize) return Fail(error, "entry is too large");
  if (entry.Size > kZipRatioFloor && entry.Size > kMaxZipRatio * entry.CompressedSize)
    return Fail(error, "entry is compressed beyond the allowed ratio");
  auto zip = static_cast<unzFile>(File);
  // Go back to the directory record seen at open; searching by name again would copy every name once more.
  unz64_file_pos pos {entry.DirectoryOffset, entry.Number};
  if (unzGoToFilePos64(zip, &pos) != UNZ_OK) return Fail(error, "entry not found");
  if (entry.Encrypted) return ReadEncrypted(entry, password, data, error);
  if (unzOpenCurrentFile(zip) != UNZ_OK) return Fail(error, "cannot open the entry");
  data.resize(entry.Size);
  uint64_t got = 0;
  bool ok = true;
  // Read one byte past the declared size to notice an entry that holds more than it says.
  char extra;
  while (ok && got < entry.Size) {
    const unsigned chunk = static_cast<unsigned>(std::min<uint64_t>(entry.Size - got, 4096));
    int n = unzReadCurrentFile(zip, data.data() + got, chunk);
    if (n <= 0) ok = false;
    else got += static_cast<uint64_t>(n);
  }
  if (ok && unzReadCurrentFile(zip, &extra, 1) != 0) ok = false;
  const int closeRc = unzCloseCurrentFile(zip);  // reports a CRC mismatch once everything was read
  if (!ok || got != entry.Size) {
    data.clear();
    return Fail(error, "entry is damaged, truncated or the password is wrong");
  }
  if (closeRc != UNZ_OK) {
    data.clear();
    return Fail(error, "entry fails its CRC check (damaged or wrong password)");
  }
  return true;
}

namespace {

// The traditional PKWARE stream cipher.
class TZipCrypto {
public:
  explicit TZipCrypto(const std::string& password) {
    for (unsigned char c : password) Update(c);
  }
  unsigned char Decrypt(unsigned char c) {
    const uint32_t temp = (Keys[2] | 2) & 0xFFFF;
    const unsigned char plain = c ^ static_cast<unsigned char>((temp * (temp ^ 1)) >> 8);
    Update(plain);
    return plain;
  }

private:
  static uint32_t Crc(uint32_t crc, unsigned char b) { return get_crc_table()[(crc ^ b) & 0xFF] ^ (crc >> 8); }
  void Update(unsigned char c) {
    Keys[0] = Crc(Keys[0], c);
    Keys[1] = (Keys[1] + (Keys[0] & 0xFF)) * 134775813u + 1;
    Keys[2] = Crc(Keys[2], static_cast<unsigned char>(Keys[1] >> 24));
  }
  uint32_t Keys[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

constexpr size_t kCryptHeaderSize = 12;

}  // namespace

bool TZipReader::ReadEncrypted(const TZipEntry& entry, const std::string& password, std::string& data,
                               std::string* error) {
  auto zip = static_cast<unzFile>(File);
  if (entry.Method != 0 && entry.Method != Z_DEFLATED) return Fail(error, "unsupported compression method");
  if (entry.CompressedSize < kCryptHeaderSize || entry.CompressedSize > kMaxZipArchiveSize)
    return Fail(error, "entry is damaged");
  int method = 0, level = 0;
  if (unzOpenCurrentFile2(zip, &method, &level, 1) != UNZ_OK) return Fail(error, "cannot open the entry");
  std::string raw(entry.CompressedSize, '\0');
  uint64_t got = 0;
  while (got < raw.size()) {
    const unsigned chunk = static_cast<unsigned>(std::min<uint64_t>(raw.size() - got, 65536));
    int n = unzReadCurrentFile(zip, raw.data() + got, chunk);
    if (n <= 0) break;
    got += static_cast<uint64_t>(n);
  }
  unzCloseCurrentFile(zip);
  if (got != raw.size()) return Fail(error, "entry is truncated");

  TZipCrypto crypto(password);
  for (char& c : raw) c = static_cast<char>(crypto.Decrypt(static_cast<unsigned char>(c)));
  // The last header byte repeats the CRC's high byte (or the time's, when sizes follow the data).
  const unsigned char check = (entry.Flags & 8) ? (entry.DosDateTime >> 8) & 0xFF : entry.Crc >> 24;
  if (static_cast<unsigned char>(raw[kCryptHeaderSize - 1]) != check) return Fail(error, "wrong password");

  const char* payload = raw.data() + kCryptHeaderSize;
  const size_t payloadSize = raw.size() - kCryptHeaderSize;
  if (entry.Method == 0) {
    if (payloadSize != entry.Size) return Fail(error, "entry is damaged");
    data.assign(payload, payloadSize);
  } else {
    data.assign(entry.Size, '\0');
    z_stream zs {};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return Fail(error, "cannot inflate the entry");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload));
    zs.avail_in = static_cast<uInt>(payloadSize);
    zs.next_out = reinterpret_cast<Bytef*>(data.data());
    zs.avail_out = static_cast<uInt>(data.size());
    const int rc = inflate(&zs, Z_FINISH);
    const uint64_t produced = zs.total_out;
    inflateEnd(&zs);
    if (rc != Z_STREAM_END || produced != entry.Size) {
      data.clear();
      return Fail(error, "entry is damaged, truncated or the password is wrong");
    }
  }
  if (crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())) != entry.Crc) {
    data.clear();
    return Fail(error, "entry fails its CRC check (damaged or wrong password)");
  }
  return true;
}
