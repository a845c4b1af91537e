// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/MenuForm.h"

#include <QPushButton>

#include "app/shell/Globals.h"
#include "ui_MenuForm.h"

namespace {
// Button points at the generated member, and Clicked at the signal that member's click emits.
struct TMenuButton {
  QPushButton* Ui::MenuForm::*Button;
  void (TMenuForm::*Clicked)();
  const char* Name;  // the control's name and its text key
  const char* Default;
};
// The table order is the order in which signals are connected and texts set.
const TMenuButton kMenuButtons[] = {
    {&Ui::MenuForm::SearchButton, &TMenuForm::SearchClicked, "SearchButton", "Search devices"},
    {&Ui::MenuForm::CfgOnlineEditButton, &TMenuForm::CfgOnlineEditClicked, "CfgOnlineEditButton",
     "Edit configuration online"},
    {&Ui::MenuForm::ImportButton, &TMenuForm::ImportClicked, "ImportButton", "Import configuration"},
    {&Ui::MenuForm::ExportButton, &TMenuForm::ExportClicked, "ExportButton", "Export configuration"},
    {&Ui::MenuForm::ViewButton, &TMenuForm::ViewClicked, "ViewButton", "View"},
    {&Ui::MenuForm::SoftwareCfgButton, &TMenuForm::SoftwareCfgClicked, "SoftwareCfgButton", "Software configuration"},
};
}  // namespace

TMenuForm::TMenuForm(TPageHost& host, QWidget* parent) : TPage(host, parent), ui(std::make_unique<Ui::MenuForm>()) {
  ui->setupUi(this);
  setAttribute(Qt::WA_StyledBackground);
  // Each button's click is forwarded to its own signal, which the owner connects to.
  for (const auto& b : kMenuButtons) connect((*ui).*b.Button, &QPushButton::clicked, this, b.Clicked);
  BindHeader(nullptr, ui->AppUpdateButton);
  for (const auto& b : kMenuButtons) Anchor((*ui).*b.Button, akCenterX);
  Anchor(ui->HintLabel, akCenterX | akMoveY);
  ApplyTexts();
}

TMenuForm::~TMenuForm() = default;

// Any child push button with that object name; null when none matches.
QPushButton* TMenuForm::Button(const char* name) const { return findChild<QPushButton*>(name); }

void TMenuForm::ApplyTexts() {
  for (const auto& b : kMenuButtons) ((*ui).*b.Button)->setText(Text("Main menu", b.Name, b.Default));
  ui->TitleLabel->setText(Text("Main menu", "Title", "Main menu"));
  ui->AppUpdateButton->setToolTip(Text("Common", "AppUpdateButtonHint", "A software update is available"));
}

void TMenuForm::ShowHint(const QString& text) {
  ui->HintLabel->setText(text);
  ui->HintLabel->setToolTip(text);
}

void TMenuForm::FocusSoftwareCfgButton() { ui->SoftwareCfgButton->setFocus(); }

void TMenuForm::Enter() { UpdateMenuButtons(); }

void TMenuForm::hideEvent(QHideEvent* e) {
  ui->HintLabel->clear();  // a note of what was just done is for this visit only
  TPage::hideEvent(e);
}

void TMenuForm::PressMenuButton(const QString& value) {
  // The value "search" gives "searchbutton", which matches "SearchButton" because case is ignored.
  const QString wanted = value + "button";
  for (QPushButton* b : findChildren<QPushButton*>()) {
    if (b->objectName().compare(wanted, Qt::CaseInsensitive) != 0) continue;
    // Only buttons whose vekStyle is "buttonmenustyle" (case ignored) can be pressed this way.
    if (b->property("vekStyle").toString().compare("buttonmenustyle", Qt::CaseInsensitive) != 0) continue;
    // As a click handler called directly: it runs even when the button is disabled.
    emit b->clicked();
    return;
  }
}

void TMenuForm::UpdateMenuButtons() {
  // Only these three depend on devices; the other buttons keep their state.
  const bool any = Devices.Count() > 0;
  for (QPushButton* b : {ui->CfgOnlineEditButton, ui->ExportButton, ui->ViewButton}) b->setEnabled(any);
}
