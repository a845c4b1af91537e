// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A clock for tests: real time plus an offset. A pause moves the offset instead of sleeping, and is recorded.
#include <chrono>
#include <mutex>
#include <vector>

#include "core/platform/Clock.h"

class TFakeClock : public TClock {
public:
  time_point Now() const override {
    std::lock_guard lock(Lock);
    return std::chrono::steady_clock::now() + Offset;
  }
  void SleepUntil(time_point moment) override {
    auto d = moment - Now();
    std::lock_guard lock(Lock);
    if (d <= duration::zero()) return;
    Offset += d;
    Recorded.push_back(d);
  }
  // Rounded up to whole milliseconds.
  std::vector<std::chrono::milliseconds> Pauses() const {
    std::lock_guard lock(Lock);
    std::vector<std::chrono::milliseconds> out;
    for (auto d : Recorded) out.push_back(std::chrono::ceil<std::chrono::milliseconds>(d));
    return out;
  }

private:
  mutable std::mutex Lock;
  duration Offset{};
  std::vector<duration> Recorded;
};
