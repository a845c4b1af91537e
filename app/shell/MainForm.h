// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/MessageDialog.h"
#include "app/shell/UpdateStatus.h"

namespace Ui {
class MainForm;
}
class TMenuForm;
class TPage;
class TSplashForm;

// The main window: hosts one page at a time and runs the start sequence. Its message boxes are in
// MessageDialog.cpp, the project's import and export in ProjectCommands.cpp.
class TMainForm : public QWidget {
  Q_OBJECT
public:
  // programFilePath: the program file; the resource library and the language folder lie beside it.
  TMainForm(const std::string& programFilePath, const QStringList& arguments, QWidget* parent = nullptr);
  ~TMainForm() override;

  void Start();  // the start sequence; runs once, when the window is first shown
  // Hosts a page (made with this window as parent): hidden until shown, its header buttons lead home and to the
  // settings, and it receives the messages sent to every form, in the order pages were added.
  void AddPage(TPage* page);
  // Shows the page after the current one agreed to be left (and the new one was prepared).
  void ShowPage(TPage* page);
  void ShowHome();
  void ShowSettings();
  bool ImportProject();
  bool ExportProject();
  void LoadProjectFile(const std::string& path);

  // Writes the preferences (only the language when asked); false when they cannot be written.
  bool SavePreferences(bool languageOnly);

  // Tests that drive the updaters' states themselves keep the update thread from starting.
  static inline bool StartsUpdaterThread = true;

  // defaultButton: the button Enter presses, where the usual one (Yes, OK) would drop the user's work.
  int MessageDialog(TMsgDlgKind kind, TMsgDlgButtons buttons, const QString& text, TMsgDlgButtons defaultButton = 0);
  int ShowError(const QString& format, const QStringList& args = {});
  int AskConfirmation(TMsgDlgButtons buttons, const QString& format, const QStringList& args = {},
                      TMsgDlgButtons defaultButton = 0);

  TPage* CurrentPage() const { return Current; }
  // The caption: the program, the project's file name, and " *" while the project has unsaved changes.
  void RefreshCaption();
  TMenuForm* MenuPage() const { return Menu; }
  TPage* Page(const QString& objectName) const;  // for tests, which know the pages by their control names
  const QString& StartError() const { return StartErrorText; }
  int ExitCode() const { return Exit; }
  bool StartTimerPending() const { return StartTimer.isActive(); }

  // Replaces the file dialogs (tests); returns the chosen path or an empty text for Cancel.
  std::function<QString(bool save, const QString& dir, const QString& file, const QString& filter)> FileDialogHook;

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
  TPage* SettingsPage = nullptr;
  TPage* SearchListPage = nullptr;
  TPage* ConfigurationPage = nullptr;
  TPage* ViewPage = nullptr;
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
