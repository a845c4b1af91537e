// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/window/MainForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QProcess>
#include <clocale>
#include <filesystem>

#include "app/config/ConfigurationForm.h"
#include "app/report/ProjectReportForm.h"
#include "app/search/SearchListForm.h"
#include "app/settings/SettingsForm.h"
#include "app/shell/AppEvents.h"
#include "app/shell/FormattedHintWindow.h"
#include "app/shell/Globals.h"
#include "app/shell/MenuForm.h"
#include "app/shell/PlaceholderForm.h"
#include "app/shell/SplashForm.h"
#include "app/shell/TextFormat.h"
#include "app/view/ViewForm.h"
#include "core/base/IniFile.h"
#include "core/base/UserDirs.h"
#include "core/base/VersionInfo.h"
#include "core/comm/CommLog.h"
#include "core/devices/ProductData.h"
#include "ui_MainForm.h"

namespace fs = std::filesystem;

namespace {

TMainForm* TheMainForm = nullptr;

const char* const kResourceError = "An error occured reading resource DLL.\nPlease retry or reinstall the software";
const char* const kDefaultFilter = "XML files (*.xml)|*.XML|Any file (*.*)|*.*";

}  // namespace

TMainForm* MainForm() { return TheMainForm; }

TMainForm::TMainForm(const std::string& programFilePath, const QStringList& arguments, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::MainForm>()), ProgramFilePath(programFilePath), Arguments(arguments) {
  TheMainForm = this;
  ui->setupUi(this);
  // At least the size every page is drawn for; larger, the pages' tables and value areas grow with it.
  setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
  setMinimumSize(890, 640);
  resize(890, 640);
  std::setlocale(LC_ALL, "");
  // Numbers in files and on the wire always use '.', whatever the user's locale says.
  std::setlocale(LC_NUMERIC, "C");
  InstallFormattedHints();

  // The caption names the project's file and marks unsaved changes; the project has no signal of its own.
  CaptionTimer.setInterval(500);
  connect(&CaptionTimer, &QTimer::timeout, this, &TMainForm::RefreshCaption);
  CaptionTimer.start();
  StartTimer.setSingleShot(true);
  StartTimer.setInterval(100);
  connect(&StartTimer, &QTimer::timeout, this, &TMainForm::StartTimerTimer);

  // The menu now; every other page, the splash and the report dialog when first needed. A form lives until the
  // program ends.
  RegisterForm(this);
  Made[pkMenu] = Menu = new TMenuForm(*this, this);
  AddPage(Menu);

  connect(Menu, &TMenuForm::SearchClicked, this, [this] { ShowPage(pkSearch); });
  connect(Menu, &TMenuForm::CfgOnlineEditClicked, this, [this] {
    if (ReadConfiguration(this)) ShowPage(pkConfiguration);
  });
  connect(Menu, &TMenuForm::ViewClicked, this, [this] { ShowPage(pkView); });
  connect(Menu, &TMenuForm::SoftwareCfgClicked, this, &TMainForm::ShowSettings);
  connect(Menu, &TMenuForm::ImportClicked, this, [this] {
    if (ImportProject()) Menu->UpdateMenuButtons();
  });
  connect(Menu, &TMenuForm::ExportClicked, this, &TMainForm::ExportProject);
  UiTexts.OnTextsChanged = [] { SendToAllForms(WM_UITEXTS_CHANGED); };
}

TMainForm::~TMainForm() {
  // The event loop may end without a close (a logout): the shown page must still give back what it borrowed
  // and stop its polling while every form is whole, not from the hide that the destruction of the children sends.
  if (Current) {
    Current->hide();
    Current = nullptr;
  }
  AppUpdaterThread.Terminate();
  UiTexts.OnTextsChanged = nullptr;
  for (TPage* p : Pages) UnregisterForm(p);
  if (ReportForm) UnregisterForm(ReportForm);
  if (Splash) UnregisterForm(Splash.get());
  UnregisterForm(this);
  if (TheMainForm == this) TheMainForm = nullptr;
}

void TMainForm::AddPage(TPage* page) {
  page->hide();
  connect(page, &TPage::HomeRequested, this, &TMainForm::ShowHome);
  connect(page, &TPage::SettingsRequested, this, &TMainForm::ShowSettings);
  Pages.push_back(page);
  RegisterForm(page);
  // A page made after the start is told the update state the others were told; its texts it applies itself.
  for (const auto& [first, second] : LastUpdateStatus) SendToForm(page, WM_UPDATE_STATUS, first, second);
}

TPage* TMainForm::PageOf(TPageKind kind) {
  if (Made[kind]) return Made[kind];
  TPage* page = nullptr;
  switch (kind) {
    case pkMenu: return Menu;
    case pkSettings: page = new TSettingsForm(*this, this); break;
    case pkSearch: page = new TSearchListForm(*this, this); break;
    case pkConfiguration: page = new TConfigurationForm(*this, this); break;
    case pkView: page = new TViewForm(*this, this); break;
  }
  Made[kind] = page;
  AddPage(page);
  return page;
}

TPage* TMainForm::Page(const QString& objectName) {
  static const std::pair<const char*, TPageKind> kinds[] = {{"MenuForm", pkMenu},
                                                            {"SettingsForm", pkSettings},
                                                            {"SearchListForm", pkSearch},
                                                            {"ConfigurationForm", pkConfiguration},
                                                            {"ViewForm", pkView}};
  for (auto [name, kind] : kinds)
    if (objectName == name) return PageOf(kind);
  for (TPage* p : Pages)
    if (p->objectName() == objectName) return p;
  return nullptr;
}

TProjectReportForm* TMainForm::ReportDialog() {
  if (!ReportForm) {
    // Made once, over the configuration page that opens it, so what is typed in it stays for the run.
    ReportForm = new TProjectReportForm(*this, PageOf(pkConfiguration));
    RegisterForm(ReportForm);
  }
  return ReportForm;
}

void TMainForm::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!Started) {
    Started = true;
    // After the window is on screen, as the start sequence shows a splash and maybe an error box.
    QTimer::singleShot(0, this, &TMainForm::Start);
  }
}

void TMainForm::LoadResourceLibrary() {
  const fs::path program(ProgramFilePath);
  std::string style;
  if (!LoadProductData((program.parent_path() / (program.stem().string() + "R.so")).string(), Config, Models, &style)) {
    StartErrorText = kResourceError;
    return;
  }
  qApp->setStyleSheet(Q(style));
  Config.ProductVersionText = GetVersionInfoString(ProgramFilePath, "FixedProductVersion", 0);
  const std::string appData = LocalAppDataDir();
  if (!appData.empty()) {
    Config.AppDataDir = appData + "/" + Config.PublisherName + " " + Config.ClientName;
    Config.SwUpdateDir = Config.AppDataDir + "/swupdate";
    std::error_code ec;
    fs::create_directories(Config.SwUpdateDir, ec);
  }
}

void TMainForm::Start() {
  // 1-3: product data, machine-wide settings, languages, preferences.
  LoadResourceLibrary();
  if (StartErrorText.isEmpty()) {
    Config.LoadMachineSettings();
    try {
      UiTexts.LoadLanguages(Config.LanguageDir, fs::path(ProgramFilePath).parent_path().string());
    } catch (const std::exception& e) {
      // Without a language list the program cannot start.
      QMessageBox::critical(nullptr, QApplication::applicationName(), QString::fromUtf8(e.what()));
      Quit(1);
      return;
    }
    LoadFirmwarePackages(Models, Config);
    std::string error;
    const std::string path = UserSettingsPath(Config.PublisherName, Config.RegistryKeyName);
    if (!LoadPreferences(
            Preferences, path, [](const std::string& id) { UiTexts.SetLanguage(id, true); }, &error))
      qWarning("Preferences %s cannot be read (%s); defaults are used", path.c_str(), error.c_str());
    DefaultDeviceNameFormat = UiTexts.GetText("Configuration", "DefaultDeviceName", "Device #%s");
  }
  ApplyTexts();
  if (StartErrorText.isEmpty()) UpdateStatus.ListenForNotices();

  // 4: command line.
  std::vector<std::string> args;
  for (const QString& a : Arguments) args.push_back(S(a));
  CmdLineSwitches.Parse(args);
  SetCommLogDir(Config.AppDataDir);
  SetCommLogNoBuf(CmdLineSwitches.NoBufLog);

  // 5: splash.
  if (!CmdLineSwitches.NoSplash) {
    if (!Splash) {
      Splash = std::make_unique<TSplashForm>();
      RegisterForm(Splash.get());
    }
    Splash->show();
    QElapsedTimer shown;
    shown.start();
    while (shown.elapsed() < 2000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    Splash->hide();
  }

  // 6-8.
  StartTimer.start();
  if (CmdLineSwitches.XmlGiven && !CmdLineSwitches.Xml.empty()) {
    try {
      LoadProjectFile(CmdLineSwitches.Xml);
    } catch (const std::exception& e) {
      StartErrorText = QString::fromUtf8(e.what());
    }
  }
  Menu->FocusSoftwareCfgButton();
  ShowPage(Menu);
  emit StartFinished();
}

void TMainForm::StartTimerTimer() {
  StartTimer.stop();
  if (!StartErrorText.isEmpty()) {
    // The error's own text, not a format: a project file may hold '%' anywhere.
    MessageDialog(mkError, mbOK, StartErrorText);
    Quit(1);
    return;
  }
  SoftwareUpdater.SendNotice = [](const TUpdateNotice& n, int32_t flags) {
    TUpdateStatus::SendNotice(kNoticeSoftware, n, flags);
  };
  PackageUpdater.SendNotice = [](const TUpdateNotice& n, int32_t flags) {
    TUpdateStatus::SendNotice(kNoticePackage, n, flags);
  };
  if (StartsUpdaterThread) {
    AppUpdaterThread.Start(ProgramFilePath, !CmdLineSwitches.NoSwUpdate, !CmdLineSwitches.NoExUpdate);
  } else {
    SoftwareUpdater.Enabled = !CmdLineSwitches.NoSwUpdate;
    PackageUpdater.Enabled = !CmdLineSwitches.NoExUpdate;
  }
  UpdateStatus.StartPolling();
  Menu->PressMenuButton(Q(CmdLineSwitches.Start));
}

void TMainForm::Quit(int code) {
  Exit = code;
  emit QuitRequested(code);
}

void TMainForm::RefreshCaption() {
  // It begins with the publisher's name, as other programs of the publisher look for it so.
  QString caption = Q(Config.PublisherName + " - " + Config.ClientName);
  if (!Data.ProjectFileName.empty()) caption += " - " + QFileInfo(Q(Data.ProjectFileName)).fileName();
  if (Devices.Modified) caption += " *";
  if (caption != windowTitle()) setWindowTitle(caption);
}

void TMainForm::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (Current) Current->setGeometry(rect());
}

void TMainForm::ApplyTexts() {
  RefreshCaption();
  DialogFilter = DialogFilterFromText(Text("Procedures", "DialogsFileFilter", kDefaultFilter));
  LoadQtTranslations();
}

void TMainForm::LoadQtTranslations() {
  if (UiTexts.LanguageId == QtLanguage) return;
  QtLanguage = UiTexts.LanguageId;
  // The system's messages (the details of a file or port error) in the chosen language too, where the system has
  // that language; else as they were.
  const std::string messages = Q(QtLanguage).replace('-', '_').toStdString() + ".UTF-8";
  if (!std::setlocale(LC_MESSAGES, messages.c_str()) && QtLanguage.rfind("en", 0) == 0)
    std::setlocale(LC_MESSAGES, "C.UTF-8");
  QCoreApplication::removeTranslator(&QtTranslator);
  // "it-IT" -> qtbase_it_IT.qm, else qtbase_it.qm; English needs none.
  const QLocale locale(Q(QtLanguage).replace('-', '_'));
  if (locale.language() != QLocale::English &&
      QtTranslator.load(locale, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(&QtTranslator);
}

bool TMainForm::event(QEvent* e) {
  if (e->type() == WM_UITEXTS_CHANGED) {
    ApplyTexts();
    return true;
  }
  if (e->type() == WM_UPDATE_STATUS) {
    const auto* m = static_cast<TAppMessage*>(e);
    LastUpdateStatus[static_cast<int>(m->First)] = m->Second;
    return true;
  }
  return QWidget::event(e);
}

void TMainForm::ShowPage(TPage* page) {
  if (!page || page == Current) return;
  if (Current && !Current->CanLeave()) return;
  page->Enter();
  page->setParent(this);
  page->setGeometry(0, 0, width(), height());
  page->show();
  page->raise();
  // The scene takes the focus, keeping the control that had it (ShowHome focuses "Software configuration").
  QWidget* focus = page->focusWidget();
  (focus && page->isAncestorOf(focus) ? focus : page)->setFocus();
  if (Current) Current->hide();
  Current = page;
}

void TMainForm::ShowPage(TPageKind kind) { ShowPage(PageOf(kind)); }

bool TMainForm::ReadConfiguration(QWidget* owner) { return TConfigurationForm::ReadDevicesConfiguration(owner); }

bool TMainForm::MakeReport(QWidget*) { return ReportDialog()->exec() == ModalResult::Ok; }

void TMainForm::ShowHome() {
  Menu->FocusSoftwareCfgButton();
  ShowPage(Menu);
  Menu->UpdateMenuButtons();
}

void TMainForm::ShowSettings() {
  // Shown again from its own update button: back to the settings tab with a new check.
  if (Current && Current == Made[pkSettings])
    static_cast<TSettingsForm*>(Current)->PreparePage(0, false);
  else
    ShowPage(pkSettings);
}

bool TMainForm::SavePreferences(bool languageOnly) {
  if (Config.RegistryKeyName.empty()) return false;
  std::string error;
  const std::string path = UserSettingsPath(Config.PublisherName, Config.RegistryKeyName);
  if (::SavePreferences(Preferences, path, languageOnly, UiTexts.LanguageId, &error)) return true;
  qWarning("Preferences %s cannot be written (%s)", path.c_str(), error.c_str());
  return false;
}

void TMainForm::closeEvent(QCloseEvent* e) {
  if (Devices.Modified && !CmdLineSwitches.NoExitQuestion) {
    const int answer =
        Devices.Loaded ? AskConfirmation(mbYes | mbNo | mbCancel,
                                         Text("Procedures", "AskSaveProject", "Do you want to save project to\n%s?"),
                                         {Q(Data.ProjectFileName)})
                       : AskConfirmation(mbYes | mbNo | mbCancel, Text("Procedures", "AskExportProject",
                                                                       "Do you want to export project to a file?"));
    if (answer == ModalResult::Cancel || answer == ModalResult::None) {
      e->ignore();
      return;
    }
    if (answer == ModalResult::Yes) ExportProject();
  }
  SavePreferences(false);
  if (Data.RestartRequested) QProcess::startDetached(Q(ProgramFilePath), {});
  e->accept();
}

// The main window's message boxes: the current page is disabled while one is open.
int TMainForm::MessageDialog(TMsgDlgKind kind, TMsgDlgButtons buttons, const QString& text,
                             TMsgDlgButtons defaultButton) {
  QWidget* root = Current;
  const bool wasEnabled = root ? root->isEnabled() : true;
  if (root) root->setEnabled(false);
  int result;
  {
    TMessageDialog box(Current ? static_cast<QWidget*>(this) : nullptr, kind, buttons, text, defaultButton);
    result = box.exec();
  }
  if (root) root->setEnabled(wasEnabled);
  return result;
}
