// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The in-window message box every page uses.
#include <QDialog>
#include <QFlags>

class QPushButton;

enum TMsgDlgKind { mkWarning = 0, mkError = 1, mkInformation = 2, mkConfirmation = 3 };

enum TMsgDlgButton : unsigned {
  mbYes = 1 << 0,
  mbNo = 1 << 1,
  mbOK = 1 << 2,
  mbCancel = 1 << 3,
  mbAbort = 1 << 4,
  mbRetry = 1 << 5,
  mbIgnore = 1 << 6,
  mbAll = 1 << 7,
  mbNoToAll = 1 << 8,
  mbYesToAll = 1 << 9,
  mbHelp = 1 << 10,
};
using TMsgDlgButtons = unsigned;

// Modal results of the buttons.
namespace ModalResult {
inline constexpr int None = 0, Ok = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7, All = 12,
                     NoToAll = 13, YesToAll = 14;
}

class TMessageDialog : public QDialog {
  Q_OBJECT
public:
  // defaultButton: one of the buttons, for a question whose usual default (Yes, OK) would lose the user's work.
  TMessageDialog(QWidget* owner, TMsgDlgKind kind, TMsgDlgButtons buttons, const QString& text,
                 TMsgDlgButtons defaultButton = 0);

  QPushButton* DefaultButton() const { return Default; }
  QPushButton* CancelButton() const { return Cancel; }

protected:
  void reject() override;  // Escape: the cancel button's result, or nothing without one

private:
  QPushButton* Default = nullptr;
  QPushButton* Cancel = nullptr;
};
