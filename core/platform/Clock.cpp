// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/Clock.h"

#include <climits>
#include <thread>

namespace {

class TSystemClock : public TClock {
public:
  time_point Now() const override { return std::chrono::steady_clock::now(); }
  void SleepUntil(time_point moment) override { std::this_thread::sleep_until(moment); }
};

}  // namespace

TClock& SystemClock() {
  // There is one instance, built on first use and shared by every caller that takes the default
  // clock.
  static TSystemClock clock;
  return clock;
}

int MillisecondsLeft(const TClock& clock, TClock::time_point deadline) {
  // The count is rounded up, so 0.3 ms left gives 1 rather than 0 and a poll never ends before the
  // deadline; deadlines already past give 0.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.Now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}
