// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <memory>

#include "app/shell/Page.h"

class QPushButton;
namespace Ui {
class MenuForm;
}

// The main menu page.
class TMenuForm : public TPage {
  Q_OBJECT
public:
  explicit TMenuForm(TPageHost& host, QWidget* parent = nullptr);
  ~TMenuForm() override;

  void ApplyTexts() override;
  void Enter() override;  // UpdateMenuButtons

  // Runs the click handler of the menu button named value + "button" (case ignored); nothing for another name.
  void PressMenuButton(const QString& value);
  // The buttons that need a device are enabled exactly when the project holds one.
  void UpdateMenuButtons();
  // Where the keyboard focus goes when the program starts and when a page returns home.
  void FocusSoftwareCfgButton();
  QPushButton* Button(const char* name) const;  // a menu button by its control name (tests)
  // A note under the buttons of what was just done (where an export went), until the page is left.
  void ShowHint(const QString& text);

signals:
  // The menu buttons, pressed or run through PressMenuButton.
  void SearchClicked();
  void CfgOnlineEditClicked();
  void ImportClicked();
  void ExportClicked();
  void ViewClicked();
  void SoftwareCfgClicked();

protected:
  void hideEvent(QHideEvent* e) override;

private:
  std::unique_ptr<Ui::MenuForm> ui;
};
