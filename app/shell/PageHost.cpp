// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/PageHost.h"

#include "app/shell/TextFormat.h"

int TPageHost::ShowError(const QString& format, const QStringList& args) {
  return MessageDialog(mkError, mbOK, FormatText(format, args));
}

int TPageHost::AskConfirmation(TMsgDlgButtons buttons, const QString& format, const QStringList& args,
                               TMsgDlgButtons defaultButton) {
  return MessageDialog(mkConfirmation, buttons, FormatText(format, args), defaultButton);
}
