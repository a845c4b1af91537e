// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/firmware/FirmwareImage.h"

#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "core/base/DeviceConstants.h"

namespace {

// A flash window above this is a broken description, not a device.
constexpr uint32_t kMaxFlashWindow = 16 * 1024 * 1024;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// Collects the bytes of the records; every address is checked against the window as it comes.
class TImageBuilder {
public:
  TImageBuilder(const TImageLimits& limits, std::string* error) : Limits(limits), Error(error) {
    // With a zero or oversized window the buffers stay empty. The error then comes from Usable at
    // the first data record, and a file without data records reports that it holds no data.
    if (limits.MaxSize == 0 || limits.MaxSize > kMaxFlashWindow) return;
    Bytes.assign(limits.MaxSize, 0xFF);
    Set.assign(limits.MaxSize, false);
  }
  bool Usable(size_t line) {
    if (!Bytes.empty()) return true;
    return Fail(Error, Format("line %zu: the device's flash window is not valid", line));
  }
  bool Add(size_t line, uint64_t address, const uint8_t* data, size_t count) {
    // The end is computed in 64 bits, so a window reaching the top of the 32-bit space does not
    // wrap.
    const uint64_t end = static_cast<uint64_t>(Limits.Base) + Limits.MaxSize;
    for (size_t i = 0; i < count; ++i) {
      const uint64_t a = address + i;
      // Each byte is checked on its own, so a record that crosses the window's end fails at its
      // first byte outside.
      if (a < Limits.Base || a >= end) {
        return Fail(
            Error, Format("line %zu: address 0x%llX is outside the device's range 0x%X-0x%llX (at most %u bytes)", line,
                          static_cast<unsigned long long>(a), Limits.Base, static_cast<unsigned long long>(end - 1),
                          Limits.MaxSize));
      }
      const size_t offset = static_cast<size_t>(a - Limits.Base);
      // Set marks every offset written, so an overlapping record is refused instead of replacing
      // earlier bytes.
      if (Set[offset]) {
        return Fail(Error,
                    Format("line %zu: address 0x%llX is written twice", line, static_cast<unsigned long long>(a)));
      }
      Set[offset] = true;
      Bytes[offset] = data[i];
      // Used is one past the highest offset written, whatever order the records come in.
      if (offset + 1 > Used) Used = offset + 1;
    }
    return true;
  }
  bool Finish(TFirmwareImage& image) {
    if (Used == 0) {
      return Fail(Error, "the file holds no data");
    }
    image.Base = Limits.Base;
    // The image always starts at the window base, and unwritten bytes keep their 0xFF fill. With
    // Base 0x8000 and data only at 0x8010-0x801F, Data holds 32 bytes and the first 16 are 0xFF.
    image.Data.assign(Bytes.begin(), Bytes.begin() + static_cast<long>(Used));
    return true;
  }

private:
  const TImageLimits& Limits;
  std::string* Error;
  std::vector<uint8_t> Bytes;
  std::vector<bool> Set;
  size_t Used = 0;
};

// Calls f(lineNumber, text) per line without its line end; stops when f returns false.
template <class F>
bool ForEachLine(const char* text, size_t length, F f) {
  size_t line = 0;
  for (size_t pos = 0; pos < length;) {
    const char* start = text + pos;
    const void* nl = std::memchr(start, '\n', length - pos);
    size_t n = nl ? static_cast<const char*>(nl) - start : length - pos;
    pos += n + (nl ? 1 : 0);
    while (n > 0 && (start[n - 1] == '\r' || start[n - 1] == ' ' || start[n - 1] == '\t')) --n;
    // Trailing CR, spaces and tabs are dropped, so CRLF files and padded lines read like plain
    // ones. Leading blanks are kept and fail the record checks.
    if (!f(++line, std::string_view(start, n))) return false;
  }
  return true;
}

bool HexBytesOf(std::string_view digits, std::vector<uint8_t>& out) {
  if (digits.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int h = HexDigit(digits[i]), l = HexDigit(digits[i + 1]);
    if (h < 0 || l < 0) return false;
    out.push_back(static_cast<uint8_t>(h << 4 | l));
  }
  return true;
}

// The frame both record formats share: a size limit, one record a line (blank lines skipped), nothing after the end
// record, and the end record required. record(line, text, builder, ended) reads one record and sets ended at the end.
template <class F>
bool ReadRecordLines(const char* text, size_t length, const TImageLimits& limits, TFirmwareImage& image,
                     std::string* error, F record) {
  // The size is checked before the builder allocates its window.
  if (length > kMaxImageFileSize) {
    return Fail(error, Format("the file is too large (%zu bytes, at most %zu)", length, kMaxImageFileSize));
  }
  TImageBuilder builder(limits, error);
  bool ended = false;
  const bool ok = ForEachLine(text, length, [&](size_t line, std::string_view s) {
    // Blank lines are skipped even after the end record, so trailing empty lines are accepted.
    if (s.empty()) return true;
    if (ended) {
      return Fail(error, Format("line %zu: data after the end record", line));
    }
    return record(line, s, builder, ended);
  });
  if (!ok) return false;
  if (!ended) {
    return Fail(error, "the end record is missing (file truncated?)");
  }
  return builder.Finish(image);
}

// The record's bytes, its checksum included, add up to 'sum' (modulo 256); a message naming the line when not.
bool ChecksumHolds(const std::vector<uint8_t>& record, uint8_t sum, size_t line, std::string* error) {
  uint8_t total = 0;
  for (uint8_t b : record) total = static_cast<uint8_t>(total + b);
  if (total == sum) return true;
  return Fail(error, Format("line %zu: record checksum mismatch", line));
}

}  // namespace

bool ReadIntelHex(const char* text, size_t length, const TImageLimits& limits, TFirmwareImage& image,
                  std::string* error) {
  uint32_t upper = 0;  // from an extended linear (04) or segment (02) address record
  std::vector<uint8_t> r;
  const auto record = [&](size_t line, std::string_view s, TImageBuilder& builder, bool& ended) {
    if (s[0] != ':' || s.find_first_not_of("0123456789ABCDEFabcdef", 1) != std::string_view::npos) {
      return Fail(error, Format("line %zu: not an Intel HEX record", line));
    }
    // The byte count covers data only. The record adds the count, two address bytes, the type and
    // the checksum, so 16 data bytes make 21 bytes, 42 digits after the colon.
    if (!HexBytesOf(s.substr(1), r) || r.size() < 5 || r[0] != r.size() - 5) {
      return Fail(error, Format("line %zu: the record does not match its byte count (file truncated?)", line));
    }
    // The checksum is the two's complement of the other bytes' sum, so all bytes including it add
    // to 0 modulo 256.
    if (!ChecksumHolds(r, 0, line, error)) return false;
    const uint16_t offset = static_cast<uint16_t>(r[1] << 8 | r[2]);
    const uint8_t type = r[3], count = r[0];
    switch (type) {
      // A data record's address is the current upper part plus its 16-bit offset, so the order of
      // address and data records matters.
      case 0x00: return builder.Usable(line) && builder.Add(line, static_cast<uint64_t>(upper) + offset, &r[4], count);
      case 0x01: ended = true; return true;
      case 0x02:
      case 0x04:
        if (count != 2) break;
        // Type 04 sets bits 16-31, and type 02 sets a segment times 16. A value of 0x0800 gives
        // 0x08000000 as type 04 and 0x8000 as type 02.
        upper = static_cast<uint32_t>(r[4] << 8 | r[5]) << (type == 0x04 ? 16 : 4);
        return true;
      case 0x03:
      case 0x05:
        if (count != 4) break;
        return true;  // start address: the boot loader knows where to start
      default: break;
    }
    return Fail(error, Format("line %zu: record type %02X is not valid here", line, type));
  };
  return ReadRecordLines(text, length, limits, image, error, record);
}

bool ReadSRecords(const char* text, size_t length, const TImageLimits& limits, TFirmwareImage& image,
                  std::string* error) {
  size_t dataRecords = 0;
  std::vector<uint8_t> r;
  const auto record = [&](size_t line, std::string_view s, TImageBuilder& builder, bool& ended) {
    if (s.size() < 2 || s[0] != 'S' || s[1] < '0' || s[1] > '9' || s[1] == '4' ||
        s.find_first_not_of("0123456789ABCDEFabcdef", 2) != std::string_view::npos) {
      return Fail(error, Format("line %zu: not an S-record", line));
    }
    const int type = s[1] - '0';
    const bool whole = HexBytesOf(s.substr(2), r);
    // The count byte covers the address, data and checksum, so it must equal the number of bytes
    // after it. r.empty() is tested first so that r.size() - 1 cannot wrap. An odd digit count
    // also ends here.
    if (!whole || r.empty() || r[0] > r.size() - 1) {
      return Fail(error, Format("line %zu: the record is shorter than its byte count (file truncated?)", line));
    }
    if (r[0] < r.size() - 1) {
      return Fail(error, Format("line %zu: the record is longer than its byte count", line));
    }
    // An S-record checksum is the ones' complement of the sum, so the sum including it is 0xFF.
    if (!ChecksumHolds(r, 0xFF, line, error)) return false;
    // The table is indexed by the type digit; slot 4 is never used, since S4 was refused above.
    static const size_t kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    const size_t addressBytes = kAddressBytes[type];
    // At least the count byte, the address and the checksum must be present.
    if (r.size() < 2 + addressBytes) {
      return Fail(error, Format("line %zu: the record is too short for its address", line));
    }
    uint64_t address = 0;
    for (size_t i = 0; i < addressBytes; ++i) address = address << 8 | r[1 + i];
    const size_t count = r.size() - 2 - addressBytes;
    switch (type) {
      case 0: return true;  // header
      case 1:
      case 2:
      case 3: ++dataRecords; return builder.Usable(line) && builder.Add(line, address, &r[1 + addressBytes], count);
      case 5:
      case 6:
        // The address field of an S5 or S6 record holds the number of data records before it, and
        // it is compared with the count read so far.
        if (address != dataRecords) {
          return Fail(error, Format("line %zu: the file says %llu data records, %zu were read (file truncated?)", line,
                                    static_cast<unsigned long long>(address), dataRecords));
        }
        return true;
      default: ended = true; return true;  // 7, 8, 9: end with the start address
    }
  };
  return ReadRecordLines(text, length, limits, image, error, record);
}

bool LoadImageFile(const std::string& path, TImageFormat format, const TImageLimits& limits, TFirmwareImage& image,
                   std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Fail(error, "cannot open " + path);
  }
  std::string text;
  // One byte more than the limit is read, so an oversized file arrives with length limit + 1 and
  // fails the size check without being read whole.
  text.resize(kMaxImageFileSize + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  // A short read sets eof and failbit, which is expected here; only badbit means the read itself
  // failed.
  if (in.bad()) {
    return Fail(error, "cannot read " + path);
  }
  return format == TImageFormat::IntelHex ? ReadIntelHex(text.data(), text.size(), limits, image, error)
                                          : ReadSRecords(text.data(), text.size(), limits, image, error);
}

bool ParseImageHeader(const TFirmwareImage& image, TImageHeader& header) {
  const std::vector<uint8_t>& d = image.Data;
  // The header follows the magic: the object code in bytes 4-5 big-endian, the image id in byte 6,
  // and the version in bytes 7-9 as major, minor and patch, the same encoding as MinBootVersion.
  if (d.size() < kImageHeaderSize || std::memcmp(d.data(), kImageMagic, sizeof kImageMagic) != 0) return false;
  header.ObjectCode = static_cast<uint16_t>(d[4] << 8 | d[5]);
  header.ImageId = d[6];
  header.Version = static_cast<uint32_t>(d[7]) << 16 | static_cast<uint32_t>(d[8]) << 8 | d[9];
  return true;
}

TFirmwareImage MakeImage(uint32_t base, uint32_t size, const TImageHeader& header) {
  TFirmwareImage image;
  image.Base = base;
  image.Data.resize(std::max<size_t>(size, kImageHeaderSize));
  // The fill comes from a linear congruential sequence seeded by the version and object code, so
  // the same arguments always give the same bytes. The size is raised to at least the header size.
  uint32_t x = 0x12345678u ^ header.Version ^ header.ObjectCode;
  for (uint8_t& b : image.Data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  // The header is written over the start of the fill, in the layout ParseImageHeader reads.
  std::memcpy(image.Data.data(), kImageMagic, sizeof kImageMagic);
  image.Data[4] = static_cast<uint8_t>(header.ObjectCode >> 8);
  image.Data[5] = static_cast<uint8_t>(header.ObjectCode);
  image.Data[6] = header.ImageId;
  image.Data[7] = static_cast<uint8_t>(header.Version >> 16);
  image.Data[8] = static_cast<uint8_t>(header.Version >> 8);
  image.Data[9] = static_cast<uint8_t>(header.Version);
  return image;
}

namespace {

std::string HexRecord(const std::vector<uint8_t>& body, char lead, bool twosComplement) {
  uint8_t sum = 0;
  for (uint8_t b : body) sum = static_cast<uint8_t>(sum + b);
  std::string line(1, lead);
  // For S-records the caller writes "S" and the type itself, so no lead character is added.
  if (lead == 'S') line.clear();
  char digits[3];
  for (uint8_t b : body) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    line += digits;
  }
  // Intel HEX takes the two's complement of the sum and S-records the ones' complement. These are
  // the forms ChecksumHolds tests against 0 and 0xFF.
  std::snprintf(digits, sizeof digits, "%02X",
                twosComplement ? static_cast<uint8_t>(0x100 - sum) : static_cast<uint8_t>(~sum));
  return line + digits + "\n";
}

}  // namespace

std::string WriteIntelHex(const TFirmwareImage& image) {
  std::string out;
  // No address shifted right by 16 can equal 0xFFFFFFFF, so the first data record is always
  // preceded by an 04 record.
  uint32_t upper = 0xFFFFFFFF;
  for (size_t pos = 0; pos < image.Data.size(); pos += 32) {
    const uint32_t address = image.Base + static_cast<uint32_t>(pos);
    if ((address >> 16) != upper) {
      upper = address >> 16;
      out += HexRecord({2, 0, 0, 4, static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)}, ':', true);
    }
    const size_t n = std::min<size_t>(32, image.Data.size() - pos);
    // A record must not run over a 64 KiB boundary: split there.
    const size_t room = 0x10000 - (address & 0xFFFF);
    const size_t take = std::min(n, room);
    std::vector<uint8_t> body = {static_cast<uint8_t>(take), static_cast<uint8_t>(address >> 8),
                                 static_cast<uint8_t>(address), 0};
    body.insert(body.end(), image.Data.begin() + static_cast<long>(pos),
                image.Data.begin() + static_cast<long>(pos + take));
    out += HexRecord(body, ':', true);
    if (take < n) pos -= 32 - take;  // the rest goes after the next address record
  }
  return out + ":00000001FF\n";
}

std::string WriteSRecords(const TFirmwareImage& image) {
  const uint64_t end = static_cast<uint64_t>(image.Base) + image.Data.size();
  // The width follows the end address: up to 0x10000 takes 2 bytes (S1 data, S9 end), up to
  // 0x1000000 takes 3 (S2, S8), and anything higher takes 4 (S3, S7).
  const int addressBytes = end <= 0x10000 ? 2 : end <= 0x1000000 ? 3 : 4;
  const char dataType = static_cast<char>('0' + addressBytes - 1), endType = static_cast<char>('0' + 11 - addressBytes);
  auto record = [&](char type, uint32_t address, int bytes, const uint8_t* data, size_t n) {
    std::vector<uint8_t> body = {static_cast<uint8_t>(bytes + n + 1)};
    for (int i = bytes - 1; i >= 0; --i) body.push_back(static_cast<uint8_t>(address >> (8 * i)));
    body.insert(body.end(), data, data + n);
    return std::string("S") + type + HexRecord(body, 'S', false);
  };
  static const uint8_t kHeader[] = {'V', 'E', 'K'};
  // The S0 header has address 0 and a fixed three-byte text; ReadSRecords ignores it.
  std::string out = record('0', 0, 2, kHeader, sizeof kHeader);
  size_t count = 0;
  for (size_t pos = 0; pos < image.Data.size(); pos += 32, ++count)
    out += record(dataType, image.Base + static_cast<uint32_t>(pos), addressBytes, &image.Data[pos],
                  std::min<size_t>(32, image.Data.size() - pos));
  // S5 holds only 16 bits, so with more than 65535 data records no count record is written.
  // ReadSRecords accepts a file without one.
  if (count <= 0xFFFF) out += record('5', static_cast<uint32_t>(count), 2, nullptr, 0);
  return out + record(endType, image.Base, addressBytes, nullptr, 0);
}

uint32_t ImageCrc32(const uint8_t* data, size_t length) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (length > 0) {
    // zlib's crc32 takes a uInt length, so the data goes in pieces of at most 1 GiB. An empty
    // buffer yields the initial value, 0.
    const uInt n = static_cast<uInt>(std::min<size_t>(length, 1u << 30));
    crc = crc32(crc, data, n);
    data += n;
    length -= n;
  }
  return static_cast<uint32_t>(crc);
}
