// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QWidget>

namespace Ui { class SplashForm; }

// The window shown for two seconds while the program starts.
class TSplashForm : public QWidget {
  Q_OBJECT
public:
  explicit TSplashForm(QWidget* parent = nullptr);
  ~TSplashForm() override;

protected:
  void showEvent(QShowEvent* event) override;

private:
  Ui::SplashForm* ui;
};
