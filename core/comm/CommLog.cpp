// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/comm/CommLog.h"

#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/FileUtil.h"
#include "core/platform/Thread.h"

namespace {

using TBlock = std::array<char, kCommLogBufferSize>;

// Full blocks wait for the writer thread; past this many the thread that logs waits for it.
constexpr size_t kMaxPendingBlocks = 1024;
// An idle writer is woken by the first block that waits. It then writes what waits every kWriteDelay, by its
// own timer, for as long as blocks come, and is woken early only when kWriteAtBlocks wait: a busy bus wakes it
// once per kWriteAtBlocks blocks rather than once per few requests (a wake-up and a write cost the bus more
// than a line does when they share its processor).
constexpr size_t kWriteAtBlocks = 256;
constexpr auto kWriteDelay = std::chrono::milliseconds(50);
// Blocks given to one system call.
constexpr size_t kBlocksPerWrite = 64;
// Written blocks kept for reuse beyond those a busy stream needs between two writes are freed.
constexpr size_t kMaxSpareBlocks = 2 * kWriteAtBlocks;

// The log is written by whichever thread uses the bus; the lock keeps lines whole. Full blocks go to disk from a
// writer thread of the log's own, so that the bus thread never waits for the disk.
struct TCommLogState {
  std::mutex Lock;
  std::atomic<bool> Enabled{false};
  std::string Dir;
  bool NoBuf = false;
  std::string FileName;  // fixed for the run once computed
  std::FILE* File = nullptr;
  char Buffer[kCommLogBufferSize];
  size_t Fill = 0;
  // The line being built (its first LineLength bytes), kept between lines so that its memory is reused, and
  // the time stamp's "hh:mm:ss." for the second it was last made in.
  std::vector<char> Line;
  size_t LineLength = 0;
  std::time_t StampSecond = -1;
  char StampHms[9] = {};
  // Full blocks not yet on disk, oldest first, and written ones kept for reuse.
  std::vector<std::unique_ptr<TBlock>> Pending, Spare;
  bool WriterStarted = false;
  bool WriterAsleep = false;  // waiting for a first block, to be woken
  bool Writing = false;       // the writer has blocks in hand, outside the lock
  std::condition_variable WriterWake, Written;
};

// Never destroyed: objects destroyed at exit (the project and its polling loop) still log and close the log.
TCommLogState& State() {
  static TCommLogState& state = *new TCommLogState;
  return state;
}

std::tm LocalTime(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

std::FILE* OpenLocked(TCommLogState& s) {
  if (s.File) return s.File;
  if (s.Dir.empty()) return nullptr;
  if (s.FileName.empty()) {
    std::tm tm = LocalTime(std::chrono::system_clock::now());
    char name[64];
    std::strftime(name, sizeof name, "VekCfg_comm_%Y%m%d-%H%M.log", &tm);
    s.FileName = s.Dir + "/" + name;
  }
  // Read and write, to cut off the half line that a run killed with a part of its block unwritten left behind
  // (appends still go to the end).
  std::FILE* f = std::fopen(s.FileName.c_str(), "a+b");
  if (!f) return nullptr;
  std::setvbuf(f, nullptr, _IONBF, 0);  // our own buffer decides when the disk is written
  CutHalfLine(fileno(f));
  std::fseek(f, 0, SEEK_END);
  if (std::ftell(f) == 0) std::fwrite("\xEF\xBB\xBF", 1, 3, f);
  std::fflush(f);
  s.File = f;
  s.Fill = 0;
  return f;
}

// Writes whole blocks in order, as few system calls as it takes (the file has no buffer of its own).
void WriteBlocks(std::FILE* f, const std::vector<std::unique_ptr<TBlock>>& blocks) {
  const int fd = fileno(f);
  std::array<iovec, kBlocksPerWrite> parts{};
  for (size_t first = 0; first < blocks.size();) {
    const size_t count = std::min(blocks.size() - first, parts.size());
    for (size_t i = 0; i < count; ++i) parts[i] = {blocks[first + i]->data(), kCommLogBufferSize};
    size_t done = 0;  // blocks written of this call
    while (done < count) {
      const ssize_t n = writev(fd, parts.data() + done, static_cast<int>(count - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a full disk: the log goes without, as it does with any failed write
      // A short write: go on from the first byte not written.
      size_t left = static_cast<size_t>(n);
      while (done < count && left >= parts[done].iov_len) left -= parts[done++].iov_len;
      if (done < count) {
        parts[done].iov_base = static_cast<char*>(parts[done].iov_base) + left;
        parts[done].iov_len -= left;
      }
    }
    first += count;
  }
}

// Keeps written blocks for reuse, up to a bound.
void RecycleLocked(TCommLogState& s, std::vector<std::unique_ptr<TBlock>>& blocks) {
  for (auto& b : blocks)
    if (s.Spare.size() < kMaxSpareBlocks) s.Spare.push_back(std::move(b));
  blocks.clear();
}

// Puts every full block handed over on disk before the caller writes anything itself.
void DrainLocked(TCommLogState& s, std::unique_lock<std::mutex>& lock) {
  s.Written.wait(lock, [&] { return !s.Writing; });
  if (s.Pending.empty()) return;
  if (s.File) WriteBlocks(s.File, s.Pending);
  RecycleLocked(s, s.Pending);
  s.Written.notify_all();
}

void FlushBufferLocked(TCommLogState& s, std::unique_lock<std::mutex>& lock) {
  DrainLocked(s, lock);
  if (s.Fill > 0 && s.File) std::fwrite(s.Buffer, 1, s.Fill, s.File);
  s.Fill = 0;
  if (s.File) std::fflush(s.File);
}

void CloseLocked(TCommLogState& s, std::unique_lock<std::mutex>& lock) {
  if (!s.File) return;
  FlushBufferLocked(s, lock);
  if (!s.File) return;  // closed by another thread while this one waited for the writer
  std::fclose(s.File);
  s.File = nullptr;
  s.Fill = 0;
}

void RunWriter() {
  SetCurrentThreadName("CommLogWriter");
  auto& s = State();
  std::unique_lock lock(s.Lock);
  std::vector<std::unique_ptr<TBlock>> batch;
  for (;;) {
    s.WriterAsleep = true;
    s.WriterWake.wait(lock, [&] { return !s.Pending.empty(); });
    s.WriterAsleep = false;
    // Write on the timer while blocks keep coming; sleep until woken once a whole delay brought none.
    for (;;) {
      s.WriterWake.wait_for(lock, kWriteDelay, [&] { return s.Pending.size() >= kWriteAtBlocks; });
      if (s.Pending.empty()) break;  // none came, or a close wrote them meanwhile
      batch.swap(s.Pending);
      std::FILE* f = s.File;  // open while blocks wait: a close writes them first, and waits for these
      s.Writing = true;
      lock.unlock();
      if (f) WriteBlocks(f, batch);
      lock.lock();
      s.Writing = false;
      RecycleLocked(s, batch);
      s.Written.notify_all();
    }
  }
}

// A program that ends without closing the log still has every line on disk.
void FlushAtExit() {
  auto& s = State();
  std::unique_lock lock(s.Lock);
  FlushBufferLocked(s, lock);
}

// Waits, before a line is begun, while the writer is far behind. The lock is let go meanwhile, so this never
// happens with a line or block half made.
void WaitForRoomLocked(TCommLogState& s, std::unique_lock<std::mutex>& lock) {
  if (s.Pending.size() < kMaxPendingBlocks) return;
  s.WriterWake.notify_one();
  s.Written.wait(lock, [&] { return s.Pending.size() < kMaxPendingBlocks; });
}

// Hands the full block to the writer.
void QueueBlockLocked(TCommLogState& s) {
  std::unique_ptr<TBlock> block;
  if (s.Spare.empty()) {
    block = std::make_unique<TBlock>();
  } else {
    block = std::move(s.Spare.back());
    s.Spare.pop_back();
  }
  std::memcpy(block->data(), s.Buffer, kCommLogBufferSize);
  s.Pending.push_back(std::move(block));
  s.Fill = 0;
  if (!s.WriterStarted) {
    try {
      std::thread(RunWriter).detach();
      s.WriterStarted = true;
      std::atexit(FlushAtExit);
    } catch (const std::system_error&) {
      // No thread to be had: the block goes to disk at once, as it did before the writer.
      if (s.File) WriteBlocks(s.File, s.Pending);
      RecycleLocked(s, s.Pending);
    }
  } else if ((s.WriterAsleep && s.Pending.size() == 1) || s.Pending.size() == kWriteAtBlocks) {
    s.WriterWake.notify_one();
  }
}

}  // namespace

void SetCommLogDir(const std::string& dir) {
  auto& s = State();
  std::unique_lock lock(s.Lock);
  s.Dir = dir;
  s.Enabled = !dir.empty();
}

bool CommLogEnabled() { return State().Enabled; }

void SetCommLogNoBuf(bool noBuf) {
  auto& s = State();
  std::unique_lock lock(s.Lock);
  if (noBuf && !s.NoBuf) FlushBufferLocked(s, lock);
  s.NoBuf = noBuf;
}

namespace {

void PutTwoDigits(char* at, unsigned value) {
  at[0] = static_cast<char>('0' + value / 10 % 10);
  at[1] = static_cast<char>('0' + value % 10);
}

// Room for `count` more bytes of the line; the memory only ever grows, and is not cleared.
char* LineRoom(TCommLogState& s, size_t count) {
  if (s.LineLength + count > s.Line.size()) s.Line.resize(std::max(2 * s.Line.size(), s.LineLength + count));
  return s.Line.data() + s.LineLength;
}

void LineAppend(TCommLogState& s, const char* text, size_t length) {
  std::memcpy(LineRoom(s, length), text, length);
  s.LineLength += length;
}

// Starts the line with the local time "hh:mm:ss.mmm  "; the local time is worked out once a second.
void StartLineLocked(TCommLogState& s) {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t second = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  if (second != s.StampSecond) {
    std::tm tm{};
    localtime_r(&second, &tm);
    PutTwoDigits(s.StampHms, static_cast<unsigned>(tm.tm_hour));
    s.StampHms[2] = ':';
    PutTwoDigits(s.StampHms + 3, static_cast<unsigned>(tm.tm_min));
    s.StampHms[5] = ':';
    PutTwoDigits(s.StampHms + 6, static_cast<unsigned>(tm.tm_sec));
    s.StampSecond = second;
  }
  const auto milli = static_cast<unsigned>((ms % 1000 + 1000) % 1000);
  s.LineLength = 0;
  char* stamp = LineRoom(s, 14);
  std::memcpy(stamp, s.StampHms, 8);
  stamp[8] = '.';
  stamp[9] = static_cast<char>('0' + milli / 100);
  PutTwoDigits(stamp + 10, milli % 100);
  stamp[12] = ' ';
  stamp[13] = ' ';
  s.LineLength = 14;
}

// Ends the line and writes it: at once with "nobuflog", else into the block.
void EndLineLocked(TCommLogState& s) {
  LineAppend(s, "\n", 1);
  const char* line = s.Line.data();
  const size_t length = s.LineLength;
  if (s.NoBuf) {
    std::fwrite(line, 1, length, s.File);
    std::fflush(s.File);
    return;
  }
  // Fill the block; every full block goes to disk whole, the rest of the line starts the next one.
  size_t pos = 0;
  while (pos < length) {
    size_t n = std::min(kCommLogBufferSize - s.Fill, length - pos);
    std::memcpy(s.Buffer + s.Fill, line + pos, n);
    s.Fill += n;
    pos += n;
    if (s.Fill == kCommLogBufferSize) QueueBlockLocked(s);
  }
}

// Appends `text` right-aligned in `width` columns, filled with `fill`.
void AppendPadded(TCommLogState& s, const char* text, size_t length, size_t width, char fill) {
  if (width > length) {
    std::memset(LineRoom(s, width - length), fill, width - length);
    s.LineLength += width - length;
  }
  LineAppend(s, text, length);
}

// Formats the conversions the program's messages use without the general printf machinery, which costs the
// bus thread several times more: the flag "0", a width, the lengths hh, h, l, ll and the conversions d, i, u,
// x, X, c, s and %. It gives the same text as vsnprintf, and returns false on anything else (the caller then
// formats the whole message with vsnprintf).
bool FormatSimple(TCommLogState& s, const char* format, va_list args) {
  constexpr size_t kMaxWidth = 64;
  for (const char* p = format;;) {
    const char* percent = std::strchr(p, '%');
    LineAppend(s, p, percent ? static_cast<size_t>(percent - p) : std::strlen(p));
    if (!percent) return true;
    p = percent + 1;
    bool zero = false;
    for (; *p == '0'; ++p) zero = true;
    size_t width = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      width = width * 10 + static_cast<size_t>(*p - '0');
      if (width > kMaxWidth) return false;
    }
    int size = 0;  // -2 char, -1 short, 0 int, 1 long, 2 long long
    if (*p == 'h') {
      size = p[1] == 'h' ? -2 : -1;
      p += size == -2 ? 2 : 1;
    } else if (*p == 'l') {
      size = p[1] == 'l' ? 2 : 1;
      p += size;
    }
    const char conversion = *p++;
    if (conversion == '%') {
      if (zero || width > 0 || size != 0) return false;
      LineAppend(s, "%", 1);
      continue;
    }
    if (conversion == 'c' || conversion == 's') {
      if (zero || size != 0) return false;
      if (conversion == 'c') {
        const char c = static_cast<char>(va_arg(args, int));
        AppendPadded(s, &c, 1, width, ' ');
      } else {
        const char* text = va_arg(args, const char*);
        if (!text) return false;
        AppendPadded(s, text, std::strlen(text), width, ' ');
      }
      continue;
    }
    unsigned long long value = 0;
    bool negative = false;
    unsigned base = 10;
    if (conversion == 'd' || conversion == 'i') {
      long long v = size == 2 ? va_arg(args, long long) : size == 1 ? va_arg(args, long) : va_arg(args, int);
      if (size == -1) v = static_cast<short>(v);
      if (size == -2) v = static_cast<signed char>(v);
      negative = v < 0;
      value = negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    } else if (conversion == 'u' || conversion == 'x' || conversion == 'X') {
      value = size == 2   ? va_arg(args, unsigned long long)
              : size == 1 ? va_arg(args, unsigned long)
                          : va_arg(args, unsigned);
      if (size == -1) value = static_cast<unsigned short>(value);
      if (size == -2) value = static_cast<unsigned char>(value);
      if (conversion != 'u') base = 16;
    } else {
      return false;
    }
    const char* digitSet = conversion == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
    char digits[24];
    char* end = digits + sizeof digits;
    char* first = end;
    do {
      *--first = digitSet[value % base];
      value /= base;
    } while (value != 0);
    const size_t count = static_cast<size_t>(end - first);
    if (negative && zero) {
      LineAppend(s, "-", 1);
      AppendPadded(s, first, count, width > 0 ? width - 1 : 0, '0');
    } else {
      if (negative) *--first = '-';
      AppendPadded(s, first, static_cast<size_t>(end - first), width, zero ? '0' : ' ');
    }
  }
}

}  // namespace

void CommLogText(const std::string& message) {
  auto& s = State();
  std::unique_lock lock(s.Lock);
  WaitForRoomLocked(s, lock);
  if (!OpenLocked(s)) return;
  StartLineLocked(s);
  LineAppend(s, message.data(), message.size());
  EndLineLocked(s);
}

void CommLog(const char* format, ...) {
  if (!CommLogEnabled()) return;
  auto& s = State();
  std::unique_lock lock(s.Lock);
  WaitForRoomLocked(s, lock);
  if (!OpenLocked(s)) return;
  StartLineLocked(s);
  const size_t start = s.LineLength;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const bool simple = FormatSimple(s, format, args);
  va_end(args);
  if (!simple) {
    // Formatted straight into the line: most messages fit the first try.
    s.LineLength = start;
    va_list last;
    va_copy(last, again);
    constexpr size_t kFirstTry = 256;
    int n = std::vsnprintf(LineRoom(s, kFirstTry + 1), kFirstTry + 1, format, again);
    if (n < 0) n = 0;
    if (static_cast<size_t>(n) > kFirstTry)
      std::vsnprintf(LineRoom(s, static_cast<size_t>(n) + 1), static_cast<size_t>(n) + 1, format, last);
    va_end(last);
    s.LineLength += static_cast<size_t>(n);
  }
  va_end(again);
  EndLineLocked(s);
}

void CommLogBytes(const char* prefix, const uint8_t* data, size_t length) {
  if (!CommLogEnabled()) return;
  // Every byte value as its two digits and a space, stored four bytes at a time: each store's fourth byte is
  // overwritten by the next one, and the last one's space and fourth byte fall past the line's end.
  static constexpr auto kGroups = [] {
    std::array<std::array<char, 4>, 256> t{};
    constexpr char hex[] = "0123456789ABCDEF";
    for (size_t b = 0; b < 256; ++b) t[b] = {hex[b >> 4], hex[b & 15], ' ', ' '};
    return t;
  }();
  auto& s = State();
  std::unique_lock lock(s.Lock);
  WaitForRoomLocked(s, lock);
  if (!OpenLocked(s)) return;
  StartLineLocked(s);
  LineAppend(s, prefix, std::strlen(prefix));
  if (length > 0) {
    char* out = LineRoom(s, length * 3 + 1);
    size_t i = 0;
    for (; i + 4 <= length; i += 4, out += 12) {  // four at a time: half the loop's own instructions
      std::memcpy(out, kGroups[data[i]].data(), 4);
      std::memcpy(out + 3, kGroups[data[i + 1]].data(), 4);
      std::memcpy(out + 6, kGroups[data[i + 2]].data(), 4);
      std::memcpy(out + 9, kGroups[data[i + 3]].data(), 4);
    }
    for (; i < length; ++i, out += 3) std::memcpy(out, kGroups[data[i]].data(), 4);
    s.LineLength += length * 3 - 1;
  }
  EndLineLocked(s);
}

std::FILE* OpenCommLog() {
  auto& s = State();
  std::unique_lock lock(s.Lock);
  return OpenLocked(s);
}

void CloseCommLog() {
  auto& s = State();
  std::unique_lock lock(s.Lock);
  CloseLocked(s, lock);
}

void WaitCommLogWritten() {
  auto& s = State();
  std::unique_lock lock(s.Lock);
  DrainLocked(s, lock);
}

std::string CommLogFileName() {
  auto& s = State();
  std::unique_lock lock(s.Lock);
  return s.FileName;
}

void ResetCommLog() {
  auto& s = State();
  std::unique_lock lock(s.Lock);
  CloseLocked(s, lock);
  s.FileName.clear();
}

namespace {

struct TNotes {
  std::mutex Lock;
  std::vector<std::string> List;
};

TNotes& Notes() {
  static TNotes& notes = *new TNotes;
  return notes;
}

}  // namespace

void CommNote(const std::string& note) {
  TNotes& n = Notes();
  {
    std::lock_guard<std::mutex> guard(n.Lock);
    for (const std::string& known : n.List)
      if (known == note) return;
    n.List.push_back(note);
  }
  CommLogText("- Line: " + note);
}

std::vector<std::string> CommNotes() {
  TNotes& n = Notes();
  std::lock_guard<std::mutex> guard(n.Lock);
  return n.List;
}

void ClearCommNotes() {
  TNotes& n = Notes();
  std::lock_guard<std::mutex> guard(n.Lock);
  n.List.clear();
}
