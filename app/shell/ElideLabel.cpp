// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/ElideLabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

QRect TElideLabel::TextRect() const {
  QRect r = contentsRect();
  const int indent = this->indent() < 0 ? 0 : this->indent();
  if (alignment() & Qt::AlignRight)
    r.setRight(r.right() - indent);
  else
    r.setLeft(r.left() + indent);
  return r;
}

bool TElideLabel::Elided() const { return fontMetrics().horizontalAdvance(text()) > TextRect().width(); }

int TElideLabel::WholeWidth() const { return fontMetrics().horizontalAdvance(text()) + width() - TextRect().width(); }

void TElideLabel::paintEvent(QPaintEvent* e) {
  if (!Elided()) {
    QLabel::paintEvent(e);
    return;
  }
  // The frame and the style's background as a label draws them, then the cut text in the label's colours.
  QFrame::paintEvent(e);
  QPainter p(this);
  const QRect r = TextRect();
  const QString shown = fontMetrics().elidedText(text(), Mode, r.width());
  style()->drawItemText(&p, r, QStyle::visualAlignment(layoutDirection(), alignment()), palette(), isEnabled(), shown,
                        foregroundRole());
}

QString TElideLabel::WantedToolTip() const {
  if (!Elided()) return OwnToolTip;
  return OwnToolTip.isEmpty() ? text() : text() + "\n" + OwnToolTip;
}

void TElideLabel::UpdateToolTip() {
  SettingToolTip = true;
  setToolTip(WantedToolTip());
  SettingToolTip = false;
}

void TElideLabel::resizeEvent(QResizeEvent* e) {
  QLabel::resizeEvent(e);
  UpdateToolTip();
}

bool TElideLabel::event(QEvent* e) {
  if (e->type() == QEvent::ToolTipChange && !SettingToolTip) {
    OwnToolTip = toolTip();
    UpdateToolTip();
  }
  const bool handled = QLabel::event(e);
  // setText sends no event of its own; a repaint follows every change, so the tool tip is brought up to date here.
  if (e->type() == QEvent::Paint) {
    if (toolTip() != WantedToolTip()) UpdateToolTip();
  }
  return handled;
}
