// SPDX-License-Identifier: GPL-3.0-or-later
// The main window as a user meets it: start, menu, pages, message boxes, import, export and closing.
#include <QApplication>
#include <QChartView>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "app/config/ConfigurationForm.h"
#include "app/config/ConfigurationPanel.h"
#include "app/shell/AppEvents.h"
#include "app/shell/BusTask.h"
#include "app/shell/FormattedHintWindow.h"
#include "app/shell/Globals.h"
#include "app/shell/MenuForm.h"
#include "app/shell/MessageDialog.h"
#include "app/shell/Page.h"
#include "app/shell/TextFormat.h"
#include "app/view/ViewForm.h"
#include "app/view/ViewPanel.h"
#include "app/window/MainForm.h"
#include "core/base/IniFile.h"
#include "core/base/UpdateNotice.h"
#include "core/base/UserDirs.h"
#include "core/devices/CreateDevice.h"
#include "tests/ZipFixture.h"
#include "tests/app/GuiTestHome.h"
#include "tests/app/GuiTestProgram.h"

namespace fs = std::filesystem;

namespace {

// The program file each main window is built with, unless a case passes another.
const std::string kProgram = std::string(VEK_BIN_DIR) + "/VekCfg";

// Creates missing parent folders and replaces any existing file. The temporary stream flushes and
// closes at the end of the statement.
void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Reads the whole file as bytes. A file that cannot be opened yields an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Answers the next modal box: calls `handle` with it once it is open.
void OnNextModal(std::function<void(QWidget*)> handle) {
  // The timer has no parent and polls every 10 ms until some modal widget is active. It then hands
  // that widget to the handler once and deletes itself. It must be armed before the call that
  // opens the box, since that call only returns after the box is closed.
  auto* timer = new QTimer();
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, handle] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      handle(w);
    }
  });
  timer->start();
}

// Records the text of the next message box and presses one of its buttons.
void AnswerNextBox(QString* text, const char* button) {
  // Covers both kinds of box: the program's own dialog, with its MessageLabel and named buttons,
  // and a Qt QMessageBox. The QMessageBox is read with text() and accepted when no button of that
  // name is found.
  OnNextModal([text, button](QWidget* w) {
    if (auto* label = w->findChild<QLabel*>("MessageLabel"))
      *text = label->text();
    else if (auto* box = qobject_cast<QMessageBox*>(w))
      *text = box->text();
    if (auto* b = w->findChild<QPushButton*>(button))
      b->click();
    else if (auto* box = qobject_cast<QMessageBox*>(w))
      box->accept();
  });
}

// A project with one device, model 0x7000 at Modbus address 5 and named Meter, on a Modbus RTU
// channel over a serial port.
const char* kProject =
    "<?xml version=\"1.0\"?><devices><communication_channel><protocol>modbus-rtu</protocol>"
    "<com_port>/dev/ttyUSB0</com_port></communication_channel>"
    "<item><model>0x7000</model><modbus_addr>5</modbus_addr><name>Meter</name></item></devices>";

// A page as the pages to come are made: it counts what the main window asks of it.
class TProbePage : public TPage {
public:
  // The buttons already exist here, because default member initializers run before the constructor
  // body. They are named so the header wiring and lookups find them. The update button starts
  // hidden, and the one ApplyTexts call made here is the only one counted until texts change.
  explicit TProbePage(TMainForm* parent) : TPage(*parent, parent) {
    Home->setObjectName("HomeButton");
    Update->setObjectName("AppUpdateButton");
    Update->hide();
    BindHeader(Home, Update);
    ApplyTexts();
  }
  void ApplyTexts() override { ++Applied; }
  void Enter() override { ++Entered; }
  bool CanLeave() override {
    ++Asked;
    return Leave;
  }
  // Both buttons are children of the page, so the page deletes them.
  QPushButton* Home = new QPushButton(this);
  QPushButton* Update = new QPushButton(this);
  int Applied = 0, Entered = 0, Asked = 0;
  bool Leave = true;
};

}  // namespace

// Each case builds a main window through Start and drives it as a user would: clicks, modal boxes
// answered by polling timers, and a file-dialog hook in place of chosen files.
class ShellTest : public QObject {
  Q_OBJECT

  fs::path Home;
  std::unique_ptr<TMainForm> Main;

  // Starts a main window as the program does and waits until its start timer has run.
  TMainForm* Start(const QStringList& args, const std::string& program = kProgram) {
    Main.reset();
    ResetGlobals();
    Main = std::make_unique<TMainForm>(program, args);
    QSignalSpy started(Main.get(), &TMainForm::StartFinished);
    Main->show();
    if (started.isEmpty()) started.wait(5000);
    // The start timer fires 100 ms after the menu page; a busy machine may take longer.
    QDeadlineTimer deadline(5000);
    while (Main->StartTimerPending() && !deadline.hasExpired()) QTest::qWait(10);
    // Returns the window even when its start failed; those cases read ExitCode instead.
    return Main.get();
  }

  // The user's preferences file under the test home; init removes its folder before each case.
  fs::path SettingsFile() const { return Home / "config" / "Vek" / "VekCfg.conf"; }

  QString ChooseNext;
  // The hook answers every file dialog with ChooseNext, which it reads at call time. A later
  // UseFile therefore changes the answer without a new hook. The hook sits on the current window,
  // so it must follow Start.
  void UseFile(const fs::path& p) {
    ChooseNext = QString::fromStdString(p.string());
    Main->FileDialogHook = [this](bool, const QString&, const QString&, const QString&) { return ChooseNext; };
  }

private slots:
  void initTestCase() {
    Home = MakeGuiTestHome("vek-gui");
    // Set once for the whole set, since every case here sets the updaters' states itself.
    TMainForm::StartsUpdaterThread = false;  // the tests set the updaters' states themselves
  }
  void cleanupTestCase() {
    Main.reset();
    fs::remove_all(Home);
  }
  // Each case starts without saved preferences, so language and folders come from defaults or from
  // the case.
  void init() { fs::remove_all(Home / "config"); }
  // NoExitQuestion lets close() end without a question box that nothing would answer.
  void cleanup() {
    if (Main) {
      CmdLineSwitches.NoExitQuestion = true;
      Main->close();
      Main.reset();
    }
  }

  // The watchdog of the bus tests: a wait on the window's thread is caught, work the thread does is not, whatever
  // the load.
  void watchdogCatchesAWaitAndNotWork() {
    if (!QFile::exists("/proc/thread-self/schedstat")) QSKIP("the kernel does not tell a thread's times");
    const TUiWatchdog waiting;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    QVERIFY2(!waiting.Live(), qPrintable(QString("blocked %1 ms").arg(waiting.LongestGapMs())));
    const TUiWatchdog working;
    QElapsedTimer busy;
    busy.start();
    for (volatile unsigned spin = 0; busy.elapsed() < 300;) spin = spin + 1;
    QVERIFY2(working.Live(), qPrintable(QString("blocked %1 ms").arg(working.LongestGapMs())));
  }

  // A bus task runs off the user-interface thread: the window answers its timer meanwhile, the result comes back,
  // a failure is thrown again, and Stop reaches the work, which ends at its next safe point.
  void busTaskKeepsTheWindowLiveAndReturnsItsResult() {
    // RunBusTask returns the work's value and runs the work off this thread. The watchdog checks
    // the event loop kept turning during the 600 ms, at least 5 times.
    TMainForm* m = Start({"-nosplash"});
    const Qt::HANDLE ui = QThread::currentThreadId();
    bool offTheUiThread = false;
    TUiWatchdog live;
    const int result = RunBusTask(
        m,
        [&] {
          offTheUiThread = QThread::currentThreadId() != ui;
          std::this_thread::sleep_for(std::chrono::milliseconds(600));  // a slow answer on the line
          return 42;
        },
        "Reading...");
    QCOMPARE(result, 42);
    QVERIFY(offTheUiThread);
    QVERIFY2(live.Live(), qPrintable(QString("the window waited %1 ms").arg(live.LongestGapMs())));
    QVERIFY(live.TurnCount() >= 5);

    // An exception thrown by the work comes back out of RunBusTask; in quiet mode no dialog text
    // is given.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, RunBusTask(
                                                     m, [] { throw std::runtime_error("gone"); }, QString(), bmQuiet));

    // Stop: the dialog stays until the work has seen the flag and ended.
    bool stopped = false;
    // After 100 ms the progress dialog must be the active modal widget. Its only push button,
    // Stop, is clicked.
    QTimer::singleShot(100, m, [] {
      auto* progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
      QVERIFY(progress);
      QCOMPARE(progress->objectName(), QString("BusTaskProgress"));
      progress->findChild<QPushButton*>()->click();
    });
    // The work polls the stop flag every 5 ms. RunBusTask returns only after the work has seen the
    // flag and ended, and the dialog is gone by then.
    RunBusTask(
        m,
        [&](const std::atomic<bool>& stop) {
          while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          stopped = true;
        },
        "Waiting...", bmProgressStop);
    QVERIFY(stopped);
    QVERIFY(!QApplication::activeModalWidget());
  }

  // The progress dialog with Stop, in both languages (set VEK_SCREENSHOT_DIR to keep the pictures).
  void busTaskProgressTexts() {
    TMainForm* m = Start({"-nosplash"});
    const QString dir = qEnvironmentVariable("VEK_SCREENSHOT_DIR");
    for (const char* language : {"en-EN", "it-IT"}) {
      // SetLanguage is expected to return false for each listed language.
      QVERIFY(!UiTexts.SetLanguage(language, true));
      QString button;
      QTimer::singleShot(100, m, [&] {
        auto* progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        QVERIFY(progress);
        button = progress->findChild<QPushButton*>()->text();
        // Screenshots are saved only when the environment names a folder for them.
        if (!dir.isEmpty()) {
          m->grab().save(QString("%1/bus-task-window-%2.png").arg(dir, language));
          progress->grab().save(QString("%1/bus-task-progress-%2.png").arg(dir, language));
        }
        progress->findChild<QPushButton*>()->click();
      });
      RunBusTask(
          m,
          [](const std::atomic<bool>& stop) {
            while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          },
          Text("Configuration", "ReadingConfiguration", "Reading the configuration of the devices..."), bmProgressStop);
      // The Stop button follows the language: "Stop" in English, "Interrompi" in Italian.
      QCOMPARE(button, QString(std::string(language) == "en-EN" ? "Stop" : "Interrompi"));
    }
    // Back to English for the cases that follow.
    QVERIFY(!UiTexts.SetLanguage("en-EN", true));
  }

  void startShowsMenuWithProductTexts() {
    TMainForm* m = Start({"-nosplash"});
    QVERIFY(m->StartError().isEmpty());
    QCOMPARE(m->CurrentPage(), static_cast<QWidget*>(m->MenuPage()));
    QCOMPARE(m->windowTitle(), QString("Vek - Vek configurator"));
    // The window opens at 890 by 640 pixels.
    QCOMPARE(m->size(), QSize(890, 640));
    QCOMPARE(Config.ClientName, std::string("Vek configurator"));
    QVERIFY(Models.Find(0x7000) != nullptr);
    QCOMPARE(m->MenuPage()->Button("SearchButton")->text(), QString("Search devices"));
    QCOMPARE(m->MenuPage()->Button("ImportButton")->text(), QString("Import configuration"));
    // The start creates the software update folder under the data folder named after the product.
    QVERIFY(fs::is_directory(Home / "data" / "Vek Vek configurator" / "swupdate"));
    QCOMPARE(Config.ProductVersionText, std::string("1.00.00"));  // from the program file's version section
    QCOMPARE(m->ExitCode(), 0);
  }

  void languageChangeReappliesEveryForm() {
    TMainForm* m = Start({"-nosplash"});
    // The language switch below applies to the menu and to pages built on request alike.
    QCOMPARE(UiTexts.LanguageId, std::string("en-EN"));  // en_US falls back to the first language
    QVERIFY(!UiTexts.SetLanguage("it-IT", true));
    QCOMPARE(m->MenuPage()->Button("ViewButton")->text(), QString("Visualizza"));
    // The home button reads "Home" in both languages, so its text is the same after the switch.
    auto* home = m->Page("SearchListForm")->findChild<QPushButton*>("HomeButton");
    QCOMPARE(home->text(), QString("Home"));
    QVERIFY(!UiTexts.SetLanguage("en-EN", true));
    QCOMPARE(m->MenuPage()->Button("ViewButton")->text(), QString("View"));
  }

  // The start builds the menu alone: no other page, no dialog, no chart. A page made after a language change and
  // an update notice shows both as the pages made before them do.
  void startBuildsOnlyTheMenu() {
    TMainForm* m = Start({"-nosplash"});
    // The menu page is the only page after start.
    QCOMPARE(m->findChildren<TPage*>(), QList<TPage*>{m->MenuPage()});
    QVERIFY(m->findChildren<QDialog*>().isEmpty());
    QVERIFY(m->findChildren<QChartView*>().isEmpty());

    // Package state 2 shows the menu's update button, at most 5 s later.
    PackageUpdater.Enabled = true;
    PackageUpdater.State = 2;  // a package update is available
    auto* menuUpdate = m->MenuPage()->findChild<QPushButton*>("AppUpdateButton");
    QTRY_VERIFY_WITH_TIMEOUT(menuUpdate->isVisibleTo(m->MenuPage()), 5000);
    QVERIFY(!UiTexts.SetLanguage("it-IT", true));
    // A language change builds no page.
    QVERIFY(m->findChildren<TPage*>().size() == 1);

    // The view page is built now, after both changes, and shows both: the Italian title and the
    // update button.
    m->ShowPage(pkView);
    TPage* view = m->CurrentPage();
    QCOMPARE(view->objectName(), QString("ViewForm"));
    QCOMPARE(view->findChild<QLabel*>("HeaderTitleLabel")->text(), QString("Dispositivi"));
    QVERIFY(view->findChild<QPushButton*>("AppUpdateButton")->isVisibleTo(view));
    // No device shown yet: no panel and no chart. A panel made now shows the present language too.
    QVERIFY(view->findChildren<TViewPanel*>().isEmpty());
    QVERIFY(view->findChildren<QChartView*>().isEmpty());
    // PanelOf builds the panel on first request, together with its charts.
    TViewPanel* legacyView = qobject_cast<TViewForm*>(view)->PanelOf("Legacy");
    QVERIFY(legacyView);
    QVERIFY(!legacyView->findChildren<QChartView*>().isEmpty());  // the charts come with the panel that draws them
    // Reads the label of the energy tab inside the panel, found through the tab's object name.
    auto energyTab = [legacyView] {
      auto* tabs = legacyView->findChild<QTabWidget*>("TabControl");
      return tabs->tabText(tabs->indexOf(legacyView->findChild<QWidget*>("EnergyTabItem")));
    };
    QCOMPARE(energyTab(), QString("Energia"));
    auto* config = qobject_cast<TConfigurationForm*>(m->Page("ConfigurationForm"));
    QVERIFY(config->findChildren<TConfigurationPanel*>().isEmpty());
    TConfigurationPanel* modern = config->PanelOf("Modern");
    QVERIFY(modern);
    // A second request returns the same panel, and only one panel exists.
    QCOMPARE(config->PanelOf("Modern"), modern);  // made once
    QCOMPARE(config->findChildren<TConfigurationPanel*>().size(), 1);
    QCOMPARE(modern->findChild<QLabel*>("NameLabel")->text(), QString("Nome :"));

    // Switching back reaches every page and panel, including those built after the earlier switch.
    QVERIFY(!UiTexts.SetLanguage("en-EN", true));
    QCOMPARE(view->findChild<QLabel*>("HeaderTitleLabel")->text(), QString("Devices"));
    QCOMPARE(energyTab(), QString("Energy"));
    QCOMPARE(modern->findChild<QLabel*>("NameLabel")->text(), QString("Name :"));
  }

  // A value matching a menu button opens that button's page, whatever its case and even when the
  // button is disabled. A value matching no button, such as the menu title, leaves the menu shown.
  void startSwitchPressesMenuButton_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("page");
    QTest::newRow("SEARCH") << "SEARCH"
                            << "SearchListForm";
    QTest::newRow("softwarecfg") << "softwarecfg"
                                 << "SettingsForm";
    QTest::newRow("view (disabled button)") << "view"
                                            << "ViewForm";
    QTest::newRow("settings names no button") << "settings"
                                              << "MenuForm";
    QTest::newRow("menu title is no button") << "title"
                                             << "MenuForm";
  }
  void startSwitchPressesMenuButton() {
    QFETCH(QString, value);
    QFETCH(QString, page);
    TMainForm* m = Start({"-nosplash", "-start", value});
    QCOMPARE(m->CurrentPage()->objectName(), page);
  }

  void pagesReturnHome() {
    // The switch also takes its value after a colon.
    TMainForm* m = Start({"-nosplash", "-start:search"});
    QCOMPARE(m->CurrentPage()->objectName(), QString("SearchListForm"));
    m->CurrentPage()->findChild<QPushButton*>("HomeButton")->click();
    QCOMPARE(m->CurrentPage(), static_cast<QWidget*>(m->MenuPage()));
    // Going home hides the page that was shown.
    QVERIFY(m->Page("SearchListForm")->isHidden());
  }

  // AddPage keeps the new page hidden and does not apply texts again. Showing the current page
  // again neither enters it nor asks it to leave.
  void pageContract() {
    TMainForm* m = Start({"-nosplash"});
    auto* page = new TProbePage(m);
    m->AddPage(page);
    QVERIFY(page->isHidden());
    QCOMPARE(page->Applied, 1);
    m->ShowPage(page);
    QCOMPARE(m->CurrentPage(), page);
    QCOMPARE(page->Entered, 1);
    m->ShowPage(page);  // already shown: nothing asked, nothing prepared
    QCOMPARE(page->Entered, 1);
    QCOMPARE(page->Asked, 0);

    // A page that answers no to leaving stays.
    page->Leave = false;
    page->Home->click();
    QCOMPARE(page->Asked, 1);
    QCOMPARE(m->CurrentPage(), page);

    // Texts and the update button follow the messages sent to every form.
    SendToAllForms(WM_UITEXTS_CHANGED);
    QCOMPARE(page->Applied, 2);
    // Status (1, 1) shows the update button, (2, 0) leaves it as it is, and (1, 0) hides it.
    SendToAllForms(WM_UPDATE_STATUS, 1, 1);
    QVERIFY(!page->Update->isHidden());
    SendToAllForms(WM_UPDATE_STATUS, 2, 0);  // the package updater's state: not about the button
    QVERIFY(!page->Update->isHidden());
    SendToAllForms(WM_UPDATE_STATUS, 1, 0);
    QVERIFY(page->Update->isHidden());

    // The header: update leads to the settings page, home to the menu.
    page->Leave = true;
    // The update button opens the settings page once the page agrees to leave. Showing the probe
    // again enters it a second time.
    page->Update->click();
    QCOMPARE(m->CurrentPage()->objectName(), QString("SettingsForm"));
    m->ShowPage(page);
    page->Home->click();
    QCOMPARE(m->CurrentPage(), static_cast<QWidget*>(m->MenuPage()));
    QCOMPARE(page->Entered, 2);
  }

  void menuUpdateButtonOpensSettings() {
    TMainForm* m = Start({"-nosplash"});
    auto* button = m->MenuPage()->findChild<QPushButton*>("AppUpdateButton");
    // The same status message shows the menu's own update button.
    SendToAllForms(WM_UPDATE_STATUS, 1, 1);
    QVERIFY(!button->isHidden());
    button->click();
    QCOMPARE(m->CurrentPage()->objectName(), QString("SettingsForm"));
  }

  void menuButtonsFollowDeviceCount() {
    TMainForm* m = Start({"-nosplash"});
    TMenuForm* menu = m->MenuPage();
    // Buttons that need devices stay disabled while the project is empty; search is always
    // available.
    for (const char* b : {"CfgOnlineEditButton", "ExportButton", "ViewButton"}) QVERIFY(!menu->Button(b)->isEnabled());
    QVERIFY(menu->Button("SearchButton")->isEnabled());
    WriteFile(Home / "p.xml", kProject);
    UseFile(Home / "p.xml");
    // The hook supplies the file, so the import runs without a dialog.
    menu->Button("ImportButton")->click();
    QCOMPARE(Devices.Count(), 1);
    for (const char* b : {"CfgOnlineEditButton", "ExportButton", "ViewButton"}) QVERIFY(menu->Button(b)->isEnabled());
    // A successful import makes the file's folder the data folder and the file the project file.
    QCOMPARE(Preferences.DataDir, Home.string());
    QCOMPARE(Data.ProjectFileName, (Home / "p.xml").string());
  }

  void importOfBadFileShowsLocalizedError() {
    // The preference is written before start so the window starts in Italian.
    WriteFile(SettingsFile(), "LanguageId=it-IT\n");
    TMainForm* m = Start({"-nosplash"});
    QCOMPARE(UiTexts.LanguageId, std::string("it-IT"));
    QCOMPARE(m->MenuPage()->Button("SearchButton")->text(), QString("Cerca dispositivi"));
    WriteFile(Home / "bad.xml", "<project><item/></project>");
    UseFile(Home / "bad.xml");
    QString text;
    AnswerNextBox(&text, "ButtonOk");
    m->MenuPage()->Button("ImportButton")->click();
    // The box shows the localized heading and then the parser's reason on a new line.
    QCOMPARE(text, QString("Si è verificato un errore durante l'importazione del file XML.\n<devices> node not found"));
    QCOMPARE(Devices.Count(), 0);
    QCOMPARE(Data.ProjectFileName, (Home / "bad.xml").string());  // names the file that failed
    // The menu is disabled while the box is open and enabled again after it closes.
    QVERIFY(m->MenuPage()->isEnabled());                          // restored after the box closed
  }

  void exportWritesProject() {
    WriteFile(Home / "in.xml", kProject);
    // -xml loads the project during start.
    TMainForm* m = Start({"-nosplash", "-xml", QString::fromStdString((Home / "in.xml").string())});
    QVERIFY(m->StartError().isEmpty());
    QCOMPARE(Devices.Count(), 1);
    UseFile(Home / "out");
    QVERIFY(m->ExportProject());
    // A chosen name without a suffix gets .xml added. A name with a suffix of its own, such as
    // other.project, keeps it.
    QCOMPARE(Data.ProjectFileName, (Home / "out.xml").string());
    std::string saved = ReadFile(Home / "out.xml");
    QVERIFY(saved.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0) == 0);
    QVERIFY(saved.find("<name>Meter</name>") != std::string::npos);
    UseFile(Home / "other.project");
    QVERIFY(m->ExportProject());
    QVERIFY(fs::exists(Home / "other.project"));
    // A failing export names the error and leaves the previous file as it was.
    fs::create_directories(Home / "dir.xml");
    QString text;
    AnswerNextBox(&text, "ButtonOk");
    UseFile(Home / "dir.xml");
    QVERIFY(m->ExportProject());
    QVERIFY(text.startsWith("An error occured exporting XML file.\n"));
    QVERIFY(fs::is_directory(Home / "dir.xml"));
    // Nor does a failed export move the project's file or the dialogs' folder to where it failed.
    QCOMPARE(Data.ProjectFileName, (Home / "other.project").string());
    AnswerNextBox(&text, "ButtonOk");
    // A folder that does not exist fails the same way and leaves the data folder as it was.
    UseFile(Home / "gone" / "site.xml");
    QVERIFY(m->ExportProject());
    QVERIFY(text.startsWith("An error occured exporting XML file.\n"));
    QCOMPARE(Data.ProjectFileName, (Home / "other.project").string());
    QCOMPARE(Preferences.DataDir, Home.string());
  }

  // Dialogs of the toolkit (no test hook): the folder they open in, the default suffix, the overwrite question.
  void exportDialogAsksBeforeReplacingWithTheSuffixAdded() {
    WriteFile(Home / "in.xml", kProject);
    TMainForm* m = Start({"-nosplash", "-xml", QString::fromStdString((Home / "in.xml").string())});
    Data.ProjectFileName.clear();
    Preferences.DataDir = (Home / "site").string();
    WriteFile(Home / "site" / "site.xml", "the project of yesterday");
    QString suffix, asked;
    OnNextModal([&](QWidget* w) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      QVERIFY(dialog);
      suffix = dialog->defaultSuffix();
      QCOMPARE(dialog->directory().absolutePath(), QString::fromStdString((Home / "site").string()));
      // The overwrite question opens while the dialog is accepting, inside its own loop. This
      // second poller is therefore armed before accept is called.
      OnNextModal([&](QWidget* box) {  // the overwrite question: No
        if (auto* question = qobject_cast<QMessageBox*>(box)) {
          asked = question->text();
          question->button(QMessageBox::No) ? question->button(QMessageBox::No)->click() : question->reject();
        }
      });
      dialog->findChild<QLineEdit*>("fileNameEdit")->setText("site");
      // Called directly so the overwrite question appears while this handler still runs.
      QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
      // After a No the dialog may still be open; rejecting it ends the export with no file chosen.
      if (dialog->isVisible()) dialog->reject();
    });
    QVERIFY(!m->ExportProject());
    QCOMPARE(suffix, QString("xml"));
    QVERIFY2(asked.contains("site.xml"), qPrintable(asked));
    // The file found in the folder is untouched.
    QCOMPARE(ReadFile(Home / "site" / "site.xml"), std::string("the project of yesterday"));
  }

  void importDialogOpensInTheProjectFolder() {
    TMainForm* m = Start({"-nosplash"});
    const fs::path folder = Home / "Documents" / "Vek";
    // The folder is removed first to show that opening the dialog creates it.
    fs::remove_all(folder);
    QString dir, name;
    OnNextModal([&](QWidget* w) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      QVERIFY(dialog);
      dir = dialog->directory().absolutePath();
      name = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
      dialog->reject();
    });
    // A rejected dialog imports nothing.
    QVERIFY(!m->ImportProject());
    QCOMPARE(dir, QString::fromStdString(folder.string()));
    QVERIFY(fs::is_directory(folder));
    QCOMPARE(name, QString());  // never the folder's name as a file name
  }

  void qtDialogsSpeakTheChosenLanguage() {
    Start({"-nosplash"});
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QString("Look in:"));
    QVERIFY(!UiTexts.SetLanguage("it-IT", true));
    // The toolkit's own dialog texts switch with the program's language.
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QString("Cerca in:"));
    QVERIFY(!UiTexts.SetLanguage("en-EN", true));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QString("Look in:"));
  }

  void focusIsOnSoftwareConfigurationAfterStartAndHome() {
    TMainForm* m = Start({"-nosplash"});
    QWidget* button = m->MenuPage()->Button("SoftwareCfgButton");
    // Focus starts on the software configuration button and returns there when going home.
    QCOMPARE(m->focusWidget(), button);
    m->MenuPage()->Button("SearchButton")->click();
    QCOMPARE(m->CurrentPage()->objectName(), QString("SearchListForm"));
    m->CurrentPage()->findChild<QPushButton*>("HomeButton")->click();
    QCOMPARE(m->focusWidget(), button);
  }

  // The firmware packages are read once, at start; closing does not read them again.
  void firmwarePackagesAreReadOnceAtStart() {
    TMainForm* m = Start({"-nosplash"});
    // Before start no firmware package exists for id 0x11.
    QVERIFY(Models.Find(0x7000)->FirmwareFor(0x11) == nullptr);
    const std::string xml =
        "<?xml version=\"1.0\"?><FWZ><FWR_packet>020000</FWR_packet><HW ID=\"0x7000\"><FW ID=\"11\"><FW_VER>020000"
        "</FW_VER><NAME>t.mot</NAME></FW></HW></FWZ>";
    fs::create_directories(Config.FirmwareDir);
    // The package is written after start. The close below must not read it, so the model still has
    // no firmware for that id.
    QVERIFY(MakeZip((fs::path(Config.FirmwareDir) / "tarn.fwz").string(), {{"fwz.xml", xml, ""}, {"t.mot", "x", ""}}));
    QVERIFY(m->close());
    QVERIFY(Models.Find(0x7000)->FirmwareFor(0x11) == nullptr);
    fs::remove_all(Config.FirmwareDir);
  }

  void messageBoxLayout() {
    TMessageDialog box(nullptr, mkError, mbOK, "First word of a message");
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    auto* icon = box.findChild<QLabel*>("Icon");
    // The icon label sits at (30, 10) and is 64 by 64 pixels.
    QCOMPARE(icon->geometry(), QRect(30, 10, 64, 64));
    // The drawn icon fills its 64 x 64 place.
    const QImage drawn = icon->grab().toImage();
    int left = drawn.width(), right = -1;
    // Finds the leftmost and rightmost columns holding any non-transparent pixel; at least 56 of
    // the 64 must be covered.
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x)
        if (qAlpha(drawn.pixel(x, y)) > 0) left = std::min(left, x), right = std::max(right, x);
    QVERIFY2(right - left + 1 >= 56, qPrintable(QString("icon drawn %1 px wide").arg(right - left + 1)));
    // Title and message start right of the icon.
    for (const char* name : {"TitleLabel", "MessageLabel"}) {
      auto* label = box.findChild<QLabel*>(name);
      const QRect text = QRect(label->mapTo(&box, label->contentsRect().topLeft()), label->contentsRect().size());
      // The icon ends at x 94, so 104 leaves 10 px before the text. The text stays 30 px inside
      // the 500 px box.
      QVERIFY2(text.left() >= 104, name);
      QVERIFY2(text.right() <= 500 - 30, name);
    }
    auto* title = box.findChild<QLabel*>("TitleLabel");
    QCOMPARE(title->mapTo(&box, title->contentsRect().topLeft()).y(), 10);
    // The title is 1.4 times the message's size.
    QCOMPARE(title->font().pointSizeF(), box.findChild<QLabel*>("MessageLabel")->font().pointSizeF() * 1.4);
    // QRect::bottom is top plus height minus one. The OK button therefore ends at 119, 30 px above
    // the bottom of a 150 px box.
    QCOMPARE(box.findChild<QPushButton*>("ButtonOk")->geometry().bottom(), 150 - 30 - 1);
  }

  // A long text widens the box up to a reading width, then makes it taller: every line is shown whole, above the
  // buttons. The firmware question about a device left in its boot loader is the longest the program asks.
  void messageBoxGrowsToItsText_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("legacy question") << QString(
        "An error occured upgrading firmware of VelaNx 3P at address 17.\nError: Timeout waiting for the boot "
        "loader\n\nWould you like to try to recover the device firmware?\n\nAnswering \u201CNo\u201D, the device "
        "remains in bootloader state and it cannot be found by search function and its firmware can be restored only "
        "using \u201CRecovery\u201D procedure.");
    QTest::newRow("italian legacy question") << QString(
        "Si è verificato un errore aggiornando il firmware di VelaNx 3P all'indirizzo 17.\nErrore: Timeout\n\n"
        "Tentare il ripristino del firmware del dispositivo?\n\nRispondendo \u201CNo\u201D, il dispositivo rimane "
        "in stato di bootloader, non può essere trovato dalla ricerca e il suo firmware può essere ripristinato solo "
        "con la procedura di \u201CRipristino\u201D.");
    // One unbroken 60-character line and 25 short lines test width and height separately.
    QTest::newRow("one long line") << QString(60, QChar('W'));
    QTest::newRow("many lines") << QString("line\n").repeated(25);
  }
  void messageBoxGrowsToItsText() {
    QFETCH(QString, text);
    TMessageDialog box(nullptr, mkError, mbYes | mbNo, text);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // The box grows from 500 px wide up to 720 px at most, and is never less than 150 px high.
    QVERIFY2(box.width() >= 500 && box.width() <= 720, qPrintable(QString::number(box.width())));
    QVERIFY(box.height() >= 150);
    auto* message = box.findChild<QLabel*>("MessageLabel");
    // The message label is at least as high as its text needs at its width, so no line is cut.
    QVERIFY2(message->height() >= message->heightForWidth(message->width()),
             qPrintable(QString("message %1 px high, needs %2")
                            .arg(message->height())
                            .arg(message->heightForWidth(message->width()))));
    const int messageBottom = message->mapTo(&box, QPoint(0, message->height())).y();
    for (const char* name : {"ButtonYes", "ButtonNo"}) {
      auto* b = box.findChild<QPushButton*>(name);
      QVERIFY(b->isVisible());
      // Each button lies below the message and inside the box.
      QVERIFY2(b->geometry().top() >= messageBottom, name);
      QVERIFY2(box.rect().contains(b->geometry()), name);
    }
  }

  void messageBoxDefaultAndCancelButtons_data() {
    QTest::addColumn<unsigned>("buttons");
    QTest::addColumn<QString>("def");
    QTest::addColumn<QString>("cancel");
    QTest::newRow("yes no") << unsigned(mbYes | mbNo) << "ButtonYes"
                            << "ButtonNo";
    QTest::newRow("ok cancel") << unsigned(mbOK | mbCancel) << "ButtonOk"
                               << "ButtonCancel";
    QTest::newRow("yes no cancel") << unsigned(mbYes | mbNo | mbCancel) << "ButtonYes"
                                   << "ButtonCancel";
    // Abort and ignore give neither a default nor a cancel button. Adding retry makes retry the
    // default, and a single OK is both.
    QTest::newRow("abort ignore") << unsigned(mbAbort | mbIgnore) << ""
                                  << "";
    QTest::newRow("abort retry ignore") << unsigned(mbAbort | mbRetry | mbIgnore) << "ButtonRetry"
                                        << "";
    QTest::newRow("ok") << unsigned(mbOK) << "ButtonOk"
                        << "ButtonOk";
  }
  void messageBoxDefaultAndCancelButtons() {
    QFETCH(unsigned, buttons);
    QFETCH(QString, def);
    QFETCH(QString, cancel);
    TMessageDialog box(nullptr, mkConfirmation, buttons, "text");
    QCOMPARE(box.DefaultButton() ? box.DefaultButton()->objectName() : QString(), def);
    QCOMPARE(box.CancelButton() ? box.CancelButton()->objectName() : QString(), cancel);
  }

  void messageBoxResultsAndOrder() {
    TMainForm* m = Start({"-nosplash"});
    OnNextModal([](QWidget* w) {
      QList<QPushButton*> buttons = w->findChildren<QPushButton*>();
      QCOMPARE(buttons.size(), 3);
      // Escape picks the cancel button: Cancel with three buttons, No for yes and no.
      QTest::keyClick(w, Qt::Key_Escape);
    });
    QCOMPARE(m->AskConfirmation(mbYes | mbNo | mbCancel, "Delete %s?", {"x"}), int(ModalResult::Cancel));
    OnNextModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    QCOMPARE(m->MessageDialog(mkWarning, mbYes | mbNo, "t"), int(ModalResult::No));
    QString text;
    AnswerNextBox(&text, "ButtonYesToAll");
    QCOMPARE(m->MessageDialog(mkInformation, mbYesToAll | mbNoToAll, "%s and 100%%"), int(ModalResult::YesToAll));
    // MessageDialog shows its text unformatted, while ShowError below fills %d and %s and turns %%
    // into %.
    QCOMPARE(text, QString("%s and 100%%"));  // MessageDialog shows its text as it is
    AnswerNextBox(&text, "ButtonOk");
    m->ShowError("Value %d of %s%%", {"7", "a"});
    QCOMPARE(text, QString("Value 7 of a%"));
  }

  void closingUnmodifiedAsksNothingAndSavesPreferences() {
    TMainForm* m = Start({"-nosplash"});
    Preferences.Protocol = 1;
    Preferences.ForceFwUpgrade = true;
    // Closing an unmodified project asks nothing and writes preferences.
    QVERIFY(m->close());
    TIniFile stored;
    QVERIFY(stored.Load(SettingsFile().string()));
    QCOMPARE(stored.Get("Search", "Protocol").value_or(""), std::string("1"));
    // Protocol is written under the Search section, and ForceFwUpgrade is not written at all.
    QVERIFY(!stored.Get("", "ForceFwUpgrade").has_value());
  }

  void closingModifiedProjectAsks() {
    TMainForm* m = Start({"-nosplash"});
    // Adding a device marks the project modified.
    Devices.AddDevice(CreateDevice("", Models.Find(0x7000), 3, 0, 0, 0), true);
    QString text;
    AnswerNextBox(&text, "ButtonCancel");
    // Cancel refuses the close; nothing is exported and no preferences are written.
    QVERIFY(!m->close());
    QCOMPARE(text, QString("Do you want to export project to a file?"));
    QVERIFY(!fs::exists(SettingsFile()));  // nothing written while the window stays open

    AnswerNextBox(&text, "ButtonYes");
    UseFile(Home / "closing");
    // Yes exports through the hook, adding .xml, then closes and writes preferences.
    QVERIFY(m->close());
    QVERIFY(fs::exists(Home / "closing.xml"));
    QVERIFY(fs::exists(SettingsFile()));
    // The closed window is freed before the next start.
    Main.reset();

    WriteFile(Home / "in.xml", kProject);
    m = Start({"-nosplash", "-xml", QString::fromStdString((Home / "in.xml").string())});
    // A project loaded from a file asks whether to save to that file, naming it; No closes without
    // saving.
    Devices.Modified = true;
    AnswerNextBox(&text, "ButtonNo");
    QVERIFY(m->close());
    QCOMPARE(text, QString::fromStdString("Do you want to save project to\n" + (Home / "in.xml").string() + "?"));
  }

  // A logout may end the event loop without closing the window: the window is then destroyed with a page
  // still shown, the view page lending a device panel and polling.
  void endingTheEventLoopOnTheViewPageEndsCleanly() {
    WriteFile(Home / "in.xml", kProject);
    TMainForm* m = Start({"-nosplash", "-xml", QString::fromStdString((Home / "in.xml").string())});
    QCOMPARE(Devices.Count(), 1);
    m->MenuPage()->Button("ViewButton")->click();
    QCOMPARE(m->CurrentPage(), m->Page("ViewForm"));
    QVERIFY(m->Page("ViewForm")->findChild<QWidget*>("MainLayout"));
    // The loop is ended from a timer, so exec returns 0 with the view page still shown.
    QTimer::singleShot(50, [] { QCoreApplication::exit(0); });
    QCOMPARE(QCoreApplication::exec(), 0);
    Main.reset();  // no close event: the destructor alone
    // The destructor alone stops the device polling loop and clears the global main window.
    QVERIFY(!Devices.LoopRunning());
    QVERIFY(!MainForm());
  }

  void noExitQuestionClosesAtOnce() {
    TMainForm* m = Start({"-nosplash", "-noexitquestion"});
    Devices.Modified = true;
    // With -noexitquestion a modified project closes without a box.
    QVERIFY(m->close());
  }

  void unwritablePreferencesStillClose() {
    TMainForm* m = Start({"-nosplash"});
    // A file where the settings folder belongs makes the preferences unwritable. Closing still
    // succeeds.
    WriteFile(Home / "config" / "Vek", "a file where the settings folder belongs");
    QVERIFY(m->close());
    QCOMPARE(ReadFile(Home / "config" / "Vek"), std::string("a file where the settings folder belongs"));
    // Nothing else is created beside that file.
    QCOMPARE(std::distance(fs::directory_iterator(Home / "config"), fs::directory_iterator()), 1);
  }

  void missingResourceLibraryEndsWithExitCode1() {
    const fs::path dir = Home / "bare";
    // The folder holds no resource library, so the start fails and the exit code becomes 1 after
    // the box.
    fs::create_directories(dir);
    QString text;
    AnswerNextBox(&text, "ButtonOk");
    TMainForm* m = Start({"-nosplash"}, (dir / "VekCfg").string());
    QTRY_COMPARE(m->ExitCode(), 1);
    QCOMPARE(text, QString("An error occured reading resource DLL.\nPlease retry or reinstall the software"));
  }

  void corruptResourceLibraryEndsWithExitCode1() {
    const fs::path dir = Home / "corrupt";
    // The literal is split so the hex escape ends after 7f and does not swallow the E that
    // follows. The first 11 bytes of the joined literal are written.
    WriteFile(dir / "VekCfgR.so", std::string("\x7f"
                                              "ELF garbage",
                                              11));
    QString text;
    AnswerNextBox(&text, "ButtonOk");
    TMainForm* m = Start({"-nosplash"}, (dir / "VekCfg").string());
    QTRY_COMPARE(m->ExitCode(), 1);
    QVERIFY(text.startsWith("An error occured reading resource DLL."));
  }

  void languageFolderWithoutListEndsStart() {
    const fs::path dir = Home / "nolist";
    fs::create_directories(dir / "Language");
    // A working resource library is copied, so the start gets as far as reading the language
    // folder.
    fs::copy_file(std::string(VEK_BIN_DIR) + "/VekCfgR.so", dir / "VekCfgR.so");
    WriteFile(dir / "Language" / "menu.xml", "<LST_TRANSLATIONS/>");
    QString text;
    AnswerNextBox(&text, "");
    TMainForm* m = Start({"-nosplash"}, (dir / "VekCfg").string());
    QTRY_COMPARE(m->ExitCode(), 1);
    // The language folder has a menu file but no list, and the message names the common file the
    // start looked for.
    QVERIFY(text.contains("common.xml"));
  }

  void commandLineProjectErrorsAreShownAsTheyAre_data() {
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("message");
    // Percent signs from the file reach the box as they are, and a parser error begins with the
    // file's path. The path itself holds %s.
    QTest::newRow("percent signs in a model")
        << "<devices><item><model>%s%n%d %1 %%</model><modbus_addr>1</modbus_addr></item></devices>"
        << "Undefined device model (%s%n%d %1 %%)";
    QTest::newRow("parser error names the file") << "<devices><item>"
                                                 << "{file}: ";
  }
  void commandLineProjectErrorsAreShownAsTheyAre() {
    QFETCH(QString, content);
    QFETCH(QString, message);
    const fs::path file = Home / "odd%s.xml";
    WriteFile(file, content.toStdString());
    message.replace("{file}", QString::fromStdString(file.string()));
    QString text;
    AnswerNextBox(&text, "ButtonOk");
    TMainForm* m = Start({"-nosplash", "-xml", QString::fromStdString(file.string())});
    QTRY_COMPARE(m->ExitCode(), 1);
    QVERIFY2(text.startsWith(message), qPrintable(text));
  }

  void badProjectOnCommandLineEndsWithItsMessage() {
    WriteFile(Home / "broken.xml", "<devices><item><model>0x7000</model></item></devices>");
    QString text;
    AnswerNextBox(&text, "ButtonOk");
    TMainForm* m = Start({"-nosplash", "-xml", QString::fromStdString((Home / "broken.xml").string())});
    QTRY_COMPARE(m->ExitCode(), 1);
    // An item with no address gives an empty value in the message.
    QCOMPARE(text, QString("Invalid Modbus address ()"));
  }

  void updateStatusPoller() {
    // Poll takes the software and package states and returns only the messages whose value
    // changed.
    TUpdateStatusPoller poller;
    using M = std::vector<std::pair<int, int>>;
    // The first poll reports package state 0. Software state 1 then sends nothing, and software
    // state 4 sends (1, 1).
    QCOMPARE(poller.Poll(0, 0), (M{{2, 0}}));
    QCOMPARE(poller.Poll(1, 0), M{});
    QCOMPARE(poller.Poll(4, 0), (M{{1, 1}}));
    QCOMPARE(poller.Poll(4, 0), M{});
    // Software state 2 after 4 sends no (1, 0), so the button stays shown, while the package
    // change to 1 is sent.
    QCOMPARE(poller.Poll(2, 1), (M{{2, 1}}));  // never (1, 0)
    QCOMPARE(poller.Poll(0, 2), (M{{2, 2}}));
  }

  void updateStatusShowsMenuUpdateButton() {
    TMainForm* m = Start({"-nosplash"});
    auto* button = m->MenuPage()->findChild<QPushButton*>("AppUpdateButton");
    QVERIFY(button->isHidden());
    SoftwareUpdater.State = 4;
    // The menu button shows within 3 s of State 4 and carries its tooltip.
    QTRY_VERIFY_WITH_TIMEOUT(!button->isHidden(), 3000);
    QCOMPARE(button->toolTip(), QString("A software update is available"));
  }

  void noticesFromOtherPrograms() {
    // The notice socket lives in this runtime folder, which is private to its owner.
    qputenv("XDG_RUNTIME_DIR", (Home / "run").string().c_str());
    fs::create_directories(Home / "run");
    fs::permissions(Home / "run", fs::perms::owner_all);
    TMainForm* m = Start({"-nosplash"});
    Q_UNUSED(m);
    QVERIFY(SoftwareUpdater.Enabled);
    TUpdateNotice n;
    n.TargetClientId = Config.ClientId;
    n.SenderClientId = Config.ClientId + 1;
    n.State = 4;
    // Broadcast returns 1: this window is the one receiver. A notice from another client id makes
    // it ask for a rescan.
    QCOMPARE(TNoticeSocket::Broadcast(Config.PublisherName, kNoticeSoftware, n, true), 1);
    QTRY_COMPARE(SoftwareUpdater.State.load(), 3);
    QCOMPARE(SoftwareUpdater.Request.load(), 3);
    // Package notices: 1 is taken unless an update already waits (2).
    n.State = 0;
    n.Value = 2;
    TNoticeSocket::Broadcast(Config.PublisherName, kNoticePackage, n, true);
    // Package value 2 sets the package state to 2. A later value 1 is ignored while 2 is set.
    QTRY_COMPARE(PackageUpdater.State.load(), 2);
    n.Value = 1;
    TNoticeSocket::Broadcast(Config.PublisherName, kNoticePackage, n, true);
    QTest::qWait(100);
    QCOMPARE(PackageUpdater.State.load(), 2);
    // Not for this product: ignored.
    n.TargetClientId = Config.ClientId + 9;
    n.Value = 2;
    PackageUpdater.State = 0;
    TNoticeSocket::Broadcast(Config.PublisherName, kNoticePackage, n, true);
    QTest::qWait(100);
    QCOMPARE(PackageUpdater.State.load(), 0);
  }

  void hintMarkup() {
    QFont font("DejaVu Sans", 10);
    THintLayout l = LayoutHint("<b>Total</b> <c=red>energy</c><x> <i>x</i>\n<u>y", font, Qt::black);
    QCOMPARE(int(l.Runs.size()), 4);
    QCOMPARE(l.Runs[0].Text, QString("Total"));
    QVERIFY(l.Runs[0].Font.bold());
    QCOMPARE(l.Runs[1].Text, QString("energy"));
    QVERIFY(!l.Runs[1].Font.bold());
    QCOMPARE(l.Runs[1].Color, QColor(Qt::red));
    // The second run begins after "Total" in bold plus one space in the base font.
    QCOMPARE(l.Runs[1].X,
             QFontMetrics(l.Runs[0].Font).horizontalAdvance("Total") + QFontMetrics(font).horizontalAdvance(' '));
    QVERIFY(l.Runs[2].Font.italic());
    QCOMPARE(l.Runs[2].Color, QColor(Qt::black));
    QCOMPARE(l.Runs[3].Line, 1);
    QCOMPARE(l.Runs[3].X, 0);
    QVERIFY(l.Runs[3].Font.underline());
    QCOMPARE(l.Lines, 2);
    // An unclosed tag ends the text; an unknown colour leaves the colour as it was.
    THintLayout cut = LayoutHint("<c=nosuch>a <b", font, Qt::blue);
    QCOMPARE(int(cut.Runs.size()), 1);
    QCOMPARE(cut.Runs[0].Color, QColor(Qt::blue));
    QSize size = CalcHintRect("a\nbb", font);
    // The height is two lines, each measured on "Åy", plus 2 px. The width is the widest line plus
    // 6 px.
    QCOMPARE(size.height(), 2 * QFontMetrics(font).boundingRect(QStringLiteral("\u00C5y")).height() + 2);
    QCOMPARE(size.width(), QFontMetrics(font).horizontalAdvance("bb") + 6);
  }

  void textFormatting() {
    QCOMPARE(FormatText("a %s b %d c %%", {"1", "2"}), QString("a 1 b 2 c %"));
    // A missing argument becomes empty, and %n and %5.2f each take the next argument as text.
    QCOMPARE(FormatText("%s %s", {"only"}), QString("only "));
    QCOMPARE(FormatText("%n%5.2f", {"x", "y"}), QString("xy"));
    // Patterns sharing a description are merged, and *.* becomes *.
    QCOMPARE(DialogFilterFromText("XML files (*.xml)|*.XML|Any file (*.*)|*.*"),
             QString("XML files (*.xml *.XML);;Any file (*)"));
  }
};

QTEST_MAIN(ShellTest)
#include "ShellTest.moc"
