// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The private messages between forms, sent synchronously to every page form.
#include <QEvent>
#include <QWidget>

inline constexpr QEvent::Type WM_UITEXTS_CHANGED = static_cast<QEvent::Type>(0x8001);
inline constexpr QEvent::Type WM_UPDATE_STATUS = static_cast<QEvent::Type>(0x8002);
inline constexpr QEvent::Type WM_DEVICE_PANEL = static_cast<QEvent::Type>(0x8004);

class TAppMessage : public QEvent {
public:
  TAppMessage(QEvent::Type type, qintptr first = 0, qintptr second = 0) : QEvent(type), First(first), Second(second) {}
  qintptr First;
  qintptr Second;
  qintptr Result = 0;
};

// Every form registers itself once; messages go to all of them in registration order.
void RegisterForm(QWidget* form);
void UnregisterForm(QWidget* form);
void SendToAllForms(QEvent::Type type, qintptr first = 0, qintptr second = 0);
qintptr SendToForm(QWidget* form, QEvent::Type type, qintptr first = 0, qintptr second = 0);
