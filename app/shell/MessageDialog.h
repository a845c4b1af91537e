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
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7,
                    mrAll = 12, mrNoToAll = 13, mrYesToAll = 14 };

class TMessageDialog : public QDialog {
  Q_OBJECT
public:
  TMessageDialog(QWidget* owner, TMsgDlgKind kind, TMsgDlgButtons buttons, const QString& text);

  QPushButton* DefaultButton() const { return Default; }
  QPushButton* CancelButton() const { return Cancel; }

protected:
  void reject() override;  // Escape: the cancel button's result, or nothing without one

private:
  QPushButton* Default = nullptr;
  QPushButton* Cancel = nullptr;
};
