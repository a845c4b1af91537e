// SPDX-License-Identifier: GPL-3.0-or-later
// The project report dialog as an installer uses it from the configuration page: texts, logo, file choice, the
// report written and what the dialog remembers.
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/config/ConfigurationForm.h"
#include "app/report/ProjectReportForm.h"
#include "app/shell/Globals.h"
#include "app/window/MainForm.h"
#include "core/devices/CreateDevice.h"
#include "core/devices/Models.h"
#include "core/report/XlsxWorkbook.h"
#include "tests/app/GuiTestHome.h"
#include "tests/app/GuiTestProgram.h"

namespace fs = std::filesystem;

namespace {

// Path of the program under test, built from the build's binary folder; init starts a fresh copy
// of it before every test function.
const std::string kProgram = std::string(VEK_BIN_DIR) + "/VekCfg";

// The text of a cell by its name in the template.
QString NamedCell(TXlsxWorkbook& wb, const char* name) {
  // FindName may give no range when the template lacks the name; the text "<no Name>" then makes
  // the comparison fail with the missing name in its message instead of dereferencing an empty
  // result.
  const auto range = wb.FindName(name);
  // The value of a named range is read from its first cell, the top-left one.
  return range ? QString::fromStdString(wb.CellValue(range->FirstRow, range->FirstCol)) : QString("<no %1>").arg(name);
}

// The workbook as openpyxl reads it: {"names": [sheet names], "sheets": {name: [[cell texts] per row]}}.
QJsonObject ReadWithOpenpyxl(const QString& path) {
  // The script loads the file with openpyxl, a reader separate from TXlsxWorkbook, so the test
  // sees what another program finds in it; empty cells become null and every other value becomes
  // its str() text, row by row for each sheet.
  const char* script = R"(import json, sys
from openpyxl import load_workbook
wb = load_workbook(sys.argv[1])
print(json.dumps({"names": wb.sheetnames, "sheets": {ws.title: [[None if c is None else str(c) for c in row]
                  for row in ws.iter_rows(values_only=True)] for ws in wb}}))
)";
  QProcess python;
  // VEK_PYTHON3 is the interpreter given at build time; the workbook path reaches the script as
  // sys.argv[1].
  python.start(VEK_PYTHON3, {"-c", script, path});
  // A timeout after 60 s or a non-zero exit only logs the interpreter's error output; the missing
  // or partial output then parses to an empty object and the callers' comparisons fail.
  if (!python.waitForFinished(60000) || python.exitCode() != 0)
    qWarning("openpyxl: %s", python.readAllStandardError().constData());
  // Output that is not JSON gives a null document, whose object() is empty.
  return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// A picture of a widget for the reviewer, when VEK_SCREENSHOT_DIR names a folder.
void Shot(QWidget* w, const QString& name) {
  // With the variable unset or empty nothing is written, so ordinary runs leave no pictures
  // behind.
  const QString dir = qEnvironmentVariable("VEK_SCREENSHOT_DIR");
  if (!dir.isEmpty()) w->grab().save(dir + "/" + name + ".png");
}

// A run of three checks, one of each result.
TAcceptanceRun SampleRun() {
  // Device names and addresses mirror the three devices init adds, and the results are one pass,
  // one fail and one warning.
  TAcceptanceRun run;
  run.Rows = {{"Main board", 1, "Present", arPass, "answers at its address"},
              {"=Pump", 2, "Voltage", arFail, "V2 180.0 V below 207 V"},
              {"Lift", 3, "Firmware", arWarning, "no package"}};
  // The counts are set by hand to agree with the rows, one of each; the Acceptance sheet's summary
  // line is built from them.
  run.Passed = run.Warnings = run.Failures = 1;
  return run;
}

}  // namespace

// initTestCase makes one scratch home shared by all tests, while init and cleanup start and close
// a new program for each test function, so the dialog's remembered texts last only within one
// test.
class ReportDialogTest : public QObject {
  Q_OBJECT

  fs::path Home;
  // Owns the main window; reset in cleanup and in cleanupTestCase, which also invalidates Page and
  // Dialog until init fetches them again.
  std::unique_ptr<TMainForm> Main;
  // Owned by Main, like Dialog below; neither may be used after Main is reset.
  TConfigurationForm* Page = nullptr;
  TProjectReportForm* Dialog = nullptr;
  // What the file dialogs were opened with, and what they answer next (empty: Cancel).
  struct TFileCall {
    // True for a save dialog (the report file), false for an open dialog (the logo).
    bool Save;
    QString Dir, File, Filter;
  };
  // Appended in call order by the hook installed in init, so an index is the n-th file dialog of
  // the test.
  QList<TFileCall> FileCalls;
  // Taken front first; once it is empty the hook returns an empty string, which the program treats
  // as Cancel.
  QStringList FileAnswers;

  template <class T>
  T* W(const char* name) const {
    // Looks a named control up inside the report dialog; the lookup helper comes from the test
    // headers.
    return Control<T>(Dialog, name);
  }

  // Runs action inside the dialog's modal loop once it is shown; gives the dialog's result.
  int RunDialog(const std::function<void()>& action) {
    // A zero timer fires only when an event loop runs, which here is the dialog's modal loop
    // started by the click below; queuing it first is what lets the action run while the dialog is
    // open. With Dialog as context the call is dropped if the dialog is destroyed.
    QTimer::singleShot(0, Dialog, [this, action] {
      QVERIFY(Dialog->isVisible());
      action();
      // When the action did not close the dialog, for instance after a Cancel or a failed save,
      // Close is pressed so the modal loop ends and the click below can return.
      if (Dialog->isVisible()) W<QPushButton>("closebutton")->click();
    });
    // The click returns only after the dialog has closed, because the report button runs it
    // modally.
    Page->findChild<QPushButton*>("ReportButton")->click();
    // The tests expect 1 after a successful Generate and 2 when the Close button ended the dialog.
    return Dialog->result();
  }

  // Answers the next message box with OK and gives its text.
  QString AnswerNextBox(const std::function<void()>& action) {
    QString text;
    // A QPointer turns null once the slot's deleteLater has taken effect, so the delete below
    // handles both cases: the timer already gone, or never fired because no box appeared.
    QPointer<QTimer> timer = new QTimer();
    // Polled every 5 ms because the message box runs its own modal loop inside action, and only a
    // timer can act from within it.
    timer->setInterval(5);
    connect(timer, &QTimer::timeout, [timer, &text] {
      QWidget* w = QApplication::activeModalWidget();
      // Other modal widgets, such as the report dialog itself, are passed over until the message
      // box is the active one.
      if (!w || w->objectName() != "MessageDialog") return;
      timer->stop();
      timer->deleteLater();
      // Read before OK is pressed, since the click closes the box.
      text = w->findChild<QLabel*>("MessageLabel")->text();
      w->findChild<QPushButton*>("ButtonOk")->click();
    });
    timer->start();
    // Blocks in the box's modal loop until the timer presses OK; if no box opens it simply returns
    // and text stays empty.
    action();
    delete timer.data();
    return text;
  }

  // Writes a solid picture of w by h pixels under Home/pictures; QImage::save picks the file
  // format from the extension of name.
  QString MakePicture(const QString& name, int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(47, 117, 181));
    const QString path = QString::fromStdString((Home / "pictures").string()) + "/" + name;
    fs::create_directories(Home / "pictures");
    // qFatal ends the whole run, as every caller needs the file.
    if (!image.save(path)) qFatal("cannot write %s", qPrintable(path));
    return path;
  }

private slots:
  // The home comes from the test helpers and is kept for all tests of this class.
  void initTestCase() { Home = MakeGuiTestHome("vek-report-gui"); }
  void cleanupTestCase() {
    // The window is destroyed before its home folder is removed.
    Main.reset();
    fs::remove_all(Home);
  }

  // The program started, a project of three devices (not polled: the report reads only the project).
  void init() {
    // A failing QVERIFY in init skips the test function that follows.
    QVERIFY(StartProgram(Main, kProgram));
    // Each tuple is model code, unit address and name; the unchanged names come back in the
    // report, "=Pump" included as plain text.
    const std::tuple<uint16_t, int, const char*> devices[] = {
        {0x71A2, 1, "Main board"}, {0x7000, 2, "=Pump"}, {0x7029, 3, "Lift"}};
    for (auto [code, unit, name] : devices) {
      // Models.Find must know each code before CreateDevice is given its result.
      QVERIFY(Models.Find(code));
      Devices.AddDevice(CreateDevice(name, Models.Find(code), unit, 0, 0, 0), true);
    }
    Page = qobject_cast<TConfigurationForm*>(Main->Page("ConfigurationForm"));
    QVERIFY(Page);
    Dialog = Main->ReportDialog();
    QVERIFY(Dialog);
    FileCalls.clear();
    FileAnswers.clear();
    // Replaces the program's file dialogs: each call is recorded and answered from FileAnswers, so
    // no real dialog blocks the test.
    Main->FileDialogHook = [this](bool save, const QString& dir, const QString& file, const QString& filter) {
      FileCalls.append({save, dir, file, filter});
      return FileAnswers.isEmpty() ? QString() : FileAnswers.takeFirst();
    };
    // Ends with a slash; the first save dialog is expected to open at exactly this text.
    Preferences.ReportDestinationDir = (Home / "reports").string() + "/";
    // Emptied for each test so the cancel test can check that nothing was written.
    fs::remove_all(Home / "reports");
    fs::create_directories(Home / "reports");
  }

  void cleanup() {
    // Lets close() go through without the exit question, whose modal box would block the test.
    CmdLineSwitches.NoExitQuestion = true;
    Main->close();
    Main.reset();
  }

  void everyNamedControlExists() {
    const char* const names[] = {"caption",
                                 "closebutton",
                                 "PlantNameLabel",
                                 "PlantNameTextBox",
                                 "RecipientTabItem",
                                 "RecipientCompanyTextBox",
                                 "RecipientNameTextBox",
                                 "RecipientContactTextBox",
                                 "RecipientAddressTextBox",
                                 "RecipientCountryTextBox",
                                 "RecipientLogoLabel",
                                 "RecipientLogoPanel",
                                 "image",
                                 "deletebutton",
                                 "text",
                                 "EditorTabItem",
                                 "EditorCompanyTextBox",
                                 "EditorNameTextBox",
                                 "EditorContactTextBox",
                                 "EditorAddressTextBox",
                                 "EditorCountryTextBox",
                                 "GenerateButton",
                                 "AcceptanceCheckBox"};
    // QVERIFY2 puts the missing name in the failure message.
    for (const char* name : names) QVERIFY2(Dialog->findChild<QWidget*>(name), name);
    QCOMPARE(Dialog->size(), QSize(534, 588));
    QCOMPARE(W<QWidget>("RecipientLogoPanel")->size(), QSize(245, 59));
    QCOMPARE(W<QWidget>("RecipientLogoPanel")->property("vekStyle").toString(), QString("PanelProjectReportLogoStyle"));
    QVERIFY(Dialog->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(W<QLabel>("caption")->text(), QString("Project report"));
    QCOMPARE(W<QLabel>("RecipientNameLabel")->text(), QString("Recipient name :"));
    QCOMPARE(W<QLabel>("text")->text(), QString("Click to choose an image"));
  }

  void generateWritesTheReportAndClosesWithOk() {
    // Queued before RunDialog because the hook is called from inside the dialog's modal loop,
    // where the test can no longer add answers in time.
    const QString path = QString::fromStdString((Home / "reports" / "site.xlsx").string());
    FileAnswers << path;
    const int result = RunDialog([this] {
      W<QLineEdit>("PlantNameTextBox")->setText("Plant North");
      W<QLineEdit>("RecipientCompanyTextBox")->setText("Recipient Ltd");
      W<QLineEdit>("EditorNameTextBox")->setText("Ed Editor");
      W<QPushButton>("GenerateButton")->click();
    });
    // 1: the successful Generate closed the dialog itself.
    QCOMPARE(result, 1);
    // The hint names the file, and the report and its folder can be opened with the desktop's programs.
    QCOMPARE(Page->findChild<QLabel*>("HintLabel")->text(), QString("Report successfully generated: site.xlsx"));
    QList<QUrl> opened;
    // OpenUrl is a replaceable static function; it is swapped for a recorder so no desktop program
    // starts, and restored afterwards.
    const auto keep = TConfigurationForm::OpenUrl;
    TConfigurationForm::OpenUrl = [&opened](const QUrl& url) {
      opened << url;
      return true;
    };
    for (const char* button : {"OpenReportButton", "OpenReportFolderButton"}) {
      // The two open buttons are expected to be shown once a report exists.
      QVERIFY(!Page->findChild<QPushButton*>(button)->isHidden());
      Page->findChild<QPushButton*>(button)->click();
    }
    TConfigurationForm::OpenUrl = keep;
    // The report opens as the file's URL, and the folder as the URL of its absolute parent.
    QCOMPARE(opened, QList<QUrl>({QUrl::fromLocalFile(path), QUrl::fromLocalFile(QFileInfo(path).absolutePath())}));
    QCOMPARE(FileCalls.size(), 1);
    QVERIFY(FileCalls[0].Save);
    // The first save dialog opens in the destination preference with no file name proposed.
    QCOMPARE(FileCalls[0].Dir, QString::fromStdString((Home / "reports").string() + "/"));
    QCOMPARE(FileCalls[0].File, QString());
    // The filter offers both Excel extensions.
    QVERIFY(FileCalls[0].Filter.contains("*.xlsx") && FileCalls[0].Filter.contains("*.xls"));
    QCOMPARE(QString::fromStdString(Data.ReportFileName), path);
    // The chosen file lies in that same folder, so the preference still reads the folder with its
    // trailing slash.
    QCOMPARE(QString::fromStdString(Preferences.ReportDestinationDir),
             QString::fromStdString((Home / "reports").string() + "/"));
    TXlsxWorkbook wb;
    std::string error;
    QVERIFY2(wb.Open(path.toStdString(), &error), error.c_str());
    QCOMPARE(NamedCell(wb, "PlantName"), QString("Plant North"));
    QCOMPARE(NamedCell(wb, "RecipientCompany"), QString("Recipient Ltd"));
    QCOMPARE(NamedCell(wb, "EditorName"), QString("Ed Editor"));
    QVERIFY(NamedCell(wb, "SoftwareId").contains(" - Version "));
    // DeviceName1 names the first device's cell; the next devices follow one row each below it,
    // and the empty cell after "Lift" shows exactly three were written.
    const auto first = wb.FindName("DeviceName1");
    QCOMPARE(QString::fromStdString(wb.CellValue(first->FirstRow + 1, first->FirstCol)), QString("=Pump"));
    QCOMPARE(QString::fromStdString(wb.CellValue(first->FirstRow + 2, first->FirstCol)), QString("Lift"));
    QCOMPARE(QString::fromStdString(wb.CellValue(first->FirstRow + 3, first->FirstCol)), QString());
    // The editor's texts went to the preferences when the dialog closed.
    QCOMPARE(QString::fromStdString(Preferences.ReportName), QString("Ed Editor"));

    // Generating again opens the save dialog at the previous report, and what was typed is still there.
    const QString second = QString::fromStdString((Home / "reports" / "second").string());
    // Given without an extension, to check that .xlsx is added.
    FileAnswers << second;
    // The typed plant name survives closing and reopening the dialog.
    QCOMPARE(RunDialog([this] {
               QCOMPARE(W<QLineEdit>("PlantNameTextBox")->text(), QString("Plant North"));
               W<QPushButton>("GenerateButton")->click();
             }),
             1);
    QCOMPARE(FileCalls.size(), 2);
    // The second save dialog opens in the previous report's folder, without trailing slash,
    // proposing its file name.
    QCOMPARE(FileCalls[1].Dir, QFileInfo(path).absolutePath());
    QCOMPARE(FileCalls[1].File, QString("site.xlsx"));
    // A name left without an extension is saved as .xlsx.
    QCOMPARE(QString::fromStdString(Data.ReportFileName), second + ".xlsx");
    QVERIFY(fs::is_regular_file(Data.ReportFileName));
  }

  void cancelInTheSaveDialogKeepsTheDialogOpen() {
    const std::string before = Preferences.ReportDestinationDir;
    // Generate with an empty answer queue: the hook answers Cancel.
    const int result = RunDialog([this] {
      W<QPushButton>("GenerateButton")->click();  // the save dialog answers Cancel
      QVERIFY(Dialog->isVisible());
      QCOMPARE(FileCalls.size(), 1);
    });
    // 2 because RunDialog's Close ended the dialog, not Generate.
    QCOMPARE(result, 2);
    QCOMPARE(Preferences.ReportDestinationDir, before);
    QVERIFY(Data.ReportFileName.empty());
    QCOMPARE(Page->findChild<QLabel*>("HintLabel")->text(), QString());
    // Nothing was written to the emptied destination folder.
    QVERIFY(fs::is_empty(Home / "reports"));
  }

  void editorTextsComeFromAndGoToThePreferences() {
    // Set before the dialog opens, since the editor fields are filled from the preferences when it
    // is shown.
    Preferences.ReportCompany = "Installers Inc";
    Preferences.ReportCountry = "Italy";
    RunDialog([this] {
      QCOMPARE(W<QLineEdit>("EditorCompanyTextBox")->text(), QString("Installers Inc"));
      QCOMPARE(W<QLineEdit>("EditorCountryTextBox")->text(), QString("Italy"));
      W<QLineEdit>("EditorContactTextBox")->setText("+39 02 1234");
    });
    // The contact reaches the preferences on Close alone, without any Generate.
    QCOMPARE(QString::fromStdString(Preferences.ReportContact), QString("+39 02 1234"));
    // A preference not edited keeps its value.
    QCOMPARE(QString::fromStdString(Preferences.ReportCompany), QString("Installers Inc"));
  }

  void logoIsChosenShownDeletedAndPlaced() {
    // A BMP file, so the open dialog's *.bmp filter is the one in use.
    const QString logo = MakePicture("logo.bmp", 400, 100);
    FileAnswers << logo;
    const QString path = QString::fromStdString((Home / "reports" / "logo.xlsx").string());
    RunDialog([&] {
      // Clicking the logo panel opens an open dialog through the hook.
      QTest::mouseClick(W<QWidget>("RecipientLogoPanel"), Qt::LeftButton);
      QCOMPARE(FileCalls.size(), 1);
      QVERIFY(!FileCalls[0].Save);
      // The first logo dialog opens in the report destination folder.
      QCOMPARE(FileCalls[0].Dir, QString::fromStdString(Preferences.ReportDestinationDir));
      QVERIFY(FileCalls[0].Filter.contains("*.bmp"));
      QCOMPARE(Dialog->LogoPath(), logo);
      // After a choice the picture and delete button replace the hint text.
      QVERIFY(W<QLabel>("image")->isVisible());
      QVERIFY(W<QToolButton>("deletebutton")->isVisible());
      QVERIFY(!W<QLabel>("text")->isVisible());
      // Choosing again opens at the chosen file; Cancel changes nothing.
      QTest::mouseClick(W<QWidget>("RecipientLogoPanel"), Qt::LeftButton);
      QCOMPARE(FileCalls[1].Dir, QFileInfo(logo).absolutePath());
      QCOMPARE(FileCalls[1].File, QString("logo.bmp"));
      QCOMPARE(Dialog->LogoPath(), logo);
      // Queued only now, after the second logo dialog took its Cancel, so the save dialog receives
      // it.
      FileAnswers << path;
      W<QPushButton>("GenerateButton")->click();
    });
    TXlsxWorkbook wb;
    QVERIFY(wb.Open(path.toStdString()));
    QCOMPARE(NamedCell(wb, "RecipientLogo"), QString());  // the placeholder makes room for the picture
    std::string bytes;
    QVERIFY(wb.SaveToMemory(bytes));
    // The embedded picture is stored as image1.png, although the chosen file was a BMP.
    QVERIFY(bytes.find("xl/media/image1.png") != std::string::npos);

    // The chosen logo is remembered from the previous opening; delete clears it and brings the
    // hint back.
    RunDialog([&] {
      W<QToolButton>("deletebutton")->click();
      QCOMPARE(Dialog->LogoPath(), QString());
      QVERIFY(!W<QLabel>("image")->isVisible());
      QVERIFY(!W<QToolButton>("deletebutton")->isVisible());
      QVERIFY(W<QLabel>("text")->isVisible());
    });
  }

  void logoWhoseFileWentAwayShowsTheHintAndIsLeftOut() {
    const QString logo = MakePicture("gone.png", 50, 50);
    FileAnswers << logo;
    RunDialog([this] { QTest::mouseClick(W<QWidget>("RecipientLogoPanel"), Qt::LeftButton); });
    // Removed between openings, while the dialog still holds the path.
    QFile::remove(logo);
    const QString path = QString::fromStdString((Home / "reports" / "nologo.xlsx").string());
    FileAnswers << path;
    RunDialog([&] {
      QCOMPARE(Dialog->LogoPath(), logo);  // kept
      // A logo file that cannot be loaded shows the hint, not the picture.
      QVERIFY(W<QLabel>("text")->isVisible());
      QVERIFY(!W<QLabel>("image")->isVisible());
      W<QPushButton>("GenerateButton")->click();
    });
    TXlsxWorkbook wb;
    QVERIFY(wb.Open(path.toStdString()));
    // Without a placed picture the placeholder cell keeps its text "Logo".
    QCOMPARE(NamedCell(wb, "RecipientLogo"), QString("Logo"));
  }

  void saveErrorIsShownAndTheDialogStays() {
    // The folder does not exist, so saving the report fails.
    const QString path = QString::fromStdString((Home / "missing-folder" / "r.xlsx").string());
    FileAnswers << path;
    QString box;
    const int result = RunDialog([&] {
      // The message box opens from Generate inside the dialog's modal loop, so AnswerNextBox runs
      // within RunDialog's action.
      box = AnswerNextBox([this] { W<QPushButton>("GenerateButton")->click(); });
      QVERIFY(Dialog->isVisible());
    });
    // The error leaves the dialog open; RunDialog's Close then gives 2.
    QCOMPARE(result, 2);
    QVERIFY2(box.startsWith("An error occured creating Excel file.\n"), qPrintable(box));
    QCOMPARE(QString::fromStdString(Data.ReportFileName), path);  // already the new path
  }

  void templateBesideTheProgramAndAMissingLibrary() {
    // The program's folder is the resource library's: a copy of it with a template of its own beside it.
    const fs::path dir = Home / "program";
    fs::create_directories(dir);
    // The copy makes dir the folder where the report code looks for a template beside the program.
    fs::copy_file(Config.ResourceLibraryPath, dir / "VekCfgR.so", fs::copy_options::overwrite_existing);
    Config.ResourceLibraryPath = (dir / "VekCfgR.so").string();
    // First the built-in template (nothing beside the program), saved as the one beside it, marked.
    FileAnswers << QString::fromStdString((dir / "ReprtTpl.xlsx").string());
    // No ReprtTpl.xlsx exists beside the program yet, so this report comes from the built-in
    // template and is saved under the name looked for next time.
    RunDialog([this] { W<QPushButton>("GenerateButton")->click(); });
    {
      // Scoped, so the marked template is saved and released before the next report reads it.
      TXlsxWorkbook tpl;
      QVERIFY(tpl.Open((dir / "ReprtTpl.xlsx").string()));
      // One cell is marked so the next report shows which template it was made from.
      QVERIFY(tpl.SetText(1, 6, "own template"));
      QVERIFY(tpl.Save((dir / "ReprtTpl.xlsx").string()));
    }
    const QString path = QString::fromStdString((Home / "reports" / "own.xlsx").string());
    FileAnswers << path;
    RunDialog([this] { W<QPushButton>("GenerateButton")->click(); });
    TXlsxWorkbook wb;
    QVERIFY(wb.Open(path.toStdString()));
    // The mark in the report proves the file beside the program was used.
    QCOMPARE(QString::fromStdString(wb.CellValue(1, 6)), QString("own template"));

    // Neither a template beside the program nor a library: the user is told.
    Config.ResourceLibraryPath = (Home / "nowhere" / "VekCfgR.so").string();
    // The same path as the last report; the failure comes from reading the template, not from the
    // target file.
    FileAnswers << path;
    QString box;
    RunDialog([&] { box = AnswerNextBox([this] { W<QPushButton>("GenerateButton")->click(); }); });
    // The box joins the general error, the resource error and the advice as three lines.
    QCOMPARE(box, QString("An error occured creating Excel file.\nAn error occured reading resource DLL.\nPlease retry "
                          "or reinstall the software"));
  }

  // The box is offered only while the project open is the one the last whole acceptance run checked.
  void acceptanceIsOfferedOnlyForARunOfThisProject() {
    // No acceptance run is stored yet, so the box is disabled.
    RunDialog([this] { QVERIFY(!W<QCheckBox>("AcceptanceCheckBox")->isEnabled()); });
    // SiteProjectOf(Devices) records the project the run checked; it equals the open project, so
    // the box becomes available.
    Data.LastAcceptance = TLastAcceptance{SampleRun(), SiteProjectOf(Devices), "2026-12-14 13:40"};
    RunDialog([this] {
      QVERIFY(W<QCheckBox>("AcceptanceCheckBox")->isEnabled());
      W<QCheckBox>("AcceptanceCheckBox")->setChecked(true);
      Shot(Dialog, "report-acceptance-en");
      // SetLanguage is expected to return false here; the language is switched while the dialog is
      // open, so the second picture shows the translated dialog.
      QVERIFY(!UiTexts.SetLanguage("it-IT", true));
      Shot(Dialog, "report-acceptance-it");
      // Back to English for the rest of the tests.
      QVERIFY(!UiTexts.SetLanguage("en-EN", true));
    });
    // Another project: a device more.
    Devices.AddDevice(CreateDevice("Spare", Models.Find(0x7000), 9, 0, 0, 0), true);
    RunDialog([this] {
      QVERIFY(!W<QCheckBox>("AcceptanceCheckBox")->isEnabled());
      // The tick set in the previous opening is cleared too.
      QVERIFY(!W<QCheckBox>("AcceptanceCheckBox")->isChecked());
    });
  }

  // With the box ticked the report gets the Acceptance sheet after its own, which stays as it was: the run's rows,
  // the report's plant and editor, the run's date and time.
  void reportWithTheAcceptanceSheet() {
    const TAcceptanceRun run = SampleRun();
    Data.LastAcceptance = TLastAcceptance{run, SiteProjectOf(Devices), "2026-12-14 13:40"};
    const QString plain = QString::fromStdString((Home / "reports" / "plain.xlsx").string());
    const QString with = QString::fromStdString((Home / "reports" / "with.xlsx").string());
    // Two answers for the two Generates, taken in this order.
    FileAnswers << plain << with;
    QCOMPARE(RunDialog([this] {
               W<QLineEdit>("PlantNameTextBox")->setText("Plant North");
               W<QLineEdit>("EditorCompanyTextBox")->setText("Vek Service");
               W<QLineEdit>("EditorNameTextBox")->setText("Eva Rossi");
               QVERIFY(!W<QCheckBox>("AcceptanceCheckBox")->isChecked());
               W<QPushButton>("GenerateButton")->click();
             }),
             1);
    // The second opening keeps the typed texts, so both reports share plant and editor.
    QCOMPARE(RunDialog([this] {
               W<QCheckBox>("AcceptanceCheckBox")->setChecked(true);
               W<QPushButton>("GenerateButton")->click();
             }),
             1);
    const QJsonObject before = ReadWithOpenpyxl(plain), after = ReadWithOpenpyxl(with);
    // Without the tick the workbook has one sheet only.
    QCOMPARE(before["names"].toArray(), QJsonArray({"Report"}));
    QCOMPARE(after["names"].toArray(), QJsonArray({"Report", "Acceptance"}));
    const QJsonArray report = after["sheets"].toObject()["Report"].toArray();
    // Requires some rows, so two empty sheets cannot pass the comparison below.
    QVERIFY(report.size() > 10);
    // Adding the Acceptance sheet leaves the Report sheet identical cell by cell.
    QCOMPARE(report, before["sheets"].toObject()["Report"].toArray());
    const QJsonArray sheet = after["sheets"].toObject()["Acceptance"].toArray();
    // Seven rows before the checks: title, four info rows, row 5 (not checked here), then the
    // column header at row 6; one row follows for each check.
    QCOMPARE(sheet.size(), 7 + static_cast<int>(run.Rows.size()));
    // Row and column are zero-based indices into openpyxl's rows.
    const auto cell = [&](int row, int col) { return sheet[row][col].toString(); };
    QCOMPARE(cell(0, 0), QString("Acceptance"));
    QCOMPARE(cell(1, 1), QString("2026-12-14 13:40"));
    // Editor company and name joined with ", ".
    QCOMPARE(cell(2, 1), QString("Vek Service, Eva Rossi"));
    QCOMPARE(cell(3, 1), QString("Plant North"));
    // Built from the run's Passed, Warnings and Failures counts.
    QCOMPARE(cell(4, 1), QString("3 checks: 1 passed, 1 warnings, 1 failed"));
    QCOMPARE(sheet[6].toArray(), QJsonArray({"Device", "Address", "Check", "Result", "Reason"}));
    // Indexed by the row's result value, so this order follows the values of arPass, arWarning and
    // arFail.
    const char* const results[] = {"pass", "warning", "fail"};
    for (size_t i = 0; i < run.Rows.size(); ++i) {
      const TAcceptanceRow& row = run.Rows[i];
      QCOMPARE(
          sheet[7 + static_cast<int>(i)].toArray(),
          QJsonArray({QString::fromStdString(row.Device), QString::number(row.Unit), QString::fromStdString(row.Check),
                      results[row.Result], QString::fromStdString(row.Reason)}));
    }
  }

  void textsFollowTheLanguage() {
    // Switched while the dialog is closed; its texts are read straight afterwards.
    QVERIFY(!UiTexts.SetLanguage("it-IT", true));
    QCOMPARE(W<QLabel>("caption")->text(), QString("Report di progetto"));
    QCOMPARE(W<QTabWidget>("TabControl")->tabText(0), QString("Destinatario"));
    QCOMPARE(W<QLabel>("EditorNameLabel")->text(), QString("Nome redattore :"));
    QCOMPARE(W<QPushButton>("GenerateButton")->text(), QString("Genera"));
    QCOMPARE(W<QCheckBox>("AcceptanceCheckBox")->text(), QString("Aggiungi il collaudo"));
    // The workbook's texts too.
    const QString path = QString::fromStdString((Home / "reports" / "it.xlsx").string());
    FileAnswers << path;
    RunDialog([this] { W<QPushButton>("GenerateButton")->click(); });
    TXlsxWorkbook wb;
    QVERIFY(wb.Open(path.toStdString()));
    // The workbook's own texts follow the language in use when the report is generated.
    QCOMPARE(NamedCell(wb, "ReportTitle"), QString("Riepilogo del progetto"));
    QCOMPARE(NamedCell(wb, "DeviceKtaTag"), QString("Rapporto TA"));
  }
};

QTEST_MAIN(ReportDialogTest)
#include "ReportDialogTest.moc"
