/*
 * Runs the main window. The constructor builds the menu and four placeholder pages and registers
 * every form. The first show schedules Start, which loads product data, settings, languages,
 * preferences, the command line and the splash, then arms a single-shot timer that either reports
 * a start error and quits or enables the updaters and presses the requested menu button. ShowPage
 * swaps the one visible page, and menu actions lead to pages or to import and export through
 * ChooseFile. A one-second timer turns updater states into broadcasts through TUpdateStatusPoller,
 * and notices from other programs change those states.
 */
#include "app/shell/MainForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <clocale>
#include <filesystem>
#include <sstream>

#include "app/shell/AppEvents.h"
#include "app/shell/FormattedHintWindow.h"
#include "app/shell/Globals.h"
#include "app/shell/MenuForm.h"
#include "app/shell/PlaceholderForm.h"
#include "app/shell/SplashForm.h"
#include "app/shell/TextFormat.h"
#include "core/base/FileUtil.h"
#include "core/base/FmtException.h"
#include "core/base/IniFile.h"
#include "core/base/ResourceLibrary.h"
#include "core/base/UserDirs.h"
#include "core/base/VersionInfo.h"
#include "core/base/XmlUtil.h"
#include "core/comm/CommLog.h"
#include "ui_MainForm.h"

namespace fs = std::filesystem;

namespace {

// The live main window that MainForm() returns, null before construction; the destructor clears it
// only while it still points to that window.
TMainForm* TheMainForm = nullptr;

const char* const kResourceError = "An error occured reading resource DLL.\nPlease retry or reinstall the software";
const char* const kDefaultFilter = "XML files (*.xml)|*.XML|Any file (*.*)|*.*";

}  // namespace

TMainForm* MainForm() { return TheMainForm; }

// Returns only what changed since the previous call: kind 1 with value 1 when either updater
// reports an update, and kind 2 with the raw package state. Calling again with the same states
// returns nothing.
std::vector<std::pair<int, int>> TUpdateStatusPoller::Poll(int softwareState, int packageState) {
  std::optional<int> software, package;
  if (softwareState == 4) software = 1;
  else if (softwareState <= 2) software = 0;
  if (packageState == 2) package = 1;
  std::optional<int> combined;
  // combined is only ever 1 or empty. After software state 4 has sent (1, 1), a later software
  // state 0 leaves combined empty, so nothing is sent and LastCombined keeps 1.
  if (software == 1 || package == 1) combined = 1;

  std::vector<std::pair<int, int>> messages;
  if (combined && combined != LastCombined) {
    messages.emplace_back(1, *combined);
    LastCombined = combined;
  }
  if (LastPackageState != packageState) {
    messages.emplace_back(2, packageState);
    LastPackageState = packageState;
  }
  return messages;
}

TMainForm::TMainForm(const std::string& programFilePath, const QStringList& arguments, QWidget* parent)
    : QWidget(parent), ui(new Ui::MainForm), ProgramFilePath(programFilePath), Arguments(arguments) {
  TheMainForm = this;
  ui->setupUi(this);
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
  setFixedSize(890, 640);
  // Takes every category from the environment first, so the next line overrides numbers alone.
  std::setlocale(LC_ALL, "");
  // Numbers in files and on the wire always use '.', whatever the user's locale says.
  std::setlocale(LC_NUMERIC, "C");
  InstallFormattedHints();

  // Start arms this timer, and StartTimerTimer runs 100 ms later, after the splash and any project
  // load.
  StartTimer.setSingleShot(true);
  StartTimer.setInterval(100);
  connect(&StartTimer, &QTimer::timeout, this, &TMainForm::StartTimerTimer);
  // Repeats each second but is started only by StartTimerTimer after a start without errors.
  UpdateNotifyTimer.setInterval(1000);
  connect(&UpdateNotifyTimer, &QTimer::timeout, this, &TMainForm::UpdateNotifyTimerTimer);

  // Every form once, in a fixed order; pages live until the program ends.
  RegisterForm(this);
  // The splash has no parent, so the destructor deletes it; the pages are children of this window.
  Splash = new TSplashForm();
  RegisterForm(Splash);
  Menu = new TMenuForm(this);
  Menu->hide();
  Pages.push_back(Menu);
  connect(Menu, &TMenuForm::MenuAction, this, &TMainForm::MenuAction);
  // Name becomes the page's object name, which Page() and MenuAction look pages up by.
  struct TPageInfo {
    const char* Name;
    const char* Key;
    const char* Default;
  };
  for (const TPageInfo& p : {TPageInfo{"SettingsForm", "SoftwareCfgButton", "Software configuration"},
                             TPageInfo{"SearchListForm", "SearchButton", "Search devices"},
                             TPageInfo{"ConfigurationForm", "CfgOnlineEditButton", "Edit configuration online"},
                             TPageInfo{"ViewForm", "ViewButton", "View"}}) {
    auto* page = new TPlaceholderForm(p.Name, p.Key, p.Default, this);
    page->hide();
    connect(page, &TPlaceholderForm::HomeRequested, this, &TMainForm::ShowHome);
    Pages.push_back(page);
  }
  // The registration order ends up as this window, the splash, the menu, then settings, search,
  // configuration and view.
  for (QWidget* p : Pages) RegisterForm(p);
  // The broadcast also reaches this window, whose event() answers it with ApplyTexts.
  UiTexts.OnTextsChanged = [] { SendToAllForms(WM_UITEXTS_CHANGED); };
}

TMainForm::~TMainForm() {
  // Cleared before unregistering, so no later text change broadcasts to forms being torn down.
  UiTexts.OnTextsChanged = nullptr;
  for (QWidget* p : Pages) UnregisterForm(p);
  UnregisterForm(Splash);
  UnregisterForm(this);
  delete Splash;
  delete ui;
  if (TheMainForm == this) TheMainForm = nullptr;
}

// A linear search by object name; an unknown name gives null, which ShowPage ignores.
QWidget* TMainForm::Page(const QString& name) const {
  for (QWidget* p : Pages)
    if (p->objectName() == name) return p;
  return nullptr;
}

void TMainForm::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // showEvent runs on every show, for example after a restore from minimized, so Started limits
  // Start to the first one.
  if (!Started) {
    Started = true;
    // After the window is on screen, as the start sequence shows a splash and maybe an error box.
    QTimer::singleShot(0, this, &TMainForm::Start);
  }
}

void TMainForm::LoadResourceLibrary() {
  const fs::path program(ProgramFilePath);
  // The library sits beside the program and takes its stem plus "R.so", so "/opt/x/tool" gives
  // "/opt/x/toolR.so".
  Config.ResourceLibraryPath = (program.parent_path() / (program.stem().string() + "R.so")).string();
  TResourceLibrary lib;
  std::optional<std::string> strings[4], catalogue, style;
  bool ok = lib.Open(Config.ResourceLibraryPath);
  if (ok) {
    // String ids 100 to 103 must all exist; the && stops at the first missing one. Raw data 302 is
    // the catalogue and 400 the style sheet.
    for (int i = 0; i < 4; ++i) ok = ok && (strings[i] = lib.GetString(100 + i)).has_value();
    ok = ok && (catalogue = lib.GetRawData(302)).has_value() && (style = lib.GetRawData(400)).has_value();
  }
  if (ok) {
    try {
      // The catalogue is stored as UTF-16LE and converted before parsing. A parse error counts as
      // a resource failure.
      Models.LoadCatalogue(Utf16LeToUtf8(*catalogue));
    } catch (const std::exception&) {
      ok = false;
    }
  }
  // Nothing from the library is applied on failure. The error waits in StartErrorText for
  // StartTimerTimer.
  if (!ok) {
    StartErrorText = kResourceError;
    return;
  }
  qApp->setStyleSheet(Q(*style));
  // Strings 0 and 1 are the product strings, 2 the settings key name, and 3 the subfolder of the
  // documents folder.
  Config.SetProductStrings(*strings[0], *strings[1]);
  Config.RegistryKeyName = *strings[2];
  Config.DocumentsDir = (fs::path(DocumentsDir()) / *strings[3]).string();
  Config.ProductVersionText = GetVersionInfoString(ProgramFilePath, "FixedProductVersion", 0);
  const std::string appData = LocalAppDataDir();
  // Without a local app-data folder, AppDataDir and SwUpdateDir are not set here and no folder is
  // made.
  if (!appData.empty()) {
    Config.AppDataDir = appData + "/" + Config.PublisherName + " " + Config.ClientName;
    Config.SwUpdateDir = Config.AppDataDir + "/swupdate";
    std::error_code ec;
    // The error_code overload reports a failed creation in ec instead of throwing, and ec is not
    // read.
    fs::create_directories(Config.SwUpdateDir, ec);
  }
}

void TMainForm::Start() {
  // 1-3: product data, machine-wide settings, languages, preferences.
  LoadResourceLibrary();
  // After a resource error, steps 1 to 3 are skipped, but texts are still applied and the command
  // line is parsed before the error is shown.
  if (StartErrorText.isEmpty()) {
    Config.LoadMachineSettings();
    try {
      UiTexts.LoadLanguages(Config.LanguageDir, fs::path(ProgramFilePath).parent_path().string());
    } catch (const std::exception& e) {
      // Without a language list the program cannot start.
      QMessageBox::critical(nullptr, QApplication::applicationName(), QString::fromUtf8(e.what()));
      // Quit only emits QuitRequested. The return leaves StartTimer unarmed, so StartTimerTimer
      // never runs.
      Quit(1);
      return;
    }
    Models.LoadFirmwarePackages(Config.FirmwareDir, Config.PackagePassword);
    std::string error;
    const std::string path = UserSettingsPath(Config.PublisherName, Config.RegistryKeyName);
    // The callback applies the stored language id while the file is read. A failed read only warns
    // and keeps the defaults.
    if (!LoadPreferences(Preferences, path, [](const std::string& id) { UiTexts.SetLanguage(id, true); }, &error))
      qWarning("Preferences %s cannot be read (%s); defaults are used", path.c_str(), error.c_str());
    DefaultDeviceNameFormat = UiTexts.GetText("Configuration", "DefaultDeviceName", "Device #%s");
  }
  ApplyTexts();
  // Notices are only listened for after a start without errors.
  if (StartErrorText.isEmpty()) ListenForNotices();

  // 4: command line.
  std::vector<std::string> args;
  for (const QString& a : Arguments) args.push_back(S(a));
  CmdLineSwitches.Parse(args);
  SetCommLogDir(Config.AppDataDir);
  SetCommLogNoBuf(CmdLineSwitches.NoBufLog);

  // 5: splash.
  if (!CmdLineSwitches.NoSplash) {
    Splash->show();
    QElapsedTimer shown;
    shown.start();
    while (shown.elapsed() < 2000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    Splash->hide();
  }

  // 6-8.
  StartTimer.start();
  // A project that fails to load becomes the start error, which StartTimerTimer shows before
  // quitting.
  if (CmdLineSwitches.XmlGiven && !CmdLineSwitches.Xml.empty()) {
    try {
      LoadProjectFile(CmdLineSwitches.Xml);
    } catch (const std::exception& e) {
      StartErrorText = QString::fromUtf8(e.what());
    }
  }
  Menu->Button("SoftwareCfgButton")->setFocus();
  // Makes the menu Current, which MessageDialog uses as the owner of a start error's box.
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
  // The updaters are enabled only here, after a start without errors, as the switches allow.
  SoftwareUpdater.Enabled = !CmdLineSwitches.NoSwUpdate;
  PackageUpdater.Enabled = !CmdLineSwitches.NoExUpdate;
  UpdateNotifyTimer.start();
  // A name that matches no menu button presses nothing.
  Menu->PressMenuButton(Q(CmdLineSwitches.Start));
}

// Records the code for ExitCode and leaves ending the program to whoever handles QuitRequested.
void TMainForm::Quit(int code) {
  Exit = code;
  emit QuitRequested(code);
}

void TMainForm::ListenForNotices() {
  std::string error;
  // Without the channel the program still runs and only warns.
  if (!Notices.Open(Config.PublisherName, &error)) {
    qWarning("Update notices from other programs are not received: %s", error.c_str());
    return;
  }
  // The notifier is a child of this window. Each time the channel is readable, every waiting
  // notice is drained until Receive returns false.
  auto* notifier = new QSocketNotifier(Notices.Fd(), QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    uint32_t kind;
    TUpdateNotice notice;
    while (Notices.Receive(kind, notice)) HandleNotice(kind, notice);
  });
}

void TMainForm::HandleNotice(uint32_t kind, const TUpdateNotice& n) {
  // Notices aimed at another client are dropped.
  if (n.TargetClientId != Config.ClientId) return;
  if (kind == kNoticeSoftware) {
    // A software notice from another client with state 2 or 4 puts this updater into state 3 with
    // request 3 and cleared flags. This client's own notices change nothing.
    if (n.SenderClientId != Config.ClientId && (n.State == 2 || n.State == 4) && SoftwareUpdater.Enabled) {
      SoftwareUpdater.Request = 3;
      SoftwareUpdater.NotifyFlags = 0;
      SoftwareUpdater.State = 3;
    }
  } else if (kind == kNoticePackage && n.State == 0) {
    // Value 2 is always taken, and 1 only when the state is not already 2. With state 2, a notice
    // of 1 leaves it at 2.
    if ((n.Value == 2 || (n.Value == 1 && PackageUpdater.State != 2)) && PackageUpdater.Enabled)
      PackageUpdater.State = n.Value;
  }
}

void TMainForm::UpdateNotifyTimerTimer() {
  // Each change becomes a WM_UPDATE_STATUS broadcast carrying its kind and value.
  for (const auto& [first, second] : UpdatePoller.Poll(SoftwareUpdater.State, PackageUpdater.State))
    SendToAllForms(WM_UPDATE_STATUS, first, second);
}

void TMainForm::ApplyTexts() {
  setWindowTitle(Q(Config.PublisherName + " - " + Config.ClientName));
  // The text uses '|' pairs; ChooseFile splits the converted filter at ";;".
  DialogFilter = DialogFilterFromText(Text("Procedures", "DialogsFileFilter", kDefaultFilter));
  LoadQtTranslations();
}

void TMainForm::LoadQtTranslations() {
  // The same language as last time leaves the installed translator as it is.
  if (UiTexts.LanguageId == QtLanguage) return;
  QtLanguage = UiTexts.LanguageId;
  // Removed before loading, so a failed load or English leaves no translator installed.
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
  return QWidget::event(e);
}

void TMainForm::ShowPage(QWidget* page) {
  // Null, as Page() returns for an unknown name, or the page already shown, does nothing.
  if (!page || page == Current) return;
  page->setParent(this);
  // Fills the whole window, which has a fixed size.
  page->setGeometry(0, 0, width(), height());
  page->show();
  page->raise();
  // The scene takes the focus, keeping the control that had it (ShowHome focuses "Software configuration").
  QWidget* focus = page->focusWidget();
  (focus && page->isAncestorOf(focus) ? focus : page)->setFocus();
  // The old page is hidden only after the new one is shown, raised and focused.
  if (Current) Current->hide();
  Current = page;
}

void TMainForm::ShowHome() {
  Menu->Button("SoftwareCfgButton")->setFocus();
  ShowPage(Menu);
  // Devices may have changed on the page just left, so the buttons are refreshed.
  Menu->UpdateMenuButtons();
}

void TMainForm::ShowSettings() { ShowPage(Page("SettingsForm")); }

// Takes the menu buttons' control names; any other name does nothing.
void TMainForm::MenuAction(const QString& name) {
  if (name == "SearchButton") ShowPage(Page("SearchListForm"));
  else if (name == "CfgOnlineEditButton") ShowPage(Page("ConfigurationForm"));
  else if (name == "ViewButton") ShowPage(Page("ViewForm"));
  else if (name == "SoftwareCfgButton") ShowSettings();
  else if (name == "ImportButton") {
    // ImportProject returns true once a file was chosen, even when loading failed, so the buttons
    // are refreshed then too.
    if (ImportProject()) Menu->UpdateMenuButtons();
  } else if (name == "ExportButton") {
    ExportProject();
  }
}

QString TMainForm::ChooseFile(bool save) {
  QString dir = Q(Preferences.DataDir), file;
  // An open project's folder and file name take precedence over the remembered folder.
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
  // The hook gets the same folder, file and filter, and its result is returned unchanged.
  if (FileDialogHook) return FileDialogHook(save, dir, file, DialogFilter);
  QFileDialog dialog(this);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setNameFilters(DialogFilter.split(";;"));
  // Added before the overwrite question, so that "site" asks before replacing "site.xml".
  dialog.setDefaultSuffix("xml");
  dialog.setDirectory(dir);
  if (!file.isEmpty()) dialog.selectFile(file);
  // Cancel gives an empty text, which callers treat as no choice.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().first();
}

bool TMainForm::ImportProject() {
  const QString path = ChooseFile(false);
  if (path.isEmpty()) return false;
  // The folder is remembered even if the load below fails.
  Preferences.DataDir = S(QFileInfo(path).absolutePath());
  try {
    LoadProjectFile(S(path));
  } catch (const std::exception& e) {
    ShowError(Text("Procedures", "ImportError", "An error occured importing XML file.\n%s"),
              {QString::fromUtf8(e.what())});
  }
  // A load error is shown in a box and still returns true.
  return true;
}

void TMainForm::LoadProjectFile(const std::string& path) {
  // Set before reading, so a failed load still leaves this path as the project's file name.
  Data.ProjectFileName = path;
  pugi::xml_document doc;
  std::string error;
  // A parse error throws with the path in front and leaves Devices untouched.
  if (!LoadXmlFile(path, doc, &error)) throw FmtException(path + ": " + error);
  Devices.LoadFromXml(doc);
}

bool TMainForm::ExportProject() {
  QString path = ChooseFile(true);
  if (path.isEmpty()) return false;
  Preferences.DataDir = S(QFileInfo(path).absolutePath());
  try {
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    Devices.SaveToXml(doc);
    // "site" becomes "site.xml". This matters for paths from FileDialogHook, since the dialog adds
    // the suffix itself.
    if (QFileInfo(path).suffix().isEmpty()) path += ".xml";
    Data.ProjectFileName = S(path);
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
    std::string error;
    // A write error is thrown into the catch below and shown in a box; the result is still true.
    if (!AtomicWriteFile(Data.ProjectFileName, out.str(), &error)) throw FmtException(error);
  } catch (const std::exception& e) {
    ShowError(Text("Procedures", "ExportError", "An error occured exporting XML file.\n%s"),
              {QString::fromUtf8(e.what())});
  }
  return true;
}

int TMainForm::MessageDialog(TMsgDlgKind kind, TMsgDlgButtons buttons, const QString& text) {
  // The current page is disabled while the box is open and then gets back its earlier state, so a
  // page that was already disabled stays disabled.
  QWidget* root = Current;
  const bool wasEnabled = root ? root->isEnabled() : true;
  if (root) root->setEnabled(false);
  int result;
  {
    // Owned by this window only once a page is shown; before that the box has no owner and is not
    // centred on the window. The scope destroys the box before the page is enabled again.
    TMessageDialog box(Current ? static_cast<QWidget*>(this) : nullptr, kind, buttons, text);
    result = box.exec();
  }
  if (root) root->setEnabled(wasEnabled);
  return result;
}

int TMainForm::ShowError(const QString& format, const QStringList& args) {
  return MessageDialog(mkError, mbOK, FormatText(format, args));
}

int TMainForm::AskConfirmation(TMsgDlgButtons buttons, const QString& format, const QStringList& args) {
  return MessageDialog(mkConfirmation, buttons, FormatText(format, args));
}

void TMainForm::closeEvent(QCloseEvent* e) {
  // Asked only when devices were modified and the no-exit-question switch is absent. Loaded
  // chooses between saving to the known path and asking for an export.
  if (Devices.Modified && !CmdLineSwitches.NoExitQuestion) {
    const int answer =
        Devices.Loaded
            ? AskConfirmation(mbYes | mbNo | mbCancel, Text("Procedures", "AskSaveProject", "Do you want to save project to\n%s?"),
                              {Q(Data.ProjectFileName)})
            : AskConfirmation(mbYes | mbNo | mbCancel,
                              Text("Procedures", "AskExportProject", "Do you want to export project to a file?"));
    // Cancel, or a box closed without an answer (None), keeps the window open.
    if (answer == ModalResult::Cancel || answer == ModalResult::None) {
      e->ignore();
      return;
    }
    // Yes runs ExportProject. Cancelling its file dialog does not stop the close.
    if (answer == ModalResult::Yes) ExportProject();
  }
  // Preferences are written only once the resource library supplied the key name; a failure only
  // warns.
  if (!Config.RegistryKeyName.empty()) {
    std::string error;
    const std::string path = UserSettingsPath(Config.PublisherName, Config.RegistryKeyName);
    if (!SavePreferences(Preferences, path, false, UiTexts.LanguageId, &error))
      qWarning("Preferences %s cannot be written (%s)", path.c_str(), error.c_str());
  }
  // The new instance starts detached, before this one has closed.
  if (Data.RestartRequested) QProcess::startDetached(Q(ProgramFilePath), {});
  e->accept();
}
