// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/PlaceholderForm.h"

#include "app/shell/Globals.h"
#include "ui_PlaceholderForm.h"

// Only the titleKey and titleDefault pointers are kept, so those strings must live as long as the
// form. ApplyTexts reads them again on each language change.
TPlaceholderForm::TPlaceholderForm(TPageHost& host, const QString& name, const char* titleKey, const char* titleDefault,
                                   QWidget* parent)
    : TPage(host, parent), TitleKey(titleKey), TitleDefault(titleDefault), ui(std::make_unique<Ui::PlaceholderForm>()) {
  ui->setupUi(this);
  setAttribute(Qt::WA_StyledBackground);
  setObjectName(name);
  // No update button is bound, so update-status messages leave this page unchanged.
  BindHeader(ui->HomeButton, nullptr);
  ApplyTexts();
}

TPlaceholderForm::~TPlaceholderForm() = default;

void TPlaceholderForm::ApplyTexts() {
  ui->TitleLabel->setText(Text("Main menu", TitleKey, TitleDefault));
  ui->MessageLabel->setText(Text("Common", "PageNotAvailable", "This page is not available in this version yet."));
  ui->HomeButton->setText(Text("Common", "HomeButton", "Home"));
}
