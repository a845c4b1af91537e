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
  // The line being built, kept between lines so that its memory is reused, and the time stamp's
  // "hh:mm:ss." for the second it was last made in.
  std::string Line;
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
  char stamp[14];
  std::memcpy(stamp, s.StampHms, 8);
  stamp[8] = '.';
  stamp[9] = static_cast<char>('0' + milli / 100);
  PutTwoDigits(stamp + 10, milli % 100);
  stamp[12] = ' ';
  stamp[13] = ' ';
  s.Line.assign(stamp, sizeof stamp);
}

// Ends the line and writes it: at once with "nobuflog", else into the block.
void EndLineLocked(TCommLogState& s) {
  s.Line += '\n';
  const std::string& line = s.Line;
  if (s.NoBuf) {
    std::fwrite(line.data(), 1, line.size(), s.File);
    std::fflush(s.File);
    return;
  }
  // Fill the block; every full block goes to disk whole, the rest of the line starts the next one.
  size_t pos = 0;
  while (pos < line.size()) {
    size_t n = std::min(kCommLogBufferSize - s.Fill, line.size() - pos);
    std::memcpy(s.Buffer + s.Fill, line.data() + pos, n);
    s.Fill += n;
    pos += n;
    if (s.Fill == kCommLogBufferSize) QueueBlockLocked(s);
  }
}

}  // namespace

void CommLogText(const std::string& message) {
  auto& s = State();
  std::unique_lock lock(s.Lock);
  WaitForRoomLocked(s, lock);
  if (!OpenLocked(s)) return;
  StartLineLocked(s);
  s.Line += message;
  EndLineLocked(s);
}

void CommLog(const char* format, ...) {
  if (!CommLogEnabled()) return;
  auto& s = State();
  std::unique_lock lock(s.Lock);
  WaitForRoomLocked(s, lock);
  if (!OpenLocked(s)) return;
  StartLineLocked(s);
  // Formatted straight into the line: most messages fit the first try.
  const size_t start = s.Line.size();
  s.Line.resize(std::max(s.Line.capacity(), start + 256));
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(s.Line.data() + start, s.Line.size() - start + 1, format, args);
  va_end(args);
  if (n < 0) n = 0;
  if (start + static_cast<size_t>(n) > s.Line.size()) {
    s.Line.resize(start + static_cast<size_t>(n));
    std::vsnprintf(s.Line.data() + start, static_cast<size_t>(n) + 1, format, again);
  }
  va_end(again);
  s.Line.resize(start + static_cast<size_t>(n));
  EndLineLocked(s);
}

void CommLogBytes(const char* prefix, const uint8_t* data, size_t length) {
  if (!CommLogEnabled()) return;
  // The two digits of every byte value, looked up instead of worked out.
  static constexpr auto kDigits = [] {
    std::array<char, 512> t{};
    constexpr char hex[] = "0123456789ABCDEF";
    for (size_t b = 0; b < 256; ++b) {
      t[2 * b] = hex[b >> 4];
      t[2 * b + 1] = hex[b & 15];
    }
    return t;
  }();
  auto& s = State();
  std::unique_lock lock(s.Lock);
  WaitForRoomLocked(s, lock);
  if (!OpenLocked(s)) return;
  StartLineLocked(s);
  s.Line += prefix;
  if (length > 0) {
    const size_t start = s.Line.size();
    s.Line.resize(start + length * 3 - 1);
    char* out = s.Line.data() + start;
    std::memcpy(out, &kDigits[2 * data[0]], 2);
    out += 2;
    for (size_t i = 1; i < length; ++i, out += 3) {
      out[0] = ' ';
      std::memcpy(out + 1, &kDigits[2 * data[i]], 2);
    }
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
