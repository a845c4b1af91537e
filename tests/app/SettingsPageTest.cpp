// SPDX-License-Identifier: GPL-3.0-or-later
// The settings page as a user meets it: the update states, installing, the release notes and the language; and the
// self-update between two running programs against the reference update service.
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/settings/SettingsForm.h"
#include "app/shell/Globals.h"
#include "app/window/MainForm.h"
#include "app/shell/MenuForm.h"
#include "app/shell/UpdateStatus.h"
#include "core/base/IniFile.h"
#include "core/base/MiscRout.h"
#include "tests/app/GuiTestHome.h"
#include "tests/core/update/InstallerFixture.h"
#include "tests/core/update/UpdateServiceProcess.h"

namespace fs = std::filesystem;

namespace {

// Program file of the main windows these cases build; it is also copied into the updater's
// ProgramFilePath after each start.
const std::string kProgram = std::string(VEK_BIN_DIR) + "/VekCfg";

// Presses a button of the next modal box once it is open.
void AnswerNextBox(QString* text, const char* button) {
  // The timer has no parent and deletes itself once it has answered a box. It must be armed before
  // the click that opens the box, because that click runs the box's own event loop and returns
  // only after the box has closed. Meanwhile this timer keeps firing every 10 ms inside that loop.
  auto* timer = new QTimer();
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, text, button] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      // A box without a MessageLabel leaves the caller's text as it was. A box without the named
      // button is left open.
      if (auto* label = w->findChild<QLabel*>("MessageLabel")) *text = label->text();
      if (auto* b = w->findChild<QPushButton*>(button)) b->click();
    }
  });
  timer->start();
}

// Keeps the main window open when something closes it (a restart would start the program again).
class TCloseCatcher : public QObject {
public:
  // Number of close events swallowed since the filter was installed.
  int Closes = 0;
  // Returning true stops the event there, so the window never handles the close; any other event
  // passes on untouched.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::Close) return false;
    ++Closes;
    // Ignoring the event tells Qt the close was refused, so the window stays visible.
    e->ignore();
    return true;
  }
};

// Records the links the page hands to the desktop.
class TUrlRecorder : public QObject {
  Q_OBJECT
public:
  // Every URL handed to Open, in the order received.
  QList<QUrl> Opened;
public slots:
  // Declared as a slot because QDesktopServices::setUrlHandler calls it by its name through the
  // meta-object system.
  void Open(const QUrl& url) { Opened << url; }
};

}  // namespace

// Each case builds its own main window through Start and checks the settings page found by its
// object name. The updater thread stays off unless a case turns it on, so the cases set the
// updaters' states and run their passes by hand.
class SettingsPageTest : public QObject {
  Q_OBJECT

  fs::path Home;
  // Owned here so a case can drop its window before building the next one; cleanup closes and
  // frees it.
  std::unique_ptr<TMainForm> Main;

  // The old window is destroyed before the globals are reset, and the new window is built only
  // after that. The spy is read after show(), so a StartFinished emitted during show() is not
  // waited for again. The following loop gives the start timer up to 5 s more.
  TMainForm* Start(const QStringList& args) {
    Main.reset();
    ResetGlobals();
    Main = std::make_unique<TMainForm>(kProgram, args);
    QSignalSpy started(Main.get(), &TMainForm::StartFinished);
    Main->show();
    if (started.isEmpty()) started.wait(5000);
    QDeadlineTimer deadline(5000);
    while (Main->StartTimerPending() && !deadline.hasExpired()) QTest::qWait(10);
    SoftwareUpdater.ProgramFilePath = kProgram;  // set by the update thread's start, which these tests skip
    return Main.get();
  }
  // Looked up by object name on every call, so it follows whatever page object the window holds
  // now.
  TPage* Page() const { return Main->Page("SettingsForm"); }
  template <typename T = QWidget>
  T* Control(const char* name) const {
    // Returns nullptr when no descendant has that name; the helpers below dereference it directly.
    return Page()->findChild<T*>(name);
  }
  QString StateText() const { return Control<QLabel>("SwUpdateStateLabel")->text(); }
  // Uses isHidden, which reflects only an explicit hide, so a line counts as shown even while the
  // page itself is not on screen.
  bool Shown(const char* name) const { return !Control(name)->isHidden(); }
  // The repository is the updater's download folder, taken from the configuration of the window
  // being tested.
  fs::path Repository() const { return Config.SwUpdateDir; }

  // A newer installer (9.0.0, revision 12) in the repository, indexed, with release notes when given.
  void PutInstaller(const std::string& notes) {
    const fs::path file = Repository() / "vekcfg-900.run";
    MakeVersionedProgram(file, "9.0.0.0", 12, "vek;vekcfg");
    // The index holds the installer's MD5 hex digest and byte size, both under a section named
    // after its file. A scan compares these with the file.
    TIniFile index;
    index.Set("vekcfg-900.run", "Hash", Md5HexFile(file));
    index.Set("vekcfg-900.run", "Size", std::to_string(fs::file_size(file)));
    index.Save(Repository() / "contents.ini");
    if (!notes.empty()) WriteFileText(Repository() / "relnotes_9.00.00.00-12.html", notes);
  }
  // What another program's notice makes this one do: scan the repository again.
  void Rescan() {
    // The pass runs synchronously on this thread, because init keeps the updater thread from
    // starting.
    SoftwareUpdater.Request = 3;
    SoftwareUpdater.Run();
  }

private slots:
  // One home folder serves every case; cleanup clears only its data, config and etc subfolders.
  void initTestCase() { Home = MakeGuiTestHome("vek-settings-gui"); }
  // Reset before each case, because the thread cases set it to true after init has run.
  void init() { TMainForm::StartsUpdaterThread = false; }
  // NoExitQuestion lets close() end without opening a question box, which would wait here forever.
  // The folders are removed so the next case starts without preferences, repository or
  // configuration.
  void cleanup() {
    if (Main) {
      CmdLineSwitches.NoExitQuestion = true;
      Main->close();
      Main.reset();
    }
    fs::remove_all(Home / "data");
    fs::remove_all(Home / "config");
    fs::remove_all(Home / "etc");
    qunsetenv("VEK_INSTALLER_RECORD");
  }
  void cleanupTestCase() {
    // The installer the last case started may still be ending, and what it starts writing its files: try again.
    std::error_code error;
    // The comma operator runs remove_all and then tests the error it left. The loop makes up to
    // 100 tries, 100 ms apart.
    for (int i = 0; i < 100 && (fs::remove_all(Home, error), error); ++i) QTest::qWait(100);
  }

  // Checks each name exists under the page. QVERIFY2 reports the first missing name.
  void everyControlHasItsName() {
    Start({"-nosplash"});
    QVERIFY(Page());
    for (const char* name : {"TabControl",
                             "SwInfoTabItem",
                             "SwInfoLayout",
                             "SwUpdateNotesTabItem",
                             "SwUpdateNotesLayout",
                             "VersionTagLabel",
                             "VersionLabel",
                             "SwUpdate1Layout",
                             "SwUpdateStateLabel",
                             "SwUpdateIconCheckingPanel",
                             "SwUpdateIconCheckingAnimation",
                             "SwUpdateIconResultOkPanel",
                             "SwUpdateIconResultKoPanel",
                             "SwUpdate2Layout",
                             "SwUpdateInstallButton",
                             "SwUpdateNotesLabel",
                             "FwUpdateLayout",
                             "FwUpdateStateIconPanel",
                             "FwUpdateStateLabel",
                             "RestartButton",
                             "SwInfoBottomLayout",
                             "LanguageLabel",
                             "LanguageComboBox",
                             "SwInfoSaveButton",
                             "SwUpdateNotesNonVGLayout",
                             "SwUpdateNotesWebBrowser",
                             "BackButton",
                             "HomeButton",
                             "HeaderTitleLabel",
                             "HeaderIconsLayout",
                             "AppUpdateButton",
                             "UpdateTimer"})
      QVERIFY2(Page()->findChild<QObject*>(name), name);
  }

  // Showing the page sets Request and NotifyFlags to 2 and State to 3. The label then reads
  // "Checking..." and the busy icon is shown.
  void showingThePageRequestsACheck() {
    TMainForm* m = Start({"-nosplash"});
    m->ShowSettings();
    QCOMPARE(m->CurrentPage(), Page());
    QCOMPARE(SoftwareUpdater.Request.load(), 2);
    QCOMPARE(SoftwareUpdater.NotifyFlags.load(), 2);
    QCOMPARE(SoftwareUpdater.State.load(), 3);
    QCOMPARE(StateText(), QString("Checking..."));
    QVERIFY(Shown("SwUpdateIconCheckingPanel"));
    QVERIFY(!Shown("SwUpdateIconResultOkPanel"));
    QVERIFY(!Shown("SwUpdate2Layout"));
    QCOMPARE(Control<QLabel>("HeaderTitleLabel")->text(), QString("Software configuration"));
    QVERIFY(Control<QLabel>("VersionLabel")->text().startsWith("Vek configurator: 1.00.00"));
    QVERIFY(Control<QLabel>("VersionLabel")->text().endsWith(" - licence GPL 3 or later"));
    // Save stays disabled until another language is chosen.
    QVERIFY(!Control<QPushButton>("SwInfoSaveButton")->isEnabled());

    // Its own update button checks again.
    SoftwareUpdater.Request = 0;
    // Request is cleared and State moved away from 3, so the 2 and 3 read after the click can only
    // come from the header button.
    SoftwareUpdater.State = 4;
    Control<QPushButton>("AppUpdateButton")->click();
    QCOMPARE(m->CurrentPage(), Page());
    QCOMPARE(SoftwareUpdater.Request.load(), 2);
    QCOMPARE(SoftwareUpdater.State.load(), 3);
  }

  // With -noswupdate the page asks for nothing beyond Request 1 and hides both software update
  // lines.
  void withoutSoftwareUpdatesNothingIsAsked() {
    TMainForm* m = Start({"-nosplash", "-noswupdate"});
    m->ShowSettings();
    QCOMPARE(SoftwareUpdater.State.load(), 0);
    QCOMPARE(SoftwareUpdater.Request.load(), 1);
    QVERIFY(!Shown("SwUpdate1Layout"));
    QVERIFY(!Shown("SwUpdate2Layout"));
  }

  void statesShowTheirTexts() {
    TMainForm* m = Start({"-nosplash"});
    m->ShowSettings();
    // One expected look of the page: the updater's state and check result, the label text, and
    // which of the three icons is shown.
    struct TCase {
      int state, checkResult;
      QString text;
      bool ok, ko, busy;
    };
    // Adjacent rows differ in state, because the page redraws only when the state changes. For
    // example, state 137 with result 0 shows "Downloading... 37%" and only the busy icon.
    const TCase cases[] = {
        {2, 1, "The current version is up to date", true, false, false},
        {137, 0, "Downloading... 37%", false, false, true},
        {2, 2, "An error occurred while connecting to the update server", false, true, false},
        {100, 0, "Downloading... 0%", false, false, true},
        {3, 0, "Checking...", false, false, true},
    };
    // The timer redraws on a change of state, so neighbouring cases differ in state.
    for (const TCase& c : cases) {
      // The result is stored before the state. When the timer sees the new state and redraws, it
      // then already reads the matching result.
      SoftwareUpdater.CheckResult = c.checkResult;
      SoftwareUpdater.State = c.state;
      // Waits, by default up to 5 s, for the timer to redraw with the new state.
      QTRY_COMPARE(StateText(), c.text);
      QCOMPARE(Shown("SwUpdateIconResultOkPanel"), c.ok);
      QCOMPARE(Shown("SwUpdateIconResultKoPanel"), c.ko);
      QCOMPARE(Shown("SwUpdateIconCheckingPanel"), c.busy);
      // No state in the table offers an installer, so the install button stays hidden in each of
      // them.
      QVERIFY(!Shown("SwUpdateInstallButton"));
    }

    // An installer in the repository: ready, with the compact version; after a failed check, both lines.
    PutInstaller("");
    // The scan finds the indexed installer and leaves State at 4 before returning.
    Rescan();
    QCOMPARE(SoftwareUpdater.State.load(), 4);
    QTRY_COMPARE(StateText(), QString("Version 9.00.00 is ready to be installed"));
    QVERIFY(Shown("SwUpdateInstallButton"));
    QVERIFY(Shown("SwUpdate2Layout"));
    QVERIFY(!Shown("SwUpdateNotesLabel"));  // no release notes file
    // State 0 hides the first line and forces a change. Going straight from 4 to 4 would not
    // redraw, so the combined two-line text below could never appear.
    SoftwareUpdater.CheckResult = 2;
    SoftwareUpdater.State = 0;
    QTRY_VERIFY(!Shown("SwUpdate1Layout"));
    SoftwareUpdater.State = 4;
    QTRY_COMPARE(StateText(), QString("An error occurred while connecting to the update server\n"
                                      "A pre-downloaded version 9.00.00 is ready to be installed"));
    QVERIFY(Shown("SwUpdateIconResultKoPanel"));

    // A product problem: the updater's own message.
    SoftwareUpdater.ProgramFilePath = (Home / "no-such-program").string();
    Rescan();
    QTRY_COMPARE(StateText(), QString("Unable to get product data"));
    QVERIFY(!Shown("SwUpdateIconResultOkPanel"));
    QVERIFY(!Shown("SwUpdateIconResultKoPanel"));
  }

  // Each hidden line closes its gap: the lines below move up by exactly that line's height.
  void hiddenLinesCloseUp() {
    TMainForm* m = Start({"-nosplash"});
    m->ShowSettings();
    auto* install = Control("SwUpdate2Layout");
    auto* firmware = Control("FwUpdateLayout");
    auto* bottom = Control("SwInfoBottomLayout");
    // Every line shown, then the firmware line hidden, then the install line too.
    SoftwareUpdater.State = 4;
    PackageUpdater.State = 2;
    QTRY_VERIFY(Shown("SwUpdate2Layout"));
    QVERIFY(Shown("FwUpdateLayout"));
    // Positions are recorded while every line is shown, and the later positions are compared with
    // them.
    const int firmwareY = firmware->y(), bottomY = bottom->y();
    PackageUpdater.State = 0;
    SoftwareUpdater.State = 3;  // the timer redraws on a change of the software state
    SoftwareUpdater.State = 4;
    // The firmware line follows the package state. Calling Refresh directly applies that state
    // now, so the checks below need no wait.
    static_cast<TSettingsForm*>(Page())->Refresh(TSettingsForm::rcOther);
    QVERIFY(!Shown("FwUpdateLayout"));
    // The bottom line rises by the firmware line's height alone.
    QCOMPARE(bottom->y(), bottomY - firmware->height());
    SoftwareUpdater.State = 2;
    QTRY_VERIFY(!Shown("SwUpdate2Layout"));
    QCOMPARE(bottom->y(), bottomY - firmware->height() - install->height());
    PackageUpdater.State = 2;
    SoftwareUpdater.State = 3;
    QTRY_VERIFY(Shown("FwUpdateLayout"));
    // With the install line still hidden, the firmware line reappears one install-line height
    // above where it first was.
    QCOMPARE(firmware->y(), firmwareY - install->height());
    QCOMPARE(bottom->y(), bottomY - install->height());
    QCOMPARE(Control<QLabel>("FwUpdateStateLabel")->text(), QString("New firmware available, please restart"));

    TCloseCatcher catcher;
    m->installEventFilter(&catcher);
    // Restart sets the restart flag and closes the window. The catcher keeps the window alive and
    // counts that single close.
    Control<QPushButton>("RestartButton")->click();
    QVERIFY(Data.RestartRequested);
    QCOMPARE(catcher.Closes, 1);
    m->removeEventFilter(&catcher);
    // Cleared so that the close in cleanup does not restart the program.
    Data.RestartRequested = false;
  }

  void releaseNotesShowWithoutScriptsOrLoads() {
    TMainForm* m = Start({"-nosplash"});
    // The notes carry a script, a remote image, an https link and a font of their own. The checks
    // below follow what becomes of each.
    PutInstaller(
        "<html><head><style>body {font-family: 'Courier New'}</style></head><body>"
        "<p>Totals per tariff</p><script>document.write('SCRIPTED')</script>"
        "<img src=\"https://127.0.0.1:1/tracker.png\"><a href=\"https://vek.example/notes\">more</a>"
        "</body></html>");
    Rescan();
    m->ShowSettings();
    SoftwareUpdater.State = 4;  // the check the page asked for is not run here
    QTRY_VERIFY(Shown("SwUpdateNotesLabel"));
    // The pointing-hand cursor marks the notes label as clickable.
    QCOMPARE(Control<QLabel>("SwUpdateNotesLabel")->cursor().shape(), Qt::PointingHandCursor);
    // A click on the label switches to the notes tab and puts the version into the header title.
    QTest::mouseClick(Control("SwUpdateNotesLabel"), Qt::LeftButton);
    auto* tabs = Control<QTabWidget>("TabControl");
    QCOMPARE(tabs->currentWidget(), Control("SwUpdateNotesTabItem"));
    QCOMPARE(Control<QLabel>("HeaderTitleLabel")->text(), QString("Vek configurator 9.00.00 - What's new"));
    auto* browser = Control<TReleaseNotesBrowser>("SwUpdateNotesWebBrowser");
    const QString text = browser->toPlainText();
    QVERIFY(text.contains("Totals per tariff"));
    // The text the script would have written is absent, so the script did not run.
    QVERIFY(!text.contains("SCRIPTED"));
    // The page's own font appears in the document's HTML, alongside whatever font the notes asked
    // for.
    QVERIFY(browser->toHtml().contains("Verdana"));
    // Asking the browser for the remote image gives an invalid variant: nothing was fetched.
    QVERIFY(!browser->loadResource(QTextDocument::ImageResource, QUrl("https://127.0.0.1:1/tracker.png")).isValid());

    TUrlRecorder recorder;
    // Until it is unset, any https URL handed to QDesktopServices goes to the recorder's Open
    // slot. It is unset before the recorder goes out of scope.
    QDesktopServices::setUrlHandler("https", &recorder, "Open");
    // The signals are emitted directly, as a click on a link would emit them.
    emit browser->anchorClicked(QUrl("https://vek.example/notes"));
    emit browser->anchorClicked(QUrl("file:///etc/passwd"));
    QDesktopServices::unsetUrlHandler("https");
    // Only the https link reached the handler; the file link is not in the list.
    QCOMPARE(recorder.Opened, QList<QUrl>{QUrl("https://vek.example/notes")});

    // Back to the settings, without a new check.
    SoftwareUpdater.Request = 0;
    Control<QPushButton>("BackButton")->click();
    // The first Back only changes tab, back to the information tab, and asks for no new check.
    QCOMPARE(tabs->currentWidget(), Control("SwInfoTabItem"));
    QCOMPARE(SoftwareUpdater.Request.load(), 0);
    // The second Back leaves the settings page for the menu.
    Control<QPushButton>("BackButton")->click();
    QCOMPARE(m->CurrentPage(), static_cast<TPage*>(m->MenuPage()));
  }

  void languageChangeAppliesAtOnce() {
    TMainForm* m = Start({"-nosplash"});
    m->ShowSettings();
    auto* combo = Control<QComboBox>("LanguageComboBox");
    auto* save = Control<QPushButton>("SwInfoSaveButton");
    // The combo must hold at least the default language and Italian.
    QVERIFY(combo->count() >= 2);
    QCOMPARE(combo->currentData().toString(), QString("en-EN"));
    const int italian = combo->findData("it-IT");
    QVERIFY(italian >= 0);
    // setCurrentIndex does not emit activated, so the signal is emitted by hand, as a user's
    // choice would emit it.
    combo->setCurrentIndex(italian);
    emit combo->activated(italian);
    QVERIFY(save->isEnabled());
    save->click();
    // Saving applies the language at once: the page, its update state text and the menu page all
    // show Italian.
    QCOMPARE(UiTexts.LanguageId, std::string("it-IT"));
    QCOMPARE(save->text(), QString("Salva"));
    QCOMPARE(Control<QLabel>("HeaderTitleLabel")->text(), QString("Configurazione software"));
    QCOMPARE(Control<QLabel>("LanguageLabel")->text(), QString("Lingua :"));
    QCOMPARE(StateText(), QString("Verifica in corso..."));
    QCOMPARE(m->MenuPage()->Button("SearchButton")->text(), QString("Cerca dispositivi"));
    // Save is disabled again until the next choice.
    QVERIFY(!save->isEnabled());
    // The preference lands in the user's config file, under the section with the empty name.
    TIniFile prefs;
    QVERIFY(prefs.Load((Home / "config/Vek/VekCfg.conf").string()));
    QCOMPARE(QString::fromStdString(prefs.Get("", "LanguageId").value_or("")), QString("it-IT"));

    // The language already active: texts stay, the preference is saved again.
    emit combo->activated(italian);
    save->click();
    QCOMPARE(save->text(), QString("Salva"));
    QVERIFY(!save->isEnabled());
  }

  void installAsksThenStartsTheInstaller() {
    TMainForm* m = Start({"-nosplash"});
    PutInstaller("");
    Rescan();
    m->ShowSettings();
    SoftwareUpdater.State = 4;  // the check the page asked for is not run here
    QTRY_VERIFY(Shown("SwUpdateInstallButton"));
    // The installer made by MakeVersionedProgram writes the arguments it was started with into the
    // file named by this variable.
    const fs::path record = Home / "installer-ran.txt";
    qputenv("VEK_INSTALLER_RECORD", record.string().c_str());

    QString question;
    // Answering No leaves the window open and starts nothing.
    AnswerNextBox(&question, "ButtonNo");
    Control<QPushButton>("SwUpdateInstallButton")->click();
    QCOMPARE(question, QString("Program will be closed and Vek configurator 9.00.00 will be installed. "
                               "Would you like to continue?"));
    QVERIFY(m->isVisible());

    AnswerNextBox(&question, "ButtonYes");
    Control<QPushButton>("SwUpdateInstallButton")->click();
    // The installer is a separate process, so its record may take a while: up to 20 s.
    QTRY_VERIFY_WITH_TIMEOUT(fs::exists(record), 20000);
    std::ifstream in(record);
    // The installer is started with exactly "/upgrade /run".
    QCOMPARE(QString::fromStdString(std::string(std::istreambuf_iterator<char>(in), {})), QString("/upgrade /run"));
    QVERIFY(!m->isVisible());  // the installer takes over
  }

  // The start timer starts the update thread: the software updater unless -noswupdate, the package updater unless
  // -noexupdate; each run leaves its log.
  void updateThreadRunsTheUpdatersTheSwitchesAllow_data() {
    // Each row gives the start switches and which of the two logs the pass must leave.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("software");
    QTest::addColumn<bool>("packages");
    QTest::newRow("both") << QStringList{"-nosplash"} << true << true;
    QTest::newRow("noexupdate") << QStringList{"-nosplash", "-noexupdate"} << true << false;
    QTest::newRow("noswupdate") << QStringList{"-nosplash", "-noswupdate"} << false << true;
  }
  void updateThreadRunsTheUpdatersTheSwitchesAllow() {
    QFETCH(QStringList, args);
    QFETCH(bool, software);
    QFETCH(bool, packages);
    WriteFileText(Home / "etc/Vek/VekCfg.conf", "UpdateServiceUrl=https://127.0.0.1:1/\n");  // refused at once
    // Set after init, so only this case starts the updater thread.
    TMainForm::StartsUpdaterThread = true;
    Start(args);
    QVERIFY(AppUpdaterThread.Started());
    // Each updater writes its log under the program's data folder, in a subfolder of its own.
    const fs::path data = fs::path(Config.AppDataDir);
    const fs::path softwareLog = data / "swupdate/swupdlog.txt", packageLog = data / "exupdate/exupdlog.txt";
    // The package updater runs after the software updater in the same pass.
    QTRY_VERIFY_WITH_TIMEOUT(fs::exists(packages ? packageLog : softwareLog), 30000);
    AppUpdaterThread.Terminate();  // the pass under way ends first
    // After Terminate neither file is still being written, so their presence is final.
    QCOMPARE(fs::exists(softwareLog), software);
    QCOMPARE(fs::exists(packageLog), packages);
    if (software) {
      QVERIFY(ReadFileText(softwareLog).find("Software update thread execution") != std::string::npos);
      QCOMPARE(SoftwareUpdater.CheckResult.load(), 2);  // the service refused
    }
    if (packages) QVERIFY(ReadFileText(packageLog).find("Extra component update thread execution") != std::string::npos);
  }

  // A notice is taken only when the handler is told it came from another copy of this program,
  // even when both client ids match.
  void ownSoftwareNoticeIsNotTakenAgain() {
    Start({"-nosplash"});
    TUpdateNotice n;
    // Sender and target are this program's own client id.
    n.TargetClientId = n.SenderClientId = Config.ClientId;
    n.State = 4;
    SoftwareUpdater.Request = 0;
    TUpdateStatus::HandleNotice(kNoticeSoftware, n, false);  // this program's own run
    QCOMPARE(SoftwareUpdater.Request.load(), 0);
    TUpdateStatus::HandleNotice(kNoticeSoftware, n, true);  // another copy of this program
    // Taking the notice asks for a rescan, Request 3, with no flags to notify and State 3.
    QCOMPARE(SoftwareUpdater.Request.load(), 3);
    QCOMPARE(SoftwareUpdater.NotifyFlags.load(), 0);
    QCOMPARE(SoftwareUpdater.State.load(), 3);
  }

  // Installed from the package: a newer version is told about, never downloaded.
  void packageManagedInstallationOnlyTellsAboutTheNewVersion() {
    // A service folder of its own: the service keeps its request log there.
    TUpdateServiceProcess service((Home / "svc-package").string());
    // A port above zero means the service process started and is listening.
    QVERIFY(service.Port > 0);
    // The configuration points the program at the service and at the service's CA file.
    WriteFileText(Home / "etc/Vek/VekCfg.conf",
                  "UpdateServiceUrl=" + service.Url() + "\nUpdateCaFile=" + service.CaFile() + "\n");
    const fs::path offered = Home / "svc-package/vekcfg-900.run";
    MakeVersionedProgram(offered, "9.0.0.0", 12, "vek;vekcfg");
    // The bytes are read back so the offered hash and size match the installer exactly.
    const std::string bytes = ReadFileText(offered);
    // A check answers with version 9.0.0, revision 12, file name, MD5 and size. A download request
    // is served the installer file.
    service.SetAnswers({{"POST /update/check",
                         {{"json",
                           {{"availableVersion", "9.0.0"},
                            {"revision", 12},
                            {"filename", "vekcfg-900.run"},
                            {"hash", Md5Hex(bytes)},
                            {"filesize", bytes.size()}}}}},
                        {"GET /update/download", {{"file", offered.string()}}}});
    // Package updates are switched off and the updater thread stays off, so the one check below
    // runs by hand.
    TMainForm* m = Start({"-nosplash", "-noexupdate"});
    // The package lists name the program: it came from the package.
    WriteFileText(Home / "dpkg/vekcfg.list", kProgram + "\n");
    SoftwareUpdater.DpkgInfoDir = (Home / "dpkg").string();
    m->ShowSettings();
    // Runs the check the page asked for, synchronously on this thread.
    SoftwareUpdater.Run();  // the check the page asked for
    // State 5 offers the version without downloading it: no install button and no notes.
    QCOMPARE(SoftwareUpdater.State.load(), 5);
    QTRY_COMPARE(StateText(), QString("Version 9.00.00 is available: the system's package manager installs it"));
    QVERIFY(!Shown("SwUpdateInstallButton"));
    QVERIFY(!Shown("SwUpdateNotesLabel"));
    // The service's request log shows no download request.
    for (const auto& r : service.Requests()) QVERIFY(r["path"] != "/update/download");
    QVERIFY(!fs::exists(Repository() / "vekcfg-900.run"));
    SoftwareUpdater.DpkgInfoDir = kDpkgInfoDir;
  }

  // Two running programs against the reference service: the other program finds and downloads the newer
  // installer, its notice makes this one scan the shared repository, and this one installs it on request.
  void updateFoundByAnotherProgramIsInstalledHere() {
    // The service keeps its files and its request log in this folder.
    TUpdateServiceProcess service((Home / "svc").string());
    QVERIFY(service.Port > 0);
    WriteFileText(Home / "etc/Vek/VekCfg.conf",
                  "UpdateServiceUrl=" + service.Url() + "\nUpdateCaFile=" + service.CaFile() + "\n");
    // The first check answers 204, so this program's own first check finds nothing newer.
    service.SetAnswers({{"POST /update/check", {{"status", 204}}}});
    // This program runs its updater thread so that it can take the other program's notice.
    TMainForm::StartsUpdaterThread = true;
    TMainForm* m = Start({"-nosplash", "-noexupdate"});
    // State 2 after the thread's first pass, allowed up to 30 s.
    QTRY_COMPARE_WITH_TIMEOUT(SoftwareUpdater.State.load(), 2, 30000);  // its own first check: nothing newer
    auto* menuButton = m->MenuPage()->findChild<QPushButton*>("AppUpdateButton");
    QVERIFY(menuButton->isHidden());

    const fs::path offered = Home / "svc/vekcfg-900.run";
    MakeVersionedProgram(offered, "9.0.0.0", 12, "vek;vekcfg");
    const std::string bytes = ReadFileText(offered);
    // From now on a check offers the installer together with release notes.
    service.SetAnswers({{"POST /update/check",
                         {{"json",
                           {{"availableVersion", "9.0.0"},
                            {"revision", 12},
                            {"filename", "vekcfg-900.run"},
                            {"hash", Md5Hex(bytes)},
                            {"filesize", bytes.size()},
                            {"releaseNotes", "<p>Tariffs</p>"}}}}},
                        {"GET /update/download", {{"file", offered.string()}}}});
    // A second copy of the program, started as its own process with the same configuration and
    // home, so it shares the repository.
    QProcess other;
    other.setProgram(QString::fromStdString(kProgram));
    other.setArguments({"-nosplash", "-noexupdate", "-noexitquestion"});
    other.start();
    QVERIFY(other.waitForStarted());
    // The menu button shows once this program has taken the other's notice and scanned the
    // repository. Allows up to 60 s.
    QTRY_VERIFY_WITH_TIMEOUT(!menuButton->isHidden(), 60000);
    // The other program is killed and reaped before the checks.
    other.kill();
    other.waitForFinished();
    QCOMPARE(SoftwareUpdater.State.load(), 4);
    size_t checks = 0;
    for (const auto& r : service.Requests()) checks += r["path"] == "/update/check";
    // Two checks: this program's first, and the other program's.
    QCOMPARE(checks, size_t(2));  // the other program's check: this one only scanned
    // The file in the shared repository is byte for byte the offered installer.
    QCOMPARE(ReadFileText(Repository() / "vekcfg-900.run"), bytes);

    m->MenuPage()->findChild<QPushButton*>("AppUpdateButton")->click();
    QCOMPARE(m->CurrentPage(), Page());
    QTRY_COMPARE_WITH_TIMEOUT(StateText(), QString("Version 9.00.00 is ready to be installed"), 30000);
    // The notes label is shown because the service's answer carried release notes.
    QVERIFY(Shown("SwUpdateNotesLabel"));
    const fs::path record = Home / "installer-ran.txt";
    qputenv("VEK_INSTALLER_RECORD", record.string().c_str());
    QString question;
    AnswerNextBox(&question, "ButtonYes");
    Control<QPushButton>("SwUpdateInstallButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(fs::exists(record), 20000);
    // The installer found through the other program is started with the same arguments as one
    // found by this program.
    QCOMPARE(QString::fromStdString(ReadFileText(record)), QString("/upgrade /run"));
  }
};

// QTEST_MAIN builds the QApplication and runs the private slots in order. The moc include is
// needed because Q_OBJECT classes live in this .cpp file.
QTEST_MAIN(SettingsPageTest)
#include "SettingsPageTest.moc"
