// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/Line.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace sim {

TLine::TLine(const TLineConfig& config, std::vector<TSimDevice*> devices, std::mutex& lock)
    : Cfg(config), Devs(std::move(devices)), Lock(lock) {}

// Stops and joins the thread before the members it uses go away.
TLine::~TLine() { Stop(); }

void TLine::Start() {
  Thread = std::thread([this] { Run(); });
}

void TLine::Stop() {
  // Run watches Stopping, so join returns once Run has seen the flag; a second Stop finds the
  // thread no longer joinable.
  Stopping = true;
  if (Thread.joinable()) Thread.join();
}

std::vector<TLine::TAnswer> TLine::AnswerModbus(const uint8_t* pdu, size_t length, bool broadcast,
                                                const std::function<bool(TSimDevice&)>& reaches,
                                                const std::function<uint8_t(TSimDevice&)>& unitOf) {
  std::vector<TAnswer> answers;
  // One lock for the whole pass, so the control commands never see a request handled by some
  // devices and not yet by others.
  std::lock_guard<std::mutex> guard(Lock);
  for (TSimDevice* d : Devs) {
    if (!reaches(*d)) continue;
    TAnswer a{d, 0, {}};
    const bool answered = d->HandlePdu(pdu, length, a.Pdu, broadcast);
    // A silent device still handles the request and changes its state; only its answer is dropped.
    if (!answered || d->Faults().Silent) continue;
    a.Unit = unitOf(*d);  // after the request: a new unit id answers
    answers.push_back(std::move(a));
  }
  return answers;
}

int TLine::DelayOf(const std::vector<TAnswer>& answers) {
  int delay = 0;
  // All answers go out together after the slowest device's delay: delays 0, 20 and 50 give 50; no
  // answers give 0.
  for (const TAnswer& a : answers) delay = std::max(delay, a.Device->Faults().DelayMs);
  return delay;
}

// Called only once the answers have been sent, so what AfterAnswer changes does not alter an
// answer already on the line.
void TLine::AfterAnswers(const std::vector<TAnswer>& answers) {
  std::lock_guard<std::mutex> guard(Lock);
  for (const TAnswer& a : answers) a.Device->AfterAnswer();
}

std::vector<uint8_t> Collide(const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<uint8_t> out;
  for (const auto& f : frames) {
    for (size_t i = 0; i < f.size(); ++i) {
      // Overlapping bytes are ANDed, e.g. 0x5C and 0x3A give 0x18; bytes past the end of a shorter
      // frame come from the longer frame unchanged.
      if (i < out.size())
        out[i] &= f[i];
      else
        out.push_back(f[i]);
    }
  }
  return out;
}

bool WriteAll(int fd, const uint8_t* data, size_t length, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n > 0) {
      data += n;
      length -= static_cast<size_t>(n);
      continue;
    }
    // EAGAIN and EINTR mean wait for room and try again; any other error gives up at once. With a
    // zero timeout the write is tried once and any rest is dropped.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 5);
  }
  return true;
}

// Eleven bits per character: 8 characters at 9600 baud take 11000 x 8 / 9600, about 9.17 ms; a
// baud of 0 or less gives 0.
double CharactersMs(size_t n, int baud) { return baud > 0 ? 11000.0 * static_cast<double>(n) / baud : 0; }

void SleepMs(double ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

}  // namespace sim
