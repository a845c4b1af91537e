// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What every page of the main window offers it: texts applied on a language change, preparing before it is shown,
// the question before it is left, and the header's home and update buttons. What a page asks of the window goes
// through its host (PageHost.h).
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <vector>

class QAbstractButton;
class TPageHost;

// How a control follows its page when the window is larger than the page's design size.
enum TAnchor : unsigned {
  akRight = 1 << 0,    // its right edge follows: it grows wider
  akBottom = 1 << 1,   // its bottom edge follows: it grows taller
  akMoveX = 1 << 2,    // it keeps its distance to the right edge
  akMoveY = 1 << 3,    // it keeps its distance to the bottom edge
  akCenterX = 1 << 4,  // it stays centred across the page
};

class TPage : public QWidget {
  Q_OBJECT
public:
  explicit TPage(TPageHost& host, QWidget* parent = nullptr) : QWidget(parent), Host(host) {}

  // Applies every visible text of the page; run on each language change. A page also calls it once after setupUi.
  virtual void ApplyTexts() = 0;
  // Prepares the page just before the main window shows it.
  virtual void Enter() {}
  // Asked before another page is shown; false keeps this one (a page with unsaved changes asks its question here).
  virtual bool CanLeave() { return true; }

signals:
  void HomeRequested();      // the header's home button
  void SettingsRequested();  // the header's update button

protected:
  TPageHost& Host;

  // The header buttons of the page's generated UI (either may be null): home leads to the menu, the update button
  // to the settings page and is shown while an update is available.
  void BindHeader(QAbstractButton* home, QAbstractButton* update);
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  // The control follows the page's growth by the given edges (TAnchor), from its design geometry, or from the one
  // given (a control made later as a copy of a template takes the template's).
  void Anchor(QWidget* w, unsigned anchors, const QRect& design = QRect());
  // Places every anchored control for the page's present size.
  void ApplyAnchors();
  // Where a control of the given design geometry and anchors goes at the page's present size.
  QRect AnchoredRect(const QRect& design, unsigned anchors) const;
  // The design geometry an anchored control was registered with (its present one when it is not anchored).
  QRect DesignGeometry(const QWidget* w) const;

private:
  struct TAnchored {
    QPointer<QWidget> Widget;
    unsigned Anchors;
    QRect Design;
  };
  QAbstractButton* UpdateButton = nullptr;
  std::vector<TAnchored> Anchored;
};
