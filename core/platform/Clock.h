// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The time source of the core. Every time-out, pause and period goes through it, so tests can replace the
// pauses (a fake clock may move its own time forward instead of sleeping) and reason about answer windows.
#include <chrono>

class TClock {
public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~TClock() = default;
  virtual time_point Now() const = 0;
  virtual void SleepUntil(time_point moment) = 0;
  void SleepFor(duration d) { SleepUntil(Now() + d); }
};

// std::chrono::steady_clock with real sleeps; the default wherever a clock can be given.
TClock& SystemClock();

// Milliseconds left until a deadline, clamped to [0, INT_MAX] (what poll() takes).
int MillisecondsLeft(const TClock& clock, TClock::time_point deadline);
