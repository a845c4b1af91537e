// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The header every page shares: back, home, the page's title and the update button, always in this order and in
// one look, along the page's whole width.
#include <QWidget>

class QAbstractButton;
class QLabel;

class THeader : public QWidget {
  Q_OBJECT
public:
  explicit THeader(QWidget* parent = nullptr);

  // Lays out the header's controls (made by the page's form under their control names; a page without a back or
  // home button has none) and gives them the header's styles. Run once after the form was set up.
  void Arrange();

  QAbstractButton* BackButton() const { return Back; }
  QAbstractButton* HomeButton() const { return Home; }
  QLabel* TitleLabel() const { return Title; }
  QAbstractButton* AppUpdateButton() const { return Update; }

private:
  QAbstractButton* Back = nullptr;
  QAbstractButton* Home = nullptr;
  QLabel* Title = nullptr;
  QAbstractButton* Update = nullptr;
};
