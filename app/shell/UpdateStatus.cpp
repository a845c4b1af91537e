// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/UpdateStatus.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include "app/shell/AppEvents.h"
#include "app/shell/Globals.h"

// Software states 4 and 5 count as available; other states leave the combined status unset unless
// the package state is 2. Message 1 goes out only when the combined status is set and differs from
// the last one sent. Message 2 carries the raw package state on every change, including the first
// poll.
std::vector<std::pair<int, int>> TUpdateStatusPoller::Poll(int softwareState, int packageState) {
  std::optional<int> software, package;
  if (softwareState == 4 || softwareState == 5) software = 1;  // 5: newer, for the package manager to install
  else if (softwareState <= 2) software = 0;
  if (packageState == 2) package = 1;
  std::optional<int> combined;
  if (software == 1 || package == 1) combined = 1;

  std::vector<std::pair<int, int>> messages;
  if (combined && combined != LastCombined) {
    messages.emplace_back(1, *combined);
    LastCombined = combined;
  }
  if (LastPackageState != packageState) {
    messages.emplace_back(2, packageState);
    LastPackageState = packageState;
  }
  return messages;
}

TUpdateStatus::TUpdateStatus(QObject* parent) : QObject(parent) {
  // The timer ticks once a second, but only after StartPolling.
  UpdateNotifyTimer.setInterval(1000);
  connect(&UpdateNotifyTimer, &QTimer::timeout, this, &TUpdateStatus::UpdateNotifyTimerTimer);
}

void TUpdateStatus::StartPolling() { UpdateNotifyTimer.start(); }

void TUpdateStatus::UpdateNotifyTimerTimer() {
  // Each tick reads both updaters' states and passes every resulting message to SendToAllForms;
  // TPage::event consumes them.
  for (const auto& [first, second] : Poller.Poll(SoftwareUpdater.State, PackageUpdater.State))
    SendToAllForms(WM_UPDATE_STATUS, first, second);
}

void TUpdateStatus::ListenForNotices() {
  std::string error;
  // Without the socket the program goes on, just without other programs' notices.
  if (!Notices.Open(Config.PublisherName, &error)) {
    qWarning("Update notices from other programs are not received: %s", error.c_str());
    return;
  }
  auto* notifier = new QSocketNotifier(Notices.Fd(), QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    uint32_t kind;
    TUpdateNotice notice;
    while (Notices.Receive(kind, notice)) HandleNotice(kind, notice);
  });
}

void TUpdateStatus::HandleNotice(uint32_t kind, const TUpdateNotice& n, bool fromOtherProgram) {
  // Notices meant for another client id are ignored.
  if (n.TargetClientId != Config.ClientId) return;
  if (kind == kNoticeSoftware) {
    // A software notice of state 2 or 4 is taken only while that updater is enabled. Own notices,
    // with fromOtherProgram false, count only when their sender id differs from ours.
    if ((fromOtherProgram || n.SenderClientId != Config.ClientId) && (n.State == 2 || n.State == 4) && SoftwareUpdater.Enabled) {
      SoftwareUpdater.Request = 3;
      SoftwareUpdater.NotifyFlags = 0;
      SoftwareUpdater.State = 3;
    }
  } else if (kind == kNoticePackage && n.State == 0) {
    // Value 1 never replaces a package state of 2; value 2 always does, while the updater is
    // enabled.
    if ((n.Value == 2 || (n.Value == 1 && PackageUpdater.State != 2)) && PackageUpdater.Enabled)
      PackageUpdater.State = n.Value;
  }
}

void TUpdateStatus::SendNotice(uint32_t kind, const TUpdateNotice& notice, int32_t flags) {
  if (flags & 2) TNoticeSocket::Broadcast(Config.PublisherName, kind, notice);
  // Bit 0 queues the handling onto the application object's thread, so HandleNotice runs there and
  // not on the updater's thread.
  if ((flags & 1) && QCoreApplication::instance())
    QMetaObject::invokeMethod(QCoreApplication::instance(), [kind, notice] { HandleNotice(kind, notice, false); },
                              Qt::QueuedConnection);
}
