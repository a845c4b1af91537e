// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/AppEvents.h"

#include <QCoreApplication>
#include <QPointer>
#include <vector>

namespace {
// A function-local static, made on first use, so forms may register during any static
// initialisation; its QPointer entries turn null when their widget is destroyed.
std::vector<QPointer<QWidget>>& Forms() {
  static std::vector<QPointer<QWidget>> forms;
  return forms;
}
}  // namespace

void RegisterForm(QWidget* form) { Forms().emplace_back(form); }

void UnregisterForm(QWidget* form) {
  auto& forms = Forms();
  // Also drops entries whose widget is already gone.
  std::erase_if(forms, [form](const QPointer<QWidget>& f) { return f.isNull() || f.data() == form; });
}

qintptr SendToForm(QWidget* form, QEvent::Type type, qintptr first, qintptr second) {
  TAppMessage message(type, first, second);
  // Synchronous: the form's handler may set Result before sendEvent returns.
  QCoreApplication::sendEvent(form, &message);
  return message.Result;
}

void SendToAllForms(QEvent::Type type, qintptr first, qintptr second) {
  // A copy: a form may register or go away while handling the message.
  auto forms = Forms();
  for (const auto& f : forms)
    if (f) SendToForm(f, type, first, second);
}
