// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's import and export of the project, with their file dialogs.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "app/shell/Globals.h"
#include "app/window/MainForm.h"
#include "app/shell/MenuForm.h"
#include "app/shell/TextFormat.h"
#include "core/base/UserDirs.h"
#include "core/devices/ProjectFile.h"

QString TMainForm::ChooseFile(bool save) {
  QString dir = Q(Preferences.DataDir), file;
  if (!Data.ProjectFileName.empty()) {
    QFileInfo info(Q(Data.ProjectFileName));
    dir = info.absolutePath();
    file = info.fileName();
  }
  // No folder chosen yet (the preference's default is the bare documents folder), or it is gone: the project
  // folder, made when missing.
  if (dir.isEmpty() || QDir(dir) == QDir(Q(DocumentsDir())) || !QFileInfo(dir).isDir()) {
    dir = Q(Config.DocumentsDir);
    if (!dir.isEmpty()) QDir().mkpath(dir);
  }
  if (FileDialogHook) return FileDialogHook(save, dir, file, DialogFilter);
  QFileDialog dialog(this);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setNameFilters(DialogFilter.split(";;"));
  // Added before the overwrite question, so that "site" asks before replacing "site.xml".
  dialog.setDefaultSuffix("xml");
  dialog.setDirectory(dir);
  if (!file.isEmpty()) dialog.selectFile(file);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().first();
}

bool TMainForm::ImportProject() {
  const QString path = ChooseFile(false);
  if (path.isEmpty()) return false;
  Preferences.DataDir = S(QFileInfo(path).absolutePath());
  try {
    LoadProjectFile(S(path));
  } catch (const std::exception& e) {
    ShowError(Text("Procedures", "ImportError", "An error occured importing XML file.\n%s"),
              {QString::fromUtf8(e.what())});
  }
  RefreshCaption();
  return true;
}

void TMainForm::LoadProjectFile(const std::string& path) {
  Data.ProjectFileName = path;  // also when the file fails: it names the file that failed
  ::LoadProjectFile(path, Devices);
}

bool TMainForm::ExportProject() {
  const QString path = ChooseFile(true);
  if (path.isEmpty()) return false;
  try {
    const std::string file = ProjectFilePath(S(path));
    SaveProjectFile(file, Devices);
    // Only a written file becomes the project's file and the next dialog's folder: after a failure both still
    // name the place that worked.
    Data.ProjectFileName = file;
    Preferences.DataDir = S(QFileInfo(path).absolutePath());
    // Where it went, told where the user is: the menu.
    Menu->ShowHint(FormatText(Text("Procedures", "ExportDone", "Project exported to %s"), {Q(Data.ProjectFileName)}));
  } catch (const std::exception& e) {
    ShowError(Text("Procedures", "ExportError", "An error occured exporting XML file.\n%s"),
              {QString::fromUtf8(e.what())});
  }
  RefreshCaption();
  return true;
}
