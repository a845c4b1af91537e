#include "app/shell/Page.h"

#include <QAbstractButton>

#include "app/shell/AppEvents.h"

void TPage::BindHeader(QAbstractButton* home, QAbstractButton* update) {
  if (home) connect(home, &QAbstractButton::clicked, this, &TPage::HomeRequested);
  if (update) connect(update, &QAbstractButton::clicked, this, &TPage::SettingsRequested);
  UpdateButton = update;
}

bool TPage::event(QEvent* e) {
  if (e->type() == WM_UITEXTS_CHANGED) {
    ApplyTexts();
    return true;
  }
  if (e->type() == WM_UPDATE_STATUS) {
    const auto* m = static_cast<TAppMessage*>(e);
    if (m->First == 1 && UpdateButton) UpdateButton->setVisible(m->Second != 0);
    return true;
  }
  return QWidget::event(e);
}
