// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window's share of the update coordination: the one-second poll of the updaters' states, forwarded to
// every form, and the notices of the publisher's other running programs.
#include <QObject>
#include <QTimer>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/UpdateNotice.h"

// Decides which update-status messages the one-second poll sends.
class TUpdateStatusPoller {
public:
  // The (first, second) messages to send for the updaters' current states.
  std::vector<std::pair<int, int>> Poll(int softwareState, int packageState);

private:
  std::optional<int> LastCombined;
  std::optional<int> LastPackageState;
};

class TUpdateStatus : public QObject {
  Q_OBJECT
public:
  explicit TUpdateStatus(QObject* parent = nullptr);

  void StartPolling();
  // Receives the notices of the publisher's other programs on the UI thread (a warning when that cannot be).
  void ListenForNotices();
  // A notice (kind 1 software, 2 package) from another running program of the publisher, or from this program's
  // own updaters. Another copy of this very program counts as another program although its client id is ours:
  // the installer it downloaded lies in the repository this one offers from.
  static void HandleNotice(uint32_t kind, const TUpdateNotice& notice, bool fromOtherProgram = true);
  // Sends an updater's notice from its thread: flags bit 0 to this program (handled on the UI thread), bit 1 to
  // the publisher's other running programs.
  static void SendNotice(uint32_t kind, const TUpdateNotice& notice, int32_t flags);

private:
  void UpdateNotifyTimerTimer();

  QTimer UpdateNotifyTimer;
  TUpdateStatusPoller Poller;
  TNoticeSocket Notices;
};
