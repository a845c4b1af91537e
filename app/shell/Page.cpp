// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/Page.h"

#include <QAbstractButton>
#include <algorithm>

#include "app/shell/AppEvents.h"
#include "app/shell/Header.h"

// If the page's UI has a THeader named HeaderLayout, it is arranged and then anchored to widen
// with the window. The buttons' clicks are relayed as the page's own signals. UpdateButton is
// stored even when null, and event() checks it before use.
void TPage::BindHeader(QAbstractButton* home, QAbstractButton* update) {
  if (auto* header = findChild<THeader*>("HeaderLayout")) {
    header->Arrange();
    Anchor(header, akRight);
  }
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
    // Only messages with First 1 touch the button, which is shown while Second is non-zero.
    // Messages with First 2 are consumed here without effect.
    if (m->First == 1 && UpdateButton) UpdateButton->setVisible(m->Second != 0);
    return true;
  }
  return QWidget::event(e);
}

namespace {
// Every page is drawn for this size; a larger window gives the difference to the anchored controls.
constexpr int kDesignWidth = 890, kDesignHeight = 640;
}  // namespace

void TPage::Anchor(QWidget* w, unsigned anchors, const QRect& design) {
  if (!w) return;
  // An invalid rect, the default, takes the widget's present geometry as its design. Anchoring a
  // widget twice adds a second entry.
  Anchored.push_back({w, anchors, design.isValid() ? design : w->geometry()});
  ApplyAnchors();
}

QRect TPage::AnchoredRect(const QRect& design, unsigned anchors) const {
  // Growth is measured past the 890x640 design size and is never negative. Example: a width of
  // 1000 gives dx 110, so akRight widens by 110, akMoveX shifts by 110 and akCenterX by 55; flags
  // add up.
  const int dx = std::max(0, width() - kDesignWidth), dy = std::max(0, height() - kDesignHeight);
  QRect g = design;
  if (anchors & akRight) g.setWidth(g.width() + dx);
  if (anchors & akBottom) g.setHeight(g.height() + dy);
  if (anchors & akMoveX) g.moveLeft(g.left() + dx);
  if (anchors & akMoveY) g.moveTop(g.top() + dy);
  if (anchors & akCenterX) g.moveLeft(g.left() + dx / 2);
  return g;
}

QRect TPage::DesignGeometry(const QWidget* w) const {
  // For a widget anchored more than once, the first entry's design wins.
  for (const TAnchored& a : Anchored)
    if (a.Widget == w) return a.Design;
  return w->geometry();
}

void TPage::ApplyAnchors() {
  // Controls destroyed since they were anchored have null QPointers and are dropped first.
  std::erase_if(Anchored, [](const TAnchored& a) { return a.Widget.isNull(); });
  for (const TAnchored& a : Anchored) {
    const QRect g = AnchoredRect(a.Design, a.Anchors);
    if (a.Widget->geometry() != g) a.Widget->setGeometry(g);
  }
}

void TPage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  ApplyAnchors();
}
