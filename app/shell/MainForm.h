#pragma once
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/MessageDialog.h"
#include "core/base/UpdateNotice.h"

namespace Ui { class MainForm; }
class TMenuForm;
class TSplashForm;
class TPlaceholderForm;

// Decides which update-status messages the one-second poll sends.
class TUpdateStatusPoller {
public:
  // The (first, second) messages to send for the updaters' current states.
  std::vector<std::pair<int, int>> Poll(int softwareState, int packageState);

private:
  std::optional<int> LastCombined;
  std::optional<int> LastPackageState;
};

// The main window: hosts one page at a time, runs the start sequence, owns the message box and the project's
// import and export.
class TMainForm : public QWidget {
  Q_OBJECT
public:
  // programFilePath: the program file; the resource library and the language folder lie beside it.
  TMainForm(const std::string& programFilePath, const QStringList& arguments, QWidget* parent = nullptr);
  ~TMainForm() override;

  void Start();  // the start sequence; runs once, when the window is first shown
  void ShowPage(QWidget* page);
  void ShowHome();
  void ShowSettings();
  bool ImportProject();
  bool ExportProject();
  void LoadProjectFile(const std::string& path);

  int MessageDialog(TMsgDlgKind kind, TMsgDlgButtons buttons, const QString& text);
  int ShowError(const QString& format, const QStringList& args = {});
  int AskConfirmation(TMsgDlgButtons buttons, const QString& format, const QStringList& args = {});

  // A notice from another running program of the publisher (kind 1 software, 2 package).
  void HandleNotice(uint32_t kind, const TUpdateNotice& notice);

  QWidget* CurrentPage() const { return Current; }
  TMenuForm* MenuPage() const { return Menu; }
  QWidget* Page(const QString& name) const;
  const QString& StartError() const { return StartErrorText; }
  int ExitCode() const { return Exit; }
  bool StartTimerPending() const { return StartTimer.isActive(); }

  // Replaces the file dialogs (tests); returns the chosen path or an empty text for Cancel.
  std::function<QString(bool save, const QString& dir, const QString& file, const QString& filter)> FileDialogHook;

signals:
  void StartFinished();  // the start sequence ran and the menu page is shown
  void QuitRequested(int exitCode);  // the start failed: the program ends with this code

protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool event(QEvent* e) override;

private:
  void LoadResourceLibrary();
  void ApplyTexts();
  void LoadQtTranslations();
  void StartTimerTimer();
  void UpdateNotifyTimerTimer();
  void MenuAction(const QString& buttonName);
  QString ChooseFile(bool save);
  void Quit(int code);
  void ListenForNotices();

  Ui::MainForm* ui;
  std::string ProgramFilePath;
  QStringList Arguments;
  QTimer StartTimer;
  QTimer UpdateNotifyTimer;
  TSplashForm* Splash = nullptr;
  TMenuForm* Menu = nullptr;
  std::vector<QWidget*> Pages;
  QWidget* Current = nullptr;
  QString StartErrorText;
  QString DialogFilter;
  QTranslator QtTranslator;  // Qt's own texts (file dialogs, standard buttons) in the chosen language
  std::string QtLanguage;
  TUpdateStatusPoller UpdatePoller;
  TNoticeSocket Notices;
  bool Started = false;
  int Exit = 0;
};

// The main window, for pages that show message boxes or switch pages.
TMainForm* MainForm();
