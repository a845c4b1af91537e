// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/SplashForm.h"

#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QScreen>

#include "app/shell/Globals.h"
#include "app/shell/TextFormat.h"
#include "ui_SplashForm.h"

TSplashForm::TSplashForm(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), ui(new Ui::SplashForm) {
  ui->setupUi(this);
  setAttribute(Qt::WA_TranslucentBackground);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  // Distance 3 at 45 degrees, soft, nearly opaque black.
  shadow->setOffset(2.1, 2.1);
  shadow->setBlurRadius(8);
  shadow->setColor(QColor(0, 0, 0, 230));
  ui->ProductNameText->setGraphicsEffect(shadow);
}

TSplashForm::~TSplashForm() { delete ui; }

void TSplashForm::showEvent(QShowEvent* event) {
  // The name is set at every show rather than at construction, so it follows Config as it stands
  // then.
  ui->ProductNameText->setText(Q(Config.ClientName));
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  QWidget::showEvent(event);
}
