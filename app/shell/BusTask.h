// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one way the user interface waits on the bus: the work runs on a worker thread while the window stays live,
// and its result comes back to the caller. The work polls its stop flag at its safe points.
#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

class QWidget;

enum TBusTaskMode {
  bmProgress,      // a window-modal progress dialog with the text
  bmProgressStop,  // the same with Stop, which sets the stop flag
  bmQuiet,         // no dialog and no user input until the work ends: a short step under a dialog the caller shows
  bmOwnerLive,     // no dialog: the owner shows the progress itself and its controls stay usable (its own Stop)
};

// How the wait shows: the mode, the progress dialog's object name, and the Stop button's text where "Stop" is not
// the word.
struct TBusTaskOptions {
  TBusTaskOptions(TBusTaskMode mode = bmProgress, const char* name = "BusTaskProgress", QString stopText = {})
      : Mode(mode), Name(name), StopText(std::move(stopText)) {}
  TBusTaskMode Mode;
  const char* Name;
  QString StopText;
};

// Runs work(stop) off the user-interface thread; returns when it has ended, rethrowing what it threw.
void RunBusTaskVoid(QWidget* owner, const std::function<void(const std::atomic<bool>& stop)>& work, const QString& text,
                    const TBusTaskOptions& options = {});

// The same for a work with a result (taking the stop flag or not); the result is returned.
template <class F>
auto RunBusTask(QWidget* owner, F&& work, const QString& text, const TBusTaskOptions& options = {}) {
  constexpr bool takesStop = std::is_invocable_v<F&, const std::atomic<bool>&>;
  const auto call = [&](const std::atomic<bool>& stop) -> decltype(auto) {
    if constexpr (takesStop)
      return work(stop);
    else
      return work();
  };
  using R = std::invoke_result_t<decltype(call)&, const std::atomic<bool>&>;
  if constexpr (std::is_void_v<R>) {
    RunBusTaskVoid(owner, call, text, options);
  } else {
    std::optional<R> result;
    RunBusTaskVoid(
        owner, [&](const std::atomic<bool>& stop) { result.emplace(call(stop)); }, text, options);
    return std::move(*result);
  }
}
