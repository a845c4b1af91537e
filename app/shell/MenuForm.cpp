#include "app/shell/MenuForm.h"

#include <QPushButton>

#include "app/shell/AppEvents.h"
#include "app/shell/Globals.h"
#include "ui_MenuForm.h"

namespace {
struct TMenuButtonText {
  const char* Name;
  const char* Default;
};
const TMenuButtonText kMenuButtons[] = {
    {"SearchButton", "Search devices"},       {"CfgOnlineEditButton", "Edit configuration online"},
    {"ImportButton", "Import configuration"}, {"ExportButton", "Export configuration"},
    {"ViewButton", "View"},                   {"SoftwareCfgButton", "Software configuration"},
};
}  // namespace

TMenuForm::TMenuForm(QWidget* parent) : QWidget(parent), ui(new Ui::MenuForm) {
  ui->setupUi(this);
  setAttribute(Qt::WA_StyledBackground);
  for (const auto& b : kMenuButtons) {
    QPushButton* button = Button(b.Name);
    const QString name = b.Name;
    connect(button, &QPushButton::clicked, this, [this, name] { emit MenuAction(name); });
  }
  ApplyTexts();
}

TMenuForm::~TMenuForm() { delete ui; }

QPushButton* TMenuForm::Button(const char* name) const { return findChild<QPushButton*>(name); }

void TMenuForm::ApplyTexts() {
  for (const auto& b : kMenuButtons) Button(b.Name)->setText(Text("Main menu", b.Name, b.Default));
  ui->TitleLabel->setText(Text("Main menu", "Title", "Main menu"));
  ui->AppUpdateButton->setToolTip(Text("Common", "AppUpdateButtonHint", "A software update is available"));
}

void TMenuForm::PressMenuButton(const QString& value) {
  const QString wanted = value + "button";
  for (QPushButton* b : findChildren<QPushButton*>()) {
    if (b->objectName().compare(wanted, Qt::CaseInsensitive) != 0) continue;
    if (b->property("vekStyle").toString().compare("buttonmenustyle", Qt::CaseInsensitive) != 0) continue;
    // As a click handler called directly: it runs even when the button is disabled.
    emit MenuAction(b->objectName());
    return;
  }
}

void TMenuForm::UpdateMenuButtons() {
  const bool any = Devices.Count() > 0;
  for (const char* name : {"CfgOnlineEditButton", "ExportButton", "ViewButton"}) Button(name)->setEnabled(any);
}

void TMenuForm::showEvent(QShowEvent* e) {
  UpdateMenuButtons();
  QWidget::showEvent(e);
}

bool TMenuForm::event(QEvent* e) {
  if (e->type() == WM_UITEXTS_CHANGED) {
    ApplyTexts();
    return true;
  }
  if (e->type() == WM_UPDATE_STATUS) {
    auto* m = static_cast<TAppMessage*>(e);
    if (m->First == 1) ui->AppUpdateButton->setVisible(m->Second != 0);
    return true;
  }
  return QWidget::event(e);
}
