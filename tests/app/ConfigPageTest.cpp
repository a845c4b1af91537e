// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration page and its two panels as an installer uses them, against the simulator.
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QProgressDialog>
#include <QSpinBox>
#include <QTableWidget>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/config/AcceptanceDialog.h"
#include "app/config/ConfigurationForm.h"
#include "app/config/ConfigurationPanel.h"
#include "app/shell/Globals.h"
#include "app/window/MainForm.h"
#include "app/shell/MenuForm.h"
#include "core/devices/Device.h"
#include "core/devices/Models.h"
#include "tests/app/GuiTestHome.h"
#include "tests/app/GuiTestProgram.h"
#include "tests/sim/SimTestUtil.h"

using simtest::TSimProcess;

namespace {

const std::string kProgram = std::string(VEK_BIN_DIR) + "/VekCfg";

// Answers the next modal box once it is open: records its text and presses the button. The watch ends with the
// returned timer (the caller deletes it when no box came).
QPointer<QTimer> AnswerNextBox(QString* text, const char* button) {
  QPointer<QTimer> timer = new QTimer();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, text, button] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || w->objectName() != "MessageDialog") return;
    timer->stop();
    timer->deleteLater();
    if (auto* label = w->findChild<QLabel*>("MessageLabel")) *text = label->text();
    w->findChild<QPushButton*>(button)->click();
  });
  timer->start();
  return timer;
}

// Answers the next box with Enter, as a user in a hurry does: records its text and its default button.
QPointer<QTimer> PressEnterOnNextBox(QString* text, QString* defaultButton) {
  QPointer<QTimer> timer = new QTimer();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, text, defaultButton] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || w->objectName() != "MessageDialog") return;
    timer->stop();
    timer->deleteLater();
    *text = w->findChild<QLabel*>("MessageLabel")->text();
    for (auto* b : w->findChildren<QPushButton*>())
      if (b->isDefault()) *defaultButton = b->objectName();
    QTest::keyClick(w, Qt::Key_Return);
  });
  timer->start();
  return timer;
}

// One holding register of a unit, read from the simulator over its gateway.
int ReadRegister(int port, int unit, uint16_t reg, int count = 1) {
  // The answer: MBAP header (7 bytes), function, byte count, then the registers high byte first.
  const simtest::Bytes adu = simtest::TcpTransact(port, unit, simtest::ReadPdu(3, reg, count));
  std::vector<int> words;
  for (size_t i = 9; adu.size() == 9 + 2u * count && i + 1 < adu.size(); i += 2)
    words.push_back(adu[i] << 8 | adu[i + 1]);
  if (words.size() != static_cast<size_t>(count)) {
    qWarning("no answer from unit %d at 0x%04X", unit, reg);
    return -1;
  }
  return count == 2 ? (words[0] << 16 | words[1]) : words[0];
}

// Write requests (functions 5, 6, 15, 16) the simulator counted for a unit.
int Writes(TSimProcess& sim, int unit) {
  const nlohmann::json functions = sim.DeviceStats(unit).value("functions", nlohmann::json::object());
  int n = 0;
  for (const char* f : {"5", "6", "15", "16"}) n += functions.value(f, 0);
  return n;
}

// The value of a device variable's registers in the simulator (high word first).
int SimValue(int port, int unit, const TVariable* variable) {
  return ReadRegister(port, unit, variable->Spec->Register, RegTypeSize(variable->Spec->RegType) / 2);
}

// Write requests the simulator counted for the device of that name.
int WritesByName(TSimProcess& sim, const std::string& name) {
  const nlohmann::json stats = sim.Stats();
  for (const auto& d : stats["devices"])
    if (d.value("name", "") == name) {
      int n = 0;
      for (const char* f : {"5", "6", "15", "16"}) n += d.value("functions", nlohmann::json::object()).value(f, 0);
      return n;
    }
  return -1;
}

// A panel control and the variable whose registers it is written to: a list's code (shifted into place under the
// mask), a whole spin box's value, or a decimal spin box's value in steps.
struct TEditRow {
  QString Control;
  std::string Variable;
  uint32_t Mask = 0xFFFFFFFF;
  int Shift = 0;
  bool Edit = true;  // false: written on every save, but not changed here
};

std::vector<TEditRow> ModernRows() {
  return {{"ConnectionComboBox", "Connection", 0xFF00},
          {"ExternalInputComboBox", "Ext input Cfg", 64},
          {"PulseUnitComboBox", "Pulse unit"},
          {"PulseWeightSpinBox", "Pulse weight"},
          {"PulseOutputMeasureComboBox", "PulseOut measure"},
          {"PulseOutputWeightComboBox", "PulseOut weight"},
          {"PulseOutputDurationComboBox", "PulseOut duration"},
          {"MaxCurrentComboBox", "*KTA"},
          {"PowerIntTimeComboBox", "MD calc settings", 0xFFFF0000, 16},
          {"RunHoursThresholdSpinBox", "Run hours Thrsh"},
          {"KtaSpinBox", "*KTA"},
          {"KtvSpinBox", "*KTV"}};
}

std::vector<TEditRow> LegacyRows() {
  std::vector<TEditRow> rows = {{"ConnectionComboBox", "Connection"},
                                // A new baud rate would cut the device off the bus: written as it is.
                                {"BaudRateComboBox", "Baud rate", 0xFFFFFFFF, 0, false},
                                {"PulseOutputMeasureComboBox", "Pulse measure"},
                                {"PulseOutputWeightComboBox", "Pulse weight"},
                                {"PulseOutputDurationComboBox", "Pulse duration"}};
  for (int n = 1; n <= 12; ++n) {
    const QString c = QString("C%1").arg(n);
    const std::string k = " " + std::to_string(n);
    for (auto [control, variable] : {std::pair{"UnitComboBox", "Unit"}, std::pair{"WeightComboBox", "Weight"},
                                     std::pair{"KtaSpinBox", "KTA"}, std::pair{"KtvSpinBox", "KTV"},
                                     std::pair{"OffTimeComboBox", "Off time"}})
      rows.push_back({c + control, variable + k});
  }
  for (TEditRow r : std::vector<TEditRow>{{"PowerIntTimeComboBox", "Power int. time"},
                                          {"RunHoursThresholdSpinBox", "Run hours Thrsh"},
                                          {"KtaSpinBox", "KTA"},
                                          {"KtvSpinBox", "*KTV"}})
    rows.push_back(r);
  return rows;
}

// Shown to the user once its tab is chosen: hidden rows do not count, pages of tabs do.
bool Shown(const QWidget* control, const QWidget* panel) {
  for (const QWidget* w = control; w && w != panel; w = w->parentWidget())
    if (w->isHidden() && !qobject_cast<const QStackedWidget*>(w->parentWidget())) return false;
  return true;
}

// Another value for an editable control; false when it offers none.
bool ChangeValue(QWidget* control) {
  if (!control->isEnabled()) return false;
  if (auto* c = qobject_cast<QComboBox*>(control)) {
    if (c->count() < 2) return false;
    c->setCurrentIndex((c->currentIndex() + 1) % c->count());
  } else if (auto* s = qobject_cast<QSpinBox*>(control)) {
    s->setValue(s->value() < s->maximum() ? s->value() + 1 : s->value() - 1);
  } else if (auto* d = qobject_cast<QDoubleSpinBox*>(control)) {
    d->setValue(d->value() + 1 <= d->maximum() ? d->value() + 1 : d->value() - 1);
  }
  return true;
}

// The raw register value a control stands for.
int64_t RawOf(const QWidget* control, const TEditRow& row) {
  if (auto* c = qobject_cast<const QComboBox*>(control)) return int64_t{c->currentData().toInt()} << row.Shift;
  if (auto* s = qobject_cast<const QSpinBox*>(control)) return s->value();
  auto* d = qobject_cast<const QDoubleSpinBox*>(control);
  return std::lround(d->value() / d->singleStep());
}

}  // namespace

class ConfigPageTest : public QObject {
  Q_OBJECT

  std::filesystem::path Home;
  std::unique_ptr<TMainForm> Main;
  TConfigurationForm* Page = nullptr;

  template <class T>
  T* W(const char* name) const {
    for (T* w : Page->findChildren<T*>(name))
      if (Page->isAncestorOf(w) && w->window() == Main.get() && !w->isHidden()) return w;
    T* w = Page->findChild<T*>(name);
    if (!w) qFatal("no control %s", name);
    return w;
  }

  // The program with a project of the given devices on the simulator's gateway, the configuration page open.
  void Open(int port, const TProjectDevices& devices) {
    QVERIFY(StartProgram(Main, kProgram));
    AddGatewayDevices(port, devices);
    Page = qobject_cast<TConfigurationForm*>(Main->Page("ConfigurationForm"));
    QVERIFY(Page);
    Main->MenuPage()->UpdateMenuButtons();
    if (devices.empty())
      Main->ShowPage(Page);  // the menu offers no configuration for an empty project
    else
      Main->MenuPage()->Button("CfgOnlineEditButton")->click();
    QCOMPARE(Main->CurrentPage(), static_cast<TPage*>(Page));
  }

  void Select(int row) { W<QListWidget>("ListBox")->setCurrentRow(row); }

  // The panel layout the page shows.
  QWidget* Panel() const { return Page->findChild<QWidget*>("RightLayout")->findChild<QWidget*>("MainLayout"); }
  QWidget* PanelControl(const QString& name) const { return Panel()->findChild<QWidget*>(name); }

  // The name of the list item at a row.
  QString ItemName(int row) const {
    auto* list = W<QListWidget>("ListBox");
    return list->itemWidget(list->item(row))->findChild<QLabel*>("name")->text();
  }

  void Rename(const QString& name) {
    W<QLineEdit>("NameTextBox")->setText(name);
    W<QLineEdit>("NameTextBox")->textEdited(name);
  }

  // Save as the user clicks it; the text of an error box, if one came.
  QString Save() {
    QString error;
    QPointer<QTimer> watch = AnswerNextBox(&error, "ButtonOk");
    W<QPushButton>("SaveButton")->click();
    delete watch.data();
    return error;
  }

  // What the acceptance dialog showed: Stop while it ran, and at its end.
  struct TVerifyRun {
    bool StopWhileRunning = false, StopAfter = true, CloseAfter = false;
    bool ClosedByItself = false;  // the dialog closed without Close being pressed
    int Rows = 0;
    int Progress = -1, ProgressMaximum = -1;  // the bar once the run has ended
    TAcceptanceRun Run;
    QString SaveText;  // the step line after "Save as workbook...", when a file was given
  };
  enum TVerifyMode { vmLetRun, vmStop, vmEscape };
  // "Verify site" as the user clicks it; vmStop presses Stop, vmEscape presses Escape, as soon as the run is under
  // way. The dialog is watched from a timer (it is modal) and closed once the run has ended.
  TVerifyRun Verify(TVerifyMode mode, const QString& shot, const QString& saveTo = {}) {
    TVerifyRun seen;
    QTimer watch;
    watch.setInterval(10);
    bool stopped = false;
    QPointer<TAcceptanceDialog> watched;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<TAcceptanceDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      if (watched != dialog) {
        watched = dialog;
        // What it showed when it closed, however it closed.
        QObject::connect(dialog, &QDialog::finished, [&seen, dialog] {
          seen.Run = dialog->Run();
          seen.Rows = dialog->findChild<QTableWidget*>("ResultTable")->rowCount();
          seen.Progress = dialog->findChild<QProgressBar*>("ProgressBar")->value();
          seen.ProgressMaximum = dialog->findChild<QProgressBar*>("ProgressBar")->maximum();
        });
      }
      auto* stop = dialog->findChild<QPushButton*>("StopButton");
      if (dialog->Running()) {
        seen.StopWhileRunning = seen.StopWhileRunning || stop->isEnabled();
        if (mode != vmLetRun && !stopped && stop->isEnabled()) {
          stopped = true;
          if (mode == vmStop)
            stop->click();
          else
            QTest::keyClick(dialog, Qt::Key_Escape);
        }
        return;
      }
      auto* close = dialog->findChild<QPushButton*>("CloseButton");
      if (!close->isEnabled()) return;  // the results are shown on the next poll
      watch.stop();
      seen.StopAfter = stop->isEnabled();
      seen.CloseAfter = close->isEnabled();
      seen.Rows = dialog->findChild<QTableWidget*>("ResultTable")->rowCount();
      seen.Run = dialog->Run();
      Shot(dialog, shot);
      seen.ClosedByItself = false;
      if (!saveTo.isEmpty()) {
        Main->FileDialogHook = [saveTo](bool, const QString&, const QString&, const QString&) { return saveTo; };
        dialog->findChild<QPushButton*>("SaveButton")->click();
        Main->FileDialogHook = nullptr;
        seen.SaveText = dialog->findChild<QLabel*>("StepLabel")->text();
      }
      close->click();
    });
    watch.start();
    seen.ClosedByItself = true;  // until the watch presses Close
    W<QPushButton>("VerifyButton")->click();
    watch.stop();
    return seen;
  }

  // A picture of a widget for the reviewer, when VEK_SCREENSHOT_DIR names a folder.
  static void Shot(QWidget* w, const QString& name) {
    const QString dir = qEnvironmentVariable("VEK_SCREENSHOT_DIR");
    if (!dir.isEmpty()) w->grab().save(dir + "/" + name + ".png");
  }

  // One meter that answers, then 20 that do not: a run long enough to be stopped.
  static constexpr const char* kOnePresentMeter = R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"name":"incomer","class":1,"object_code":"0x7006","wiring":"3n-3E","load":0.5,"values":{"*KTA":40},"address":1}]}]})";
  void OpenWithSilentDevices(TSimProcess& sim) {
    TProjectDevices devices = {{0x7006, 1, "Incomer"}};
    for (int unit = 20; unit < 40; ++unit) devices.emplace_back(0x7006, unit, "Missing");
    Open(sim.Port("gw"), devices);
  }

private slots:
  // Closing the program writes its preferences: into a private home, never the user's own.
  void initTestCase() { Home = MakeGuiTestHome("vek-config-gui"); }
  void cleanupTestCase() {
    Main.reset();
    std::filesystem::remove_all(Home);
  }

  void cleanup() {
    StopProgram(Main);
  }

  void labelsAreCleanedForErrors_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("cleaned");
    QTest::newRow("colon") << "Pulse weight :"
                           << "Pulse weight";
    QTest::newRow("unit") << "Pulse duration [ms] :"
                          << "Pulse duration";
    QTest::newRow("group") << "#Setup vars"
                           << "#Setup vars";
    QTest::newRow("counter") << "Counter 3 - Pulse weight"
                             << "Counter 3 - Pulse weight";
  }
  void labelsAreCleanedForErrors() {
    QFETCH(QString, label);
    QFETCH(QString, cleaned);
    QCOMPARE(TConfigurationForm::CleanLabel(label), cleaned);
  }

  void pulseWeightTexts_data() {
    QTest::addColumn<double>("kwh");
    QTest::addColumn<int>("measure");
    QTest::addColumn<QString>("text");
    QTest::newRow("1 Wh") << 0.001 << 0 << "1 Wh";
    QTest::newRow("10 Wh") << 0.01 << 0 << "10 Wh";
    QTest::newRow("100 varh") << 0.1 << 1 << "100 varh";
    QTest::newRow("1 kWh") << 1.0 << 0 << "1 kWh";
    QTest::newRow("100 kWh") << 100.0 << 0 << "100 kWh";
    QTest::newRow("10 MWh") << 10000.0 << 0 << "10 MWh";
  }
  void pulseWeightTexts() {
    QFETCH(double, kwh);
    QFETCH(int, measure);
    QFETCH(QString, text);
    QCOMPARE(TConfigurationPanel::PulseWeightText(kwh, measure), text);
  }

  void everyNamedControlExists() {
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[]}]})");
    Open(sim.Port("gw"), {});
    const char* const page[] = {"HomeButton",      "BackButton", "HeaderTitleLabel", "LeftTitleLabel",
                                "RightTitleLabel", "ListBox",    "SettingsButton",   "AdvancedButton",
                                "RightLayout",     "SaveButton", "HintLabel",        "AppUpdateButton",
                                "ReportButton"};
    for (const char* name : page) QVERIFY2(Page->findChild<QWidget*>(name), name);
    for (const char* name : {"HintTimer", "UpdateTimer"})
      QVERIFY2(Page->findChild<QTimer*>(name, Qt::FindDirectChildrenOnly), name);
    const char* const legacy[] = {"MainLayout",
                                  "SettingsTabItem",
                                  "AdvancedTabItem",
                                  "SettingsDefaultLayout",
                                  "NameTextBox",
                                  "ConnectionLayout",
                                  "ConnectionComboBox",
                                  "CommunicationLayout",
                                  "UnitIdSpinBox",
                                  "BaudRateComboBox",
                                  "BaudRateHintPanel",
                                  "PulseOutputLayout",
                                  "PulseOutputMeasureComboBox",
                                  "PulseOutputWeightComboBox",
                                  "PulseOutputDurationComboBox",
                                  "CountersLayout",
                                  "CountersTabControl",
                                  "Counter12TabItem",
                                  "Counter12Layout",
                                  "C12UnitComboBox",
                                  "C12WeightLayout",
                                  "C12WeightComboBox",
                                  "C12KtLayout",
                                  "C12KtaSpinBox",
                                  "C12KtvSpinBox",
                                  "C12OffTimeLayout",
                                  "C12OffTimeComboBox",
                                  "PowerIntTimeLayout",
                                  "PowerIntTimeComboBox",
                                  "RunHoursThresholdLayout",
                                  "RunHoursThresholdSpinBox",
                                  "KtaLayout",
                                  "KtaSpinBox",
                                  "KtvLayout",
                                  "KtvSpinBox",
                                  "C1UnitLabel",
                                  "C12OffTimeLabel",
                                  "UnitIdLabel",
                                  "BaudRateLabel",
                                  "KtvLabel"};
    const char* const modern[] = {"MainLayout",
                                  "SettingsTabItem",
                                  "AdvancedTabItem",
                                  "SettingsDefaultLayout",
                                  "NameTextBox",
                                  "ConnectionComboBox",
                                  "ExternalInputLayout",
                                  "ExternalInputComboBox",
                                  "PulseLayout",
                                  "PulseUnitComboBox",
                                  "PulseWeightSpinBox",
                                  "PulseOutputLayout",
                                  "PulseOutputMeasureComboBox",
                                  "PulseOutputWeightComboBox",
                                  "PulseOutputDurationComboBox",
                                  "MaxCurrentLayout",
                                  "MaxCurrentComboBox",
                                  "PowerIntTimeComboBox",
                                  "RunHoursThresholdSpinBox",
                                  "KtaLayout",
                                  "KtaSpinBox",
                                  "KtvLayout",
                                  "KtvSpinBox",
                                  "PulseWeightLabel",
                                  "MaxCurrentLabel",
                                  "RunHoursThresholdLabel"};
    auto* legacyForm = Page->PanelOf("Legacy");
    auto* modernForm = Page->PanelOf("Modern");
    QVERIFY(legacyForm && modernForm);
    for (const char* name : legacy) QVERIFY2(legacyForm->findChild<QWidget*>(name), name);
    for (const char* name : modern) QVERIFY2(modernForm->findChild<QWidget*>(name), name);
    QCOMPARE(legacyForm->findChild<QTabWidget*>("CountersTabControl")->tabText(11), QString("C 12"));
    QVERIFY(!W<QPushButton>("SaveButton")->isEnabled());  // an empty project: nothing to save
  }

  void devicesAreListedByAddressWithTheirPanel() {
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"object_code":"0x7000","address":10},{"object_code":"0x711D","address":5}]}]})");
    Open(sim.Port("gw"), {{0x7000, 10, "Tarn"}, {0x711D, 5, "Old"}});
    auto* list = W<QListWidget>("ListBox");
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->itemWidget(list->item(0))->findChild<QLabel*>("name")->text(), QString("Old"));
    QCOMPARE(list->itemWidget(list->item(1))->findChild<QLabel*>("name")->text(), QString("Tarn"));
    QVERIFY(Page->PanelOf("Legacy")->findChild<QWidget*>("MainLayout") == nullptr);
    QVERIFY(!W<QPushButton>("SaveButton")->isEnabled());
    Select(1);
    QVERIFY(Page->PanelOf("Modern")->findChild<QWidget*>("MainLayout") == nullptr);
    QVERIFY(W<QPushButton>("SettingsButton")->isChecked());
    W<QPushButton>("AdvancedButton")->click();
    QVERIFY(!W<QPushButton>("SettingsButton")->isChecked());
    QVERIFY(W<QPushButton>("AdvancedButton")->isChecked());
  }

  // A legacy device takes its values after the unlock and keeps them over a power cycle because of the commit.
  void legacySaveUnlocksAndCommits() {
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"name":"old","object_code":"0x711D","address":5}]}]})");
    const int port = sim.Port("gw");
    constexpr uint16_t kPowerIntTime = 0x200A;  // in this model's setup group
    // The gateway serves one connection at a time: the test reads while the program's loop is stopped.
    const int before = ReadRegister(port, 5, kPowerIntTime);
    Open(port, {{0x711D, 5, "Old"}});
    QCOMPARE(Devices.Item(0)->FindVariable("Power int. time")->Spec->Register, kPowerIntTime);
    auto* time = W<QComboBox>("PowerIntTimeComboBox");
    QCOMPARE(time->currentData().toInt(), before);  // the device's minutes are shown
    const int wanted = before == 20 ? 10 : 20;
    time->setCurrentIndex(time->findData(wanted));
    QVERIFY(W<QPushButton>("SaveButton")->isEnabled());
    QCOMPARE(Save(), QString());
    QVERIFY(!W<QPushButton>("SaveButton")->isEnabled());
    QCOMPARE(W<QLabel>("HintLabel")->text(), QString("Device saved"));
    QVERIFY(Devices.Modified);
    Devices.StopVariablesLoop();
    QCOMPARE(ReadRegister(port, 5, kPowerIntTime), wanted);
    QCOMPARE(sim.Command("power-cycle old"), std::string("OK"));
    QCOMPARE(ReadRegister(port, 5, kPowerIntTime), wanted);  // committed
    // The same register written with the unlock but without the commit is lost by a power cycle.
    simtest::TcpTransact(port, 5, simtest::WritePdu(0x2700, {0xA55A}));
    simtest::TcpTransact(port, 5, simtest::WritePdu(kPowerIntTime, {static_cast<uint16_t>(before)}));
    QCOMPARE(ReadRegister(port, 5, kPowerIntTime), before);
    QCOMPARE(sim.Command("power-cycle old"), std::string("OK"));
    QCOMPARE(ReadRegister(port, 5, kPowerIntTime), wanted);
  }

  void modernParametersAreWrittenAndReadBack() {
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"object_code":"0x7000","address":3}]}]})");
    const int port = sim.Port("gw");
    const int lowBits = ReadRegister(port, 3, 0x5005, 2) & 0xFFFF;
    Open(port, {{0x7000, 3, "Tarn"}});
    auto* connection = W<QComboBox>("ConnectionComboBox");
    QVERIFY(connection->count() > 1);
    connection->setCurrentIndex(connection->count() - 1 == connection->currentIndex() ? 0 : connection->count() - 1);
    const int wantedConnection = connection->currentData().toInt();
    W<QPushButton>("AdvancedButton")->click();
    auto* time = W<QComboBox>("PowerIntTimeComboBox");
    time->setCurrentIndex(time->findData(15));
    W<QDoubleSpinBox>("RunHoursThresholdSpinBox")->setValue(12.34);
    QCOMPARE(Save(), QString());
    Devices.StopVariablesLoop();
    QCOMPARE(ReadRegister(port, 3, 0x5000) & 0xFF00, wantedConnection);
    const int md = ReadRegister(port, 3, 0x5005, 2);
    QCOMPARE(md >> 16, 15);
    QCOMPARE(md & 0xFFFF, lowBits);  // the lower half keeps its value
    QCOMPARE(ReadRegister(port, 3, 0x50D8), 1234);
  }

  void aTakenNameIsRefusedAndNothingIsSent() {
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"object_code":"0x7000","address":3},{"object_code":"0x7000","address":4}]}]})");
    Open(sim.Port("gw"), {{0x7000, 3, "First"}, {0x7000, 4, "Second"}});
    const int writes = Writes(sim, 3);
    W<QLineEdit>("NameTextBox")->setText("second");
    W<QLineEdit>("NameTextBox")->textEdited("second");
    QCOMPARE(Save(), QString("An error occured saving device configuration.\n"
                             "A device with the same name is already present.\nPlease insert a different name."));
    QVERIFY(W<QPushButton>("SaveButton")->isEnabled());
    QCOMPARE(Writes(sim, 3), writes);
    QCOMPARE(QString::fromStdString(Devices.Item(0)->Name), QString("First"));
  }

  void aDeviceSilencedMidSaveNamesTheParameter() {
    // The device answers the first parameter written, then nothing until it is power-cycled.
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"object_code":"0x7000","address":3,"name":"dev","faults":{"silent_after_writes":1}}]}]})");
    const int port = sim.Port("gw");
    const int before = ReadRegister(port, 3, 0x5005, 2) >> 16;
    Open(port, {{0x7000, 3, "Tarn"}});
    W<QPushButton>("AdvancedButton")->click();
    auto* time = W<QComboBox>("PowerIntTimeComboBox");
    time->setCurrentIndex(time->findData(before == 30 ? 20 : 30));
    const QString error = Save();
    QCOMPARE(error, QString("An error occured saving device configuration.\n"
                            "Parameter 'External input' cannot be written to the device."));
    QVERIFY(W<QPushButton>("SaveButton")->isEnabled());
    Devices.StopVariablesLoop();
    QCOMPARE(QString::fromStdString(sim.Command("power-cycle dev")), QString("OK"));
    QCOMPARE(ReadRegister(port, 3, 0x5005, 2) >> 16, before);  // left as it was
  }

  void leavingWithUnsavedChangesAsks() {
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"object_code":"0x7000","address":3}]}]})");
    Open(sim.Port("gw"), {{0x7000, 3, "Tarn"}});
    W<QLineEdit>("NameTextBox")->setText("Renamed");
    W<QLineEdit>("NameTextBox")->textEdited("Renamed");
    QString question;
    AnswerNextBox(&question, "ButtonNo");
    W<QPushButton>("BackButton")->click();
    QCOMPARE(question, QString("You have unsaved changes.\n\nAre you sure you want to leave this page?"));
    QCOMPARE(Main->CurrentPage(), static_cast<TPage*>(Page));
    QCOMPARE(W<QLineEdit>("NameTextBox")->text(), QString("Renamed"));
    AnswerNextBox(&question, "ButtonYes");
    W<QPushButton>("HomeButton")->click();
    QCOMPARE(Main->CurrentPage(), static_cast<TPage*>(Main->MenuPage()));
    QVERIFY(!Devices.LoopRunning());
  }

  // Another device with unsaved edits asks first; No (the default button, so Enter keeps them too) stays on the
  // edited device with its edits, Yes shows the other device.
  void choosingAnotherDeviceWithUnsavedChangesAsks() {
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"object_code":"0x7000","address":3},{"object_code":"0x7000","address":4}]}]})");
    Open(sim.Port("gw"), {{0x7000, 3, "First"}, {0x7000, 4, "Second"}});
    Rename("Renamed");
    QVERIFY(W<QPushButton>("SaveButton")->isEnabled());
    QString question, defaultButton;
    QPointer<QTimer> watch = PressEnterOnNextBox(&question, &defaultButton);
    Select(1);
    delete watch.data();
    QCOMPARE(question, QString("You have unsaved changes.\n\nAre you sure you want to select another device?"));
    QCOMPARE(defaultButton, QString("ButtonNo"));
    QCOMPARE(W<QListWidget>("ListBox")->currentRow(), 0);
    QCOMPARE(Page->SelectedDevice()->Name, std::string("First"));
    QCOMPARE(W<QLineEdit>("NameTextBox")->text(), QString("Renamed"));
    QVERIFY(W<QPushButton>("SaveButton")->isEnabled());

    AnswerNextBox(&question, "ButtonYes");
    Select(1);
    QCOMPARE(Page->SelectedDevice()->Name, std::string("Second"));
    QCOMPARE(W<QLineEdit>("NameTextBox")->text(), QString("Second"));
    QVERIFY(!W<QPushButton>("SaveButton")->isEnabled());
    QCOMPARE(Devices.Item(0)->Name, std::string("First"));  // the dropped edit was never written

    // Leaving the page asks with the same safe default.
    Rename("Other");
    defaultButton.clear();
    watch = PressEnterOnNextBox(&question, &defaultButton);
    W<QPushButton>("BackButton")->click();
    delete watch.data();
    QCOMPARE(defaultButton, QString("ButtonNo"));
    QCOMPARE(Main->CurrentPage(), static_cast<TPage*>(Page));
  }

  // The lists filled for the model shown take a new language at once, keeping the choice; no edit is reported.
  void panelListsFollowTheLanguage() {
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"object_code":"0x7000","address":3,"wiring":"3n-3E"},{"object_code":"0x711D","address":4}]}]})");
    Open(sim.Port("gw"), {{0x7000, 3, "Modern"}, {0x711D, 4, "Legacy"}});
    const auto texts = [](const QComboBox* box) {
      QStringList items;
      for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
      return items;
    };
    for (int row : {0, 1}) {
      Select(row);
      auto* connection = qobject_cast<QComboBox*>(PanelControl("ConnectionComboBox"));
      QVERIFY(connection);
      const int chosen = connection->currentIndex();
      QVERIFY(chosen >= 0);
      const QStringList english = texts(connection);
      QVERIFY(!UiTexts.SetLanguage("it-IT", true));
      const QStringList italian = texts(connection);
      QVERIFY2(italian.filter("Trifase").size() + italian.filter("Monofase").size() == italian.size(),
               qPrintable(italian.join(" | ")));
      QCOMPARE(connection->currentIndex(), chosen);
      if (auto* input = qobject_cast<QComboBox*>(PanelControl("ExternalInputComboBox")); input && input->count() > 1)
        QCOMPARE(input->itemText(input->findData(64)), QString("Impulsi di misura"));
      QVERIFY(!W<QPushButton>("SaveButton")->isEnabled());
      QVERIFY(!UiTexts.SetLanguage("en-EN", true));
      QCOMPARE(texts(connection), english);
    }
  }

  // One device of each family and class: every row the model shows gets another value, is saved, and is found in
  // the simulator's registers, also after a power cycle (a legacy device keeps them because of the commit).
  void everyParameterIsWrittenAndReadBack_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("shown");
    const QStringList counters = [] {
      QStringList names;
      for (int n = 1; n <= 12; ++n)
        for (const char* c : {"UnitComboBox", "WeightComboBox", "KtaSpinBox", "KtvSpinBox", "OffTimeComboBox"})
          names << QString("C%1%2").arg(n).arg(c);
      return names;
    }();
    QTest::newRow("legacy meter") << 0x711D
                                  << QStringList{"ConnectionComboBox", "PulseOutputMeasureComboBox",
                                                 "PulseOutputWeightComboBox", "PulseOutputDurationComboBox",
                                                 "PowerIntTimeComboBox", "RunHoursThresholdSpinBox", "KtaSpinBox",
                                                 "KtvSpinBox"};
    QTest::newRow("legacy pulse counters") << 0x711A << counters;
    QTest::newRow("Tarn three-phase") << 0x7006
                                      << QStringList{"ConnectionComboBox", "ExternalInputComboBox", "PulseUnitComboBox",
                                                     "PulseWeightSpinBox", "PowerIntTimeComboBox",
                                                     "RunHoursThresholdSpinBox", "KtaSpinBox", "KtvSpinBox"};
    QTest::newRow("Tarn single-phase") << 0x700D
                                       << QStringList{"ConnectionComboBox", "ExternalInputComboBox",
                                                      "PulseUnitComboBox", "PulseWeightSpinBox",
                                                      "PowerIntTimeComboBox", "RunHoursThresholdSpinBox"};
    QTest::newRow("Tarn R6X") << 0x7024
                              << QStringList{"ConnectionComboBox", "PulseOutputMeasureComboBox",
                                             "PulseOutputWeightComboBox", "PulseOutputDurationComboBox",
                                             "PowerIntTimeComboBox", "RunHoursThresholdSpinBox"};
    QTest::newRow("VelaNx basic") << 0x7100
                                  << QStringList{"ConnectionComboBox", "PowerIntTimeComboBox",
                                                 "RunHoursThresholdSpinBox"};
    QTest::newRow("VelaNx standard") << 0x7112
                                     << QStringList{"ConnectionComboBox", "MaxCurrentComboBox",
                                                    "PowerIntTimeComboBox", "RunHoursThresholdSpinBox"};
  }
  void everyParameterIsWrittenAndReadBack() {
    QFETCH(int, code);
    QFETCH(QStringList, shown);
    TSimProcess sim(QString(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"name":"dev","object_code":"0x%1","address":7}]}]})")
                        .arg(code, 0, 16)
                        .toStdString());
    const int port = sim.Port("gw");
    Open(port, {{static_cast<uint16_t>(code), 7, "Meter"}});
    TDevice* device = Devices.Item(0);
    const bool legacy = QString(device->Model->Spec->PanelKind) == "Legacy";
    QVERIFY(Panel()->parentWidget());
    const std::vector<TEditRow> rows = legacy ? LegacyRows() : ModernRows();
    // In table order, so that a list that shows more rows (the external input, a counter's unit) comes first.
    QStringList seen;
    for (const TEditRow& row : rows) {
      QWidget* control = PanelControl(row.Control);
      QVERIFY2(control, qPrintable(row.Control));
      if (!Shown(control, Panel())) continue;
      seen << row.Control;
      if (row.Edit) ChangeValue(control);
    }
    seen.removeAll("BaudRateComboBox");
    QCOMPARE(seen, shown);
    // The values the panel holds when saving, read again from the device after the loop stopped.
    std::vector<std::pair<const TEditRow*, int64_t>> wanted;
    for (const TEditRow& row : rows)
      if (seen.contains(row.Control)) wanted.emplace_back(&row, RawOf(PanelControl(row.Control), row));
    QCOMPARE(Save(), QString());
    QCOMPARE(W<QLabel>("HintLabel")->text(), QString("Device saved"));
    QVERIFY(Panel());  // the panel stays, reloaded from the device
    Devices.StopVariablesLoop();
    for (bool cycled : {false, true}) {
      if (cycled) QCOMPARE(sim.Command("power-cycle dev"), std::string("OK"));
      for (const auto& [row, raw] : wanted) {
        const TVariable* variable = device->FindVariable(row->Variable);
        QVERIFY2(variable, row->Variable.c_str());
        QVERIFY2(variable->Spec->RegType < rtVirtual, row->Variable.c_str());
        const int value = SimValue(port, 7, variable);
        QVERIFY2(value >= 0, row->Variable.c_str());
        QVERIFY2((value & row->Mask) == static_cast<int>(raw & row->Mask),
                 qPrintable(QString("%1: %2, wanted %3").arg(row->Control).arg(value & row->Mask).arg(raw & row->Mask)));
      }
    }
  }

  // A new unit id is written at once and moves the device in the project; a taken one is refused unsent.
  void theUnitIdMovesTheDevice() {
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"name":"feeder","object_code":"0x7029","address":5},{"name":"other","object_code":"0x7029","address":9}]}]})");
    const int port = sim.Port("gw");
    Open(port, {{0x7029, 5, "Feeder"}, {0x7029, 9, "Other"}});
    TDevice* feeder = Devices.Item(0);
    QCOMPARE(ItemName(0), QString("Feeder"));
    auto* unitId = W<QSpinBox>("UnitIdSpinBox");
    QCOMPARE(unitId->value(), 5);
    const int writes = WritesByName(sim, "feeder") + WritesByName(sim, "other");
    unitId->setValue(9);
    QCOMPARE(Save(), QString("An error occured saving device configuration.\n"
                             "A device with the same unit id is already present.\nPlease select a different unit id."));
    QCOMPARE(WritesByName(sim, "feeder") + WritesByName(sim, "other"), writes);
    QCOMPARE(static_cast<int>(feeder->UnitId), 5);
    QVERIFY(W<QPushButton>("SaveButton")->isEnabled());

    Devices.Modified = false;
    unitId->setValue(12);
    QCOMPARE(Save(), QString());
    QCOMPARE(static_cast<int>(feeder->UnitId), 12);
    QVERIFY(Devices.UsedUnitIds.test(11));
    QVERIFY(!Devices.UsedUnitIds.test(4));
    QVERIFY(Devices.Modified);
    // Sorted by address, the device now follows the other one and stays selected.
    QCOMPARE(ItemName(1), QString("Feeder"));
    QCOMPARE(W<QListWidget>("ListBox")->currentRow(), 1);
    auto* list = W<QListWidget>("ListBox");
    QCOMPARE(list->itemWidget(list->item(1))->findChild<QLabel*>("address")->text(),
             QString::fromStdString(feeder->AddressText()));
    QCOMPARE(W<QSpinBox>("UnitIdSpinBox")->value(), 12);
    // One write: the device's 19200 baud is none of the list's, so the save registered nothing else.
    QCOMPARE(WritesByName(sim, "feeder"), 1);
    QCOMPARE(WritesByName(sim, "other"), 0);
    Devices.StopVariablesLoop();
    QCOMPARE(ReadRegister(port, 12, 0x002B), 12);
  }

  void anEmptyNameIsRefusedAndNothingIsSent_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << "";
    QTest::newRow("blanks") << "   ";
  }
  void anEmptyNameIsRefusedAndNothingIsSent() {
    QFETCH(QString, name);
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"object_code":"0x7000","address":3}]}]})");
    Open(sim.Port("gw"), {{0x7000, 3, "First"}});
    const int writes = Writes(sim, 3);
    Rename(name);
    QCOMPARE(Save(), QString("An error occured saving device configuration.\n"
                             "The device name cannot be empty.\nPlease insert a name."));
    QVERIFY(W<QPushButton>("SaveButton")->isEnabled());
    QCOMPARE(Writes(sim, 3), writes);
    QCOMPARE(QString::fromStdString(Devices.Item(0)->Name), QString("First"));
    QCOMPARE(ItemName(0), QString("First"));
  }

  // The commit answered with an exception, or not acknowledged because the device went silent: the save reports
  // it, and what was written is lost by a power cycle.
  void aFailedCommitIsReported_data() {
    QTest::addColumn<bool>("refused");
    QTest::newRow("exception") << true;
    QTest::newRow("no answer") << false;
  }
  void aFailedCommitIsReported() {
    QFETCH(bool, refused);
    // Silent: the device answers the four parameter writes of this save, each after its unlock, then nothing:
    // the commit's unlock goes unanswered.
    TSimProcess sim(QString(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"name":"old","object_code":"0x711D","address":5,"faults":{%1}}]}]})")
                        .arg(refused ? R"("refuse_commit":true)" : R"("silent_after_writes":8)")
                        .toStdString());
    const int port = sim.Port("gw");
    constexpr uint16_t kPowerIntTime = 0x200A;
    const int before = ReadRegister(port, 5, kPowerIntTime);
    Open(port, {{0x711D, 5, "Old"}});
    W<QPushButton>("AdvancedButton")->click();
    auto* time = W<QComboBox>("PowerIntTimeComboBox");
    const int wanted = before == 20 ? 10 : 20;
    time->setCurrentIndex(time->findData(wanted));
    const QString error = Save();
    QCOMPARE(error, QString("An error occured saving device configuration.\n"
                            "Parameters cannot be permanently saved in the device."));
    QVERIFY(W<QPushButton>("SaveButton")->isEnabled());
    QVERIFY(W<QLabel>("HintLabel")->text().isEmpty());
    Devices.StopVariablesLoop();
    if (refused) QCOMPARE(ReadRegister(port, 5, kPowerIntTime), wanted);  // written, not kept
    QCOMPARE(sim.Command("power-cycle old"), std::string("OK"));
    QCOMPARE(ReadRegister(port, 5, kPowerIntTime), before);
  }

  // The project written to a file after a save and read back restores the names and the saved variables.
  void exportThenImportRestoresNamesAndSavedVariables() {
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"object_code":"0x7000","address":3},{"object_code":"0x711D","address":5}]}]})");
    Open(sim.Port("gw"), {{0x7000, 3, "Tarn"}, {0x711D, 5, "Old"}});
    const struct {
      const char* Name;
      const char* Variable;
      int Shift;
    } devices[] = {{"Incomer", "MD calc settings", 16}, {"Old feeder", "Power int. time", 0}};
    std::vector<int64_t> wanted;
    for (int row : {0, 1}) {
      Select(row);
      Rename(devices[row].Name);
      W<QPushButton>("AdvancedButton")->click();
      auto* time = W<QComboBox>("PowerIntTimeComboBox");
      time->setCurrentIndex((time->currentIndex() + 1) % time->count());
      wanted.push_back(int64_t{time->currentData().toInt()});
      QCOMPARE(Save(), QString());
      W<QPushButton>("SettingsButton")->click();
    }
    W<QPushButton>("HomeButton")->click();
    QCOMPARE(Main->CurrentPage(), static_cast<TPage*>(Main->MenuPage()));
    const QString file = QString::fromStdString((Home / "configured.xml").string());
    Main->FileDialogHook = [file](bool, const QString&, const QString&, const QString&) { return file; };
    QVERIFY(Main->ExportProject());
    // The file keeps the saved variables beside the names; the import takes the devices and their names, and the
    // values come again from the devices when the page reads them.
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(saved.readAll());
    QVERIFY(xml.contains(QString("<MD_calc_settings>%1</MD_calc_settings>").arg(wanted[0] << 16)));
    QVERIFY(xml.contains(QString("<Power_int._time>%1</Power_int._time>").arg(wanted[1])));
    Devices.ClearDevices(true);
    QVERIFY(Main->ImportProject());
    QCOMPARE(Devices.Count(), 2);
    for (int i : {0, 1}) QCOMPARE(QString::fromStdString(Devices.Item(i)->Name), QString(devices[i].Name));
    Main->MenuPage()->UpdateMenuButtons();
    Main->MenuPage()->Button("CfgOnlineEditButton")->click();
    QCOMPARE(Main->CurrentPage(), static_cast<TPage*>(Page));
    for (int row : {0, 1}) {
      Select(row);
      QCOMPARE(ItemName(row), QString(devices[row].Name));
      QCOMPARE(W<QLineEdit>("NameTextBox")->text(), QString(devices[row].Name));
      W<QPushButton>("AdvancedButton")->click();
      QCOMPARE(W<QComboBox>("PowerIntTimeComboBox")->currentData().toInt(), static_cast<int>(wanted[row]));
      W<QPushButton>("SettingsButton")->click();
    }
  }

  // Pictures of the page with a legacy and a modern device, for looking at them (set VEK_SCREENSHOT_DIR).
  void screenshots() {
    const QString dir = qEnvironmentVariable("VEK_SCREENSHOT_DIR");
    if (dir.isEmpty()) QSKIP("VEK_SCREENSHOT_DIR not set");
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"object_code":"0x7000","address":3},{"object_code":"0x711D","address":5}]}]})");
    Open(sim.Port("gw"), {{0x7000, 3, "Incomer"}, {0x711D, 5, "Old feeder"}});
    QTest::qWait(1200);  // the status icons
    for (const char* language : {"en-EN", "it-IT"}) {
      QVERIFY(!UiTexts.SetLanguage(language, true));
      for (int row : {0, 1}) {
        Select(row);
        for (const char* tab : {"SettingsButton", "AdvancedButton"}) {
          W<QPushButton>(tab)->click();
          QVERIFY(Main->grab().save(
              QString("%1/config-%2-%3-%4.png").arg(dir).arg(row == 0 ? "modern" : "legacy", tab, language)));
        }
        W<QPushButton>("SettingsButton")->click();
      }
    }
  }

  // The meters wired one way only show their connection, which the user cannot change and a save does not write.
  void aFixedConnectionIsShownReadOnly_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("connection");
    QTest::newRow("Tarn R1") << 0x7029 << "Single phase 1n-1E";
    QTest::newRow("Tarn R6X legacy") << 0x702C << "Three-phase with neutral 3n-3E";
  }
  void aFixedConnectionIsShownReadOnly() {
    QFETCH(int, code);
    QFETCH(QString, connection);
    TSimProcess sim(QString(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"object_code":"0x%1","address":4}]}]})")
                        .arg(code, 0, 16)
                        .toStdString());
    Open(sim.Port("gw"), {{static_cast<uint16_t>(code), 4, "Fixed"}});
    QWidget* row = PanelControl("ConnectionLayout");
    auto* box = qobject_cast<QComboBox*>(PanelControl("ConnectionComboBox"));
    QVERIFY(row && box);
    QVERIFY(Shown(box, Panel()));
    QVERIFY(!box->isEnabled());
    QCOMPARE(box->currentText(), connection);
    // A picture in each language, for looking at it (set VEK_SCREENSHOT_DIR).
    if (const QString dir = qEnvironmentVariable("VEK_SCREENSHOT_DIR"); !dir.isEmpty()) {
      for (const char* language : {"it-IT", "en-EN"}) {
        QVERIFY(!UiTexts.SetLanguage(language, true));
        QVERIFY(Main->grab().save(QString("%1/config-fixed-%2-%3.png").arg(dir).arg(code, 0, 16).arg(language)));
      }
    }
    Rename("Fixed two");
    QCOMPARE(Save(), QString());
    QCOMPARE(ItemName(0), QString("Fixed two"));
    QCOMPARE(box->currentText(), connection);  // reloaded after the save, unchanged
  }

  // A clean site verified from the page: every device checked, nothing fails (firmware may only warn without
  // packages); the run ends by itself, with Stop offered only while it runs.
  void verifySiteChecksEveryDevice() {
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"name":"incomer","class":1,"object_code":"0x7006","wiring":"3n-3E","load":0.5,"values":{"*KTA":40},"address":1},
      {"name":"old","object_code":"0x711D","load":0.5,"address":5}]}]})");
    Open(sim.Port("gw"), {{0x7006, 1, "Incomer"}, {0x711D, 5, "Old"}});
    // In both languages: the rows come in the user's language, and the run is the same.
    for (const char* language : {"it-IT", "en-EN"}) {
      QVERIFY(!UiTexts.SetLanguage(language, true));
      QCOMPARE(W<QPushButton>("VerifyButton")->text(),
               QString(language[0] == 'i' ? "Verifica impianto" : "Verify site"));
      Shot(Main.get(), QString("config-page-") + language);
      const QString sheet = QString::fromStdString((Home / "acceptance.xlsx").string());
      QFile::remove(sheet);
      const TVerifyRun seen = Verify(vmLetRun, QString("acceptance-") + language, sheet);
      QVERIFY(QFileInfo(sheet).size() > 0);  // the Acceptance sheet, as the command line writes it
      QVERIFY(seen.SaveText.contains("acceptance.xlsx"));
      QVERIFY(seen.CloseAfter);
      QVERIFY(!seen.StopAfter);
      QVERIFY(!seen.Run.Stopped);
      QVERIFY(!seen.Run.ChannelError);
      QVERIFY(seen.Rows > 0);
      QCOMPARE(seen.Rows, static_cast<int>(seen.Run.Rows.size()));
      for (const TAcceptanceRow& row : seen.Run.Rows)
        if (row.Result == arFail)
          QFAIL(qPrintable(QString::fromStdString(row.Device + ": " + row.Check + ": " + row.Reason)));
      bool both[2] = {false, false};
      for (const TAcceptanceRow& row : seen.Run.Rows) both[row.Unit == 1 ? 0 : 1] = true;
      QVERIFY(both[0] && both[1]);
      QCOMPARE(QString::fromStdString(seen.Run.Rows.front().Check),
               QString(language[0] == 'i' ? "Presente" : "Present"));
      QCOMPARE(seen.Progress, seen.ProgressMaximum);
      // The finished run is kept for the project's report, with the project it checked.
      QVERIFY(Data.LastAcceptance);
      QCOMPARE(Data.LastAcceptance->Run.Rows.size(), seen.Run.Rows.size());
      for (size_t i = 0; i < seen.Run.Rows.size(); ++i) {
        QCOMPARE(Data.LastAcceptance->Run.Rows[i].Check, seen.Run.Rows[i].Check);
        QCOMPARE(Data.LastAcceptance->Run.Rows[i].Reason, seen.Run.Rows[i].Reason);
      }
      QVERIFY(SameSiteDevices(Data.LastAcceptance->Project, SiteProjectOf(Devices)));
      QCOMPARE(Data.LastAcceptance->DateTime.size(), size_t(16));
    }
    QVERIFY(Devices.LoopRunning());  // the page polls again afterwards
  }

  // Stop on a site of silent devices ends the run between checks, long before every device is tried.
  void verifySiteStops() {
    TSimProcess sim(kOnePresentMeter);
    OpenWithSilentDevices(sim);
    const TVerifyRun seen = Verify(vmStop, "acceptance-stopped");
    QVERIFY(seen.StopWhileRunning);
    QVERIFY(seen.Run.Stopped);
    QVERIFY(!seen.StopAfter);
    QVERIFY(seen.CloseAfter);
    // The bar shows how far it got, not a whole run; a stopped run is not one for the report.
    QVERIFY2(seen.Progress < seen.ProgressMaximum,
             qPrintable(QString("%1 of %2").arg(seen.Progress).arg(seen.ProgressMaximum)));
    QVERIFY(!Data.LastAcceptance);
  }

  // Escape while the run goes stops it, and the dialog closes by itself once the run has ended.
  void verifySiteEscapeStopsAndCloses() {
    TSimProcess sim(kOnePresentMeter);
    OpenWithSilentDevices(sim);
    const TVerifyRun seen = Verify(vmEscape, "acceptance-escaped");
    QVERIFY(seen.StopWhileRunning);
    QVERIFY(seen.ClosedByItself);
    QVERIFY(seen.Run.Stopped);
    QVERIFY(!Data.LastAcceptance);
    QCOMPARE(Main->CurrentPage(), static_cast<TPage*>(Page));
    QVERIFY(Devices.LoopRunning());
  }

  // A project without devices has nothing to verify.
  void verifySiteNeedsDevices() {
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[]}]})");
    Open(sim.Port("gw"), {});
    QVERIFY(!W<QPushButton>("VerifyButton")->isEnabled());
  }
};

QTEST_MAIN(ConfigPageTest)
#include "ConfigPageTest.moc"
