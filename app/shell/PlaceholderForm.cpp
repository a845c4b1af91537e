#include "app/shell/PlaceholderForm.h"

#include "app/shell/AppEvents.h"
#include "app/shell/Globals.h"
#include "ui_PlaceholderForm.h"

TPlaceholderForm::TPlaceholderForm(const QString& name, const char* titleKey, const char* titleDefault,
                                   QWidget* parent)
    : QWidget(parent), TitleKey(titleKey), TitleDefault(titleDefault), ui(new Ui::PlaceholderForm) {
  ui->setupUi(this);
  setAttribute(Qt::WA_StyledBackground);
  setObjectName(name);
  connect(ui->HomeButton, &QPushButton::clicked, this, &TPlaceholderForm::HomeRequested);
  ApplyTexts();
}

TPlaceholderForm::~TPlaceholderForm() { delete ui; }

void TPlaceholderForm::ApplyTexts() {
  ui->TitleLabel->setText(Text("Main menu", TitleKey, TitleDefault));
  ui->MessageLabel->setText(Text("Common", "PageNotAvailable", "This page is not available in this version yet."));
  ui->HomeButton->setText(Text("Common", "HomeButton", "Home"));
}

bool TPlaceholderForm::event(QEvent* e) {
  if (e->type() == WM_UITEXTS_CHANGED) {
    ApplyTexts();
    return true;
  }
  return QWidget::event(e);
}
