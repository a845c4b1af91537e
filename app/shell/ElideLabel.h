// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A one-line label that ends a text too long for it with "..." and then shows the whole text as its tool tip;
// text() stays the whole text.
#include <QLabel>

class TElideLabel : public QLabel {
  Q_OBJECT
public:
  using QLabel::QLabel;

  // True while the shown text is cut.
  bool Elided() const;
  // The width at which the whole text shows, with the label's margins and indent as they are.
  int WholeWidth() const;
  // Where the text is cut: at its end by default; in the middle keeps a progress figure at the end in view.
  void SetElideMode(Qt::TextElideMode mode) {
    Mode = mode;
    update();
  }

protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool event(QEvent* e) override;

private:
  QRect TextRect() const;
  QString WantedToolTip() const;  // the whole text when it is cut, before the label's own tool tip
  void UpdateToolTip();
  QString OwnToolTip;  // a tool tip set from outside, shown when the text is whole
  bool SettingToolTip = false;
  Qt::TextElideMode Mode = Qt::ElideRight;
};
