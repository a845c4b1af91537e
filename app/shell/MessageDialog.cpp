// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/MessageDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "app/shell/Globals.h"
#include "app/shell/Page.h"
#include "app/shell/TextFormat.h"

namespace {

constexpr int kMinWidth = 500, kMinHeight = 150, kMaxWidth = 720;

struct TButtonInfo {
  TMsgDlgButton Button;
  const char* Key;
  const char* Caption;
  int Result;
};

const TButtonInfo kButtons[] = {
    {mbYes, "ButtonYes", "Yes", ModalResult::Yes},
    {mbNo, "ButtonNo", "No", ModalResult::No},
    {mbOK, "ButtonOk", "OK", ModalResult::Ok},
    {mbCancel, "ButtonCancel", "Cancel", ModalResult::Cancel},
    {mbAbort, "ButtonAbort", "Abort", ModalResult::Abort},
    {mbRetry, "ButtonRetry", "Retry", ModalResult::Retry},
    {mbIgnore, "ButtonIgnore", "Ignore", ModalResult::Ignore},
    {mbAll, "ButtonAll", "All", ModalResult::All},
    {mbNoToAll, "ButtonNoToAll", "No to all", ModalResult::NoToAll},
    {mbYesToAll, "ButtonYesToAll", "Yes to all", ModalResult::YesToAll},
    {mbHelp, "ButtonHelp", "Help", ModalResult::None},
};

}  // namespace

TMessageDialog::TMessageDialog(QWidget* owner, TMsgDlgKind kind, TMsgDlgButtons buttons, const QString& text,
                               TMsgDlgButtons defaultButton)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName("MessageDialog");
  setProperty("vekStyle", "MessageBoxStyle");
  setModal(true);

  // Fixed places: the icon at (30, 10), 64 x 64; title and message start right of it (30 + 64 + 10 = 104).
  // The gaps are layout margins, which the style sheet cannot reset as it does a widget's own margins.
  constexpr int kSide = 30, kIcon = 64, kTextLeft = kSide + kIcon + 10;
  static const char* const kIconStyles[] = {"iconwarning", "iconerror", "iconinformation", "iconconfirmation"};
  static const QStyle::StandardPixmap kIcons[] = {QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxCritical,
                                                  QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxQuestion};
  if (kind >= 0 && kind <= 3) {
    auto* icon = new QLabel(this);
    icon->setObjectName("Icon");
    icon->setProperty("vekStyle", kIconStyles[kind]);
    icon->setGeometry(kSide, 10, kIcon, kIcon);
    icon->setScaledContents(true);  // the style's icons may be smaller than the box's
    icon->setPixmap(style()->standardIcon(kIcons[kind]).pixmap(kIcon, kIcon));
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* title = new QLabel(Q(Config.ClientName), this);
  title->setObjectName("TitleLabel");
  title->setProperty("vekStyle", "MessageTitleStyle");
  // 1.4 times the default size; the style sheet sets fonts, so the size goes through it too.
  title->ensurePolished();
  title->setStyleSheet(QString("font-size: %1pt;").arg(title->font().pointSizeF() * 1.4));
  title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  title->setMinimumHeight(30 - 10);
  auto* titleRow = new QHBoxLayout();
  titleRow->setContentsMargins(kTextLeft, 10, kSide, 0);
  titleRow->addWidget(title);
  layout->addLayout(titleRow);

  auto* message = new QLabel(text, this);
  message->setObjectName("MessageLabel");
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  message->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* messageRow = new QHBoxLayout();
  messageRow->setContentsMargins(kTextLeft, 0, kSide, 0);
  messageRow->addWidget(message);
  layout->addLayout(messageRow, 1);

  auto* row = new QHBoxLayout();
  row->setContentsMargins(kSide, 0, kSide, kSide);
  row->setSpacing(7);
  row->addStretch(1);
  for (const auto& b : kButtons) {
    if (!(buttons & b.Button)) continue;
    auto* button = new QPushButton(Text("Common", b.Key, b.Caption), this);
    button->setObjectName(b.Key);
    button->setAutoDefault(false);
    button->setFixedHeight(24);
    const int result = b.Result;
    connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    row->addWidget(button);
  }
  layout->addLayout(row);

  auto find = [this](const char* key) { return findChild<QPushButton*>(key); };
  Default = (buttons & mbOK)      ? find("ButtonOk")
            : (buttons & mbYes)   ? find("ButtonYes")
            : (buttons & mbRetry) ? find("ButtonRetry")
                                  : nullptr;
  Cancel = (buttons & mbCancel) ? find("ButtonCancel")
           : (buttons & mbNo)   ? find("ButtonNo")
           : (buttons & mbOK)   ? find("ButtonOk")
                                : nullptr;
  // A question whose usual default would drop the user's work names a safer one.
  for (const auto& b : kButtons)
    if (b.Button == defaultButton && (buttons & b.Button)) Default = find(b.Key);
  if (Default) {
    Default->setDefault(true);
    Default->setFocus();
  }

  // At least 500 x 150; a longer text widens the box up to a width that still reads well (and fits the window),
  // then wraps and makes it taller, so that no question is ever cut off.
  int longest = 0;
  for (const QString& line : text.split('\n'))
    longest = std::max(longest, message->fontMetrics().horizontalAdvance(line));
  int maxWidth = kMaxWidth;
  if (owner) maxWidth = std::max(kMinWidth, std::min(maxWidth, owner->window()->width() - 2 * kSide));
  const int width = std::clamp(kTextLeft + longest + kSide + 2, kMinWidth, maxWidth);
  layout->activate();
  const int height = std::max(kMinHeight, layout->totalHeightForWidth(width));
  setFixedSize(width, height);
  if (owner) {
    QWidget* top = owner->window();
    move(top->mapToGlobal(QPoint((top->width() - width) / 2, (top->height() - height) / 2)));
  }
}

void TMessageDialog::reject() {
  if (Cancel) Cancel->click();
}
