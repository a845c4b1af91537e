// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/LogFile.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "core/base/FileUtil.h"
#include "core/base/FmtException.h"

namespace {

// This mark is written at the start of an empty log and at the start of each trimmed copy.
constexpr char kBom[] = "\xEF\xBB\xBF";
// Trim reads in blocks of this size. Only the first block is searched for the start of an entry.
constexpr size_t kChunk = 4096;

// The stamp is local time as month-day hour:minute:second followed by two spaces, 16 characters
// wide.
std::string Stamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return Format("%02hu-%02hu %02hu:%02hu:%02hu  ", static_cast<unsigned short>(tm.tm_mon + 1),
                static_cast<unsigned short>(tm.tm_mday), static_cast<unsigned short>(tm.tm_hour),
                static_cast<unsigned short>(tm.tm_min), static_cast<unsigned short>(tm.tm_sec));
}

// The file is closed on every return path, including the early ones in Trim.
struct TFile {
  FILE* f = nullptr;
  explicit TFile(FILE* file) : f(file) {}
  ~TFile() {
    if (f) std::fclose(f);
  }
};

}  // namespace

// A folder that cannot be created is ignored here; the entries are then lost, because WriteText
// cannot open the file.
TLogFile::TLogFile(std::string fileName, uint32_t maxSize, uint32_t keepSize, bool autoTrim)
    : FileName(std::move(fileName)), MaxSize(maxSize), KeepSize(keepSize), AutoTrim(autoTrim) {
  std::error_code ec;
  auto dir = std::filesystem::path(FileName).parent_path();
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
}

// With stamp "S " and message "\nA\nB", the result is "\nS A\n  B". Leading line feeds stay in
// front of the stamp, and a final line feed gets no indent. That indent lets Trim treat a line
// feed followed by a space as a continuation line.
std::string FormatLogEntry(const std::string& stamp, const std::string& message) {
  const std::string indent(stamp.size(), ' ');
  size_t lead = 0;
  while (lead < message.size() && message[lead] == '\n') ++lead;
  std::string out = message.substr(0, lead) + stamp;
  for (size_t i = lead; i < message.size(); ++i) {
    out.push_back(message[i]);
    if (message[i] == '\n' && i + 1 < message.size()) out += indent;
  }
  return out;
}

void TLogFile::Write(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = FormatV(format, args);
  va_end(args);
  WriteText(message);
}

void TLogFile::WriteText(const std::string& message) {
  std::string entry = FormatLogEntry(Stamp(), message) + "\n";
  long sizeBefore = 0;
  {
    // Read and write, to cut off the half line a kill may have left (appends still go to the end).
    TFile file(std::fopen(FileName.c_str(), "a+b"));
    if (!file.f) return;
    CutHalfLine(fileno(file.f));
    std::fseek(file.f, 0, SEEK_END);
    // The size is read after CutHalfLine and before the new entry is written.
    sizeBefore = std::ftell(file.f);
    if (sizeBefore == 0) std::fwrite(kBom, 1, 3, file.f);
    std::fwrite(entry.data(), 1, entry.size(), file.f);
  }
  // The check uses the size before this entry, so the log may grow past MaxSize by one entry
  // before it is trimmed. With MaxSize 1000, 990 bytes plus a 50-byte entry waits for the next
  // write.
  if (AutoTrim && sizeBefore > static_cast<long>(MaxSize)) Trim();
}

// A MaxSize of zero turns trimming off. When KeepSize is zero, the trimmed log holds only the
// mark.
void TLogFile::Trim() {
  if (MaxSize == 0) return;
  const std::string tmpName = FileName + ".tmp";
  bool ok = false;
  {
    TFile in(std::fopen(FileName.c_str(), "rb"));
    if (!in.f || std::fseek(in.f, 0, SEEK_END) != 0) return;
    long size = std::ftell(in.f);
    if (size <= static_cast<long>(MaxSize)) return;
    // For example, a size of 5000 with KeepSize 2000 starts reading at 3000; if KeepSize is larger
    // than the file, reading starts at 0.
    long from = size - static_cast<long>(KeepSize);
    if (from < 0) from = 0;
    if (std::fseek(in.f, from, SEEK_SET) != 0) return;
    std::string chunk(kChunk, '\0');
    size_t start = 0;
    size_t got = 0;
    if (KeepSize != 0) {
      got = std::fread(chunk.data(), 1, kChunk, in.f);
      // Keep from the start of an entry: the first line feed followed by something other than a space.
      size_t i = 0;
      for (; i + 1 < got; ++i)
        if (chunk[i] == '\n' && chunk[i + 1] != ' ') break;
      // If no entry start is found in the first block, or nothing was read, the trim is given up
      // and the log stays unchanged.
      if (got == 0 || i + 1 >= got) return;
      start = i + 1;
    }
    TFile out(std::fopen(tmpName.c_str(), "wb"));
    if (!out.f) return;
    ok = std::fwrite(kBom, 1, 3, out.f) == 3;
    if (ok && got > start) ok = std::fwrite(chunk.data() + start, 1, got - start, out.f) == got - start;
    while (ok) {
      size_t n = std::fread(chunk.data(), 1, kChunk, in.f);
      if (n == 0) {
        // A read of zero bytes is either the end of the file or an error; only an error fails the
        // copy.
        ok = !std::ferror(in.f);
        break;
      }
      ok = std::fwrite(chunk.data(), 1, n, out.f) == n;
    }
    // The flush result is checked so that a buffered write error counts as a failure before the
    // rename.
    if (ok) ok = std::fflush(out.f) == 0;
  }
  // Renamed over the log rather than copied onto it: a kill during the trim leaves the whole old log or the whole
  // trimmed one, never a log cut short.
  std::error_code ec;
  if (ok) std::filesystem::rename(tmpName, FileName, ec);
  // A temporary file left by a failed copy or a failed rename is removed.
  if (!ok || ec) std::filesystem::remove(tmpName, ec);
}
