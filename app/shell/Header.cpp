// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/Header.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>

#include "app/shell/Restyle.h"

namespace {

constexpr int kHeight = 40, kSide = 10, kButtonHeight = 30, kUpdateSize = 24;

}  // namespace

THeader::THeader(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_StyledBackground);  // a subclass draws its style sheet background only when asked
  setProperty("vekStyle", "HeaderStyle");
}

void THeader::Arrange() {
  if (layout()) return;
  Back = findChild<QAbstractButton*>("BackButton", Qt::FindDirectChildrenOnly);
  Home = findChild<QAbstractButton*>("HomeButton", Qt::FindDirectChildrenOnly);
  Title = findChild<QLabel*>("HeaderTitleLabel", Qt::FindDirectChildrenOnly);
  if (!Title) Title = findChild<QLabel*>("TitleLabel", Qt::FindDirectChildrenOnly);
  Update = findChild<QAbstractButton*>("AppUpdateButton", Qt::FindDirectChildrenOnly);
  if (!Update) Update = findChild<QAbstractButton*>("AppUpdateButton");  // some forms keep it in an icon area
  // The header keeps the height of every page's design, and grows with the page's width.
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kSide, 0, kSide, 0);
  row->setSpacing(6);
  for (QAbstractButton* b : {Back, Home}) {
    if (!b) continue;
    SetStyle(b, "ButtonHeaderStyle");
    b->setMinimumWidth(70);
    b->setFixedHeight(kButtonHeight);
    b->setCursor(Qt::PointingHandCursor);
    row->addWidget(b);
  }
  if (Title) {
    SetStyle(Title, "CaptionStyle");
    Title->setMinimumWidth(0);
    Title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addSpacing(Back || Home ? 10 : 0);
    row->addWidget(Title, 1);
  } else {
    row->addStretch(1);
  }
  if (Update) {
    // It may sit in an icon area of its form; the header holds it directly, so it is placed as on every page.
    const bool hidden = Update->isHidden();
    Update->setParent(this);
    Update->setVisible(!hidden);
    SetStyle(Update, "AppUpdateButtonStyle");
    Update->setFixedSize(kUpdateSize, kUpdateSize);
    Update->setText("!");
    Update->setCursor(Qt::PointingHandCursor);
    row->addWidget(Update);
  }
}
