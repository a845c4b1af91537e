// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/comm/CommLog.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/base/FileUtil.h"
#include "core/base/FmtException.h"

namespace {

// The log is written by whichever thread uses the bus; the lock keeps lines whole.
struct TCommLogState {
  std::mutex Lock;
  std::atomic<bool> Enabled{false};
  std::string Dir;
  bool NoBuf = false;
  std::string FileName;  // fixed for the run once computed
  std::FILE* File = nullptr;
  char Buffer[kCommLogBufferSize];
  size_t Fill = 0;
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

void FlushBufferLocked(TCommLogState& s) {
  if (s.Fill > 0 && s.File) std::fwrite(s.Buffer, 1, s.Fill, s.File);
  s.Fill = 0;
  if (s.File) std::fflush(s.File);
}

void CloseLocked(TCommLogState& s) {
  if (!s.File) return;
  if (!s.NoBuf) FlushBufferLocked(s);
  std::fclose(s.File);
  s.File = nullptr;
  s.Fill = 0;
}

}  // namespace

void SetCommLogDir(const std::string& dir) {
  auto& s = State();
  std::lock_guard lock(s.Lock);
  s.Dir = dir;
  s.Enabled = !dir.empty();
}

bool CommLogEnabled() { return State().Enabled; }

void SetCommLogNoBuf(bool noBuf) {
  auto& s = State();
  std::lock_guard lock(s.Lock);
  if (noBuf && !s.NoBuf) FlushBufferLocked(s);
  s.NoBuf = noBuf;
}

void CommLogText(const std::string& message) {
  auto& s = State();
  std::lock_guard lock(s.Lock);
  if (!OpenLocked(s)) return;

  auto now = std::chrono::system_clock::now();
  std::tm tm = LocalTime(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::string line = Format("%02hu:%02hu:%02hu.%03hu  ", static_cast<unsigned short>(tm.tm_hour),
                            static_cast<unsigned short>(tm.tm_min), static_cast<unsigned short>(tm.tm_sec),
                            static_cast<unsigned short>(ms));
  line += message;
  line += '\n';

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
    if (s.Fill == kCommLogBufferSize) FlushBufferLocked(s);
  }
}

void CommLog(const char* format, ...) {
  if (!CommLogEnabled()) return;
  va_list args;
  va_start(args, format);
  std::string message = FormatV(format, args);
  va_end(args);
  CommLogText(message);
}

std::FILE* OpenCommLog() {
  auto& s = State();
  std::lock_guard lock(s.Lock);
  return OpenLocked(s);
}

void CloseCommLog() {
  auto& s = State();
  std::lock_guard lock(s.Lock);
  CloseLocked(s);
}

std::string CommLogFileName() {
  auto& s = State();
  std::lock_guard lock(s.Lock);
  return s.FileName;
}

void ResetCommLog() {
  auto& s = State();
  std::lock_guard lock(s.Lock);
  CloseLocked(s);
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
