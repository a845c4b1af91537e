// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/PageHost.h"

#include <QFileDialog>

#include "app/shell/TextFormat.h"

int TPageHost::ShowError(const QString& format, const QStringList& args) {
  // FormatText fills the %s places first; the result is the button that MessageDialog reports.
  return MessageDialog(mkError, mbOK, FormatText(format, args));
}

int TPageHost::AskConfirmation(TMsgDlgButtons buttons, const QString& format, const QStringList& args,
                               TMsgDlgButtons defaultButton) {
  return MessageDialog(mkConfirmation, buttons, FormatText(format, args), defaultButton);
}

QString TPageHost::ChooseFile(QWidget* parent, bool save, const QString& dir, const QString& file,
                              const QString& filter, const QString& suffix) {
  // A set hook answers instead of any dialog, and the suffix is then not added.
  if (FileDialog()) return FileDialog()(save, dir, file, filter);
  QFileDialog dialog(parent);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // filter is the ";;"-joined text that DialogFilterFromText makes; each part becomes one choice
  // in the dialog.
  dialog.setNameFilters(filter.split(";;"));
  // Added before the overwrite question, so that "site" asks before replacing "site.xlsx".
  if (save) dialog.setDefaultSuffix(suffix);
  dialog.setDirectory(dir);
  if (!file.isEmpty()) dialog.selectFile(file);
  // Cancel, or acceptance with no file selected, gives an empty string, which callers read as
  // Cancel.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().first();
}
