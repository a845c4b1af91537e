// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/MessageDialog.h"
#include "app/shell/PageHost.h"
#include "app/shell/UpdateStatus.h"

namespace Ui {
class MainForm;
}
class TMenuForm;
class TPage;
class TProjectReportForm;
class TSplashForm;

// The main window: hosts one page at a time and runs the start sequence; the project's import and export are in
// ProjectCommands.cpp. It is the pages' host and the only code that knows the pages: it makes each page, and the
// report dialog, when first needed, so that the start builds only the menu.
class TMainForm : public QWidget, public TPageHost {
  Q_OBJECT
public:
  // programFilePath: the program file; the resource library and the language folder lie beside it.
  TMainForm(const std::string& programFilePath, const QStringList& arguments, QWidget* parent = nullptr);
  ~TMainForm() override;

  void Start();  // the start sequence; runs once, when the window is first shown
  // Hosts a page (made with this window as parent): hidden until shown, its header buttons lead home and to the
  // settings, and it receives the messages sent to every form, in the order pages were added.
  void AddPage(TPage* page);
  // The page of that kind, made now when it was not yet.
  TPage* PageOf(TPageKind kind);
  // Shows the page after the current one agreed to be left (and the new one was prepared).
  void ShowPage(TPage* page);
  void ShowPage(TPageKind kind) override;
  void ShowHome() override;
  void ShowSettings();
  bool ImportProject();
  bool ExportProject();
  void LoadProjectFile(const std::string& path);

  bool SavePreferences(bool languageOnly) override;
  bool ReadConfiguration(QWidget* owner) override;
  bool MakeReport(QWidget* owner) override;
  void CloseProgram() override { close(); }
  const TFileDialogHook& FileDialog() const override { return FileDialogHook; }

  // Tests that drive the updaters' states themselves keep the update thread from starting.
  static inline bool StartsUpdaterThread = true;

  int MessageDialog(TMsgDlgKind kind, TMsgDlgButtons buttons, const QString& text,
                    TMsgDlgButtons defaultButton = 0) override;

  TPage* CurrentPage() const { return Current; }
  // The caption: the program, the project's file name, and " *" while the project has unsaved changes.
  void RefreshCaption();
  TMenuForm* MenuPage() const { return Menu; }
  // For tests, which know the pages by their control names: made now when it was not yet.
  TPage* Page(const QString& objectName);
  // The project report's dialog, made now when it was not yet (tests).
  TProjectReportForm* ReportDialog();
  const QString& StartError() const { return StartErrorText; }
  int ExitCode() const { return Exit; }
  bool StartTimerPending() const { return StartTimer.isActive(); }

  // Replaces the file dialogs (tests); returns the chosen path or an empty text for Cancel.
  TFileDialogHook FileDialogHook;

signals:
  void StartFinished();              // the start sequence ran and the menu page is shown
  void QuitRequested(int exitCode);  // the start failed: the program ends with this code

protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool event(QEvent* e) override;

private:
  void LoadResourceLibrary();
  void ApplyTexts();
  void LoadQtTranslations();
  void StartTimerTimer();
  QString ChooseFile(bool save);
  void Quit(int code);

  std::unique_ptr<Ui::MainForm> ui;
  std::string ProgramFilePath;
  QStringList Arguments;
  QTimer StartTimer;
  QTimer CaptionTimer;
  std::unique_ptr<TSplashForm> Splash;
  TMenuForm* Menu = nullptr;
  TPage* Made[pkView + 1] = {};  // by kind; null until first needed
  TProjectReportForm* ReportForm = nullptr;
  std::map<int, qintptr> LastUpdateStatus;  // the update messages every form was sent, for the pages made later
  std::vector<TPage*> Pages;  // in the order they were made, which is the order messages reach them
  TPage* Current = nullptr;
  QString StartErrorText;
  QString DialogFilter;
  QTranslator QtTranslator;  // Qt's own texts (file dialogs, standard buttons) in the chosen language
  std::string QtLanguage;
  TUpdateStatus UpdateStatus;
  bool Started = false;
  int Exit = 0;
};

// The main window, for pages that show message boxes or switch pages.
TMainForm* MainForm();
