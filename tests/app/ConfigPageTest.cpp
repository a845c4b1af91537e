// The configuration page and its two panels as an installer uses them, against the simulator.
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/config/ConfigurationForm.h"
#include "app/config/ConfigurationPanel.h"
#include "app/shell/Globals.h"
#include "app/shell/MainForm.h"
#include "app/shell/MenuForm.h"
#include "core/devices/Models.h"
#include "tests/app/GuiTestHome.h"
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
  void Open(int port, const std::vector<std::tuple<uint16_t, int, const char*>>& devices) {
    Main.reset();
    ResetGlobals();
    Main = std::make_unique<TMainForm>(kProgram, QStringList{"-nosplash", "-noswupdate", "-noexupdate"});
    QSignalSpy started(Main.get(), &TMainForm::StartFinished);
    Main->show();
    if (started.isEmpty()) QVERIFY(started.wait(10000));
    Devices.Channel.kind = ckModbusTcp;
    Devices.Channel.host = "127.0.0.1";
    Devices.Channel.port = port;
    Devices.Channel.readTimeout = 300;
    for (auto [code, unit, name] : devices) {
      Devices.AddDevice(CreateDevice(name, Models.Find(code), unit, 0, 0, 0), true);
      Devices.UsedUnitIds.set(unit - 1);
    }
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

  // Save as the user clicks it; the text of an error box, if one came.
  QString Save() {
    QString error;
    QPointer<QTimer> watch = AnswerNextBox(&error, "ButtonOk");
    W<QPushButton>("SaveButton")->click();
    delete watch.data();
    return error;
  }

private slots:
  // Closing the program writes its preferences: into a private home, never the user's own.
  void initTestCase() { Home = MakeGuiTestHome("vek-config-gui"); }
  void cleanupTestCase() {
    Main.reset();
    std::filesystem::remove_all(Home);
  }

  void cleanup() {
    if (!Main) return;
    Devices.StopVariablesLoop();
    CmdLineSwitches.NoExitQuestion = true;
    Main->close();
    Main.reset();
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
    auto* legacyForm = Page->findChild<QWidget*>("ConfigurationLegacyForm");
    auto* modernForm = Page->findChild<QWidget*>("ConfigurationModernForm");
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
    QVERIFY(Page->findChild<QWidget*>("ConfigurationLegacyForm")->findChild<QWidget*>("MainLayout") == nullptr);
    QVERIFY(!W<QPushButton>("SaveButton")->isEnabled());
    Select(1);
    QVERIFY(Page->findChild<QWidget*>("ConfigurationModernForm")->findChild<QWidget*>("MainLayout") == nullptr);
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
    QVERIFY(time->count() > 4);
    const int wanted = before == 4 ? 3 : 4;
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
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"object_code":"0x7000","address":3}]}]})");
    const int port = sim.Port("gw");
    const int before = ReadRegister(port, 3, 0x5005, 2) >> 16;
    Open(port, {{0x7000, 3, "Tarn"}});
    TVariable* connection = Devices.Item(0)->FindVariable("Connection");
    // Once the first parameter is written the device stops answering.
    bool stopped = false;
    QTimer watch;
    watch.setInterval(0);
    connect(&watch, &QTimer::timeout, [&] {
      if (!stopped && connection->WriteStatus == 1) {
        stopped = true;
        sim.Signal(SIGSTOP);
      }
    });
    W<QPushButton>("AdvancedButton")->click();
    auto* time = W<QComboBox>("PowerIntTimeComboBox");
    time->setCurrentIndex(time->findData(before == 30 ? 20 : 30));
    watch.start();
    const QString error = Save();
    sim.Signal(SIGCONT);
    QVERIFY(stopped);
    QCOMPARE(error, QString("An error occured saving device configuration.\n"
                            "Parameter 'External input' cannot be written to the device."));
    QVERIFY(W<QPushButton>("SaveButton")->isEnabled());
    Devices.StopVariablesLoop();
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

  // Pictures of the page with a legacy and a modern device, for looking at them (set VEK_SCREENSHOT_DIR).
  void screenshots() {
    const QString dir = qEnvironmentVariable("VEK_SCREENSHOT_DIR");
    if (dir.isEmpty()) QSKIP("VEK_SCREENSHOT_DIR not set");
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"object_code":"0x7000","address":3},{"object_code":"0x711D","address":5}]}]})");
    Open(sim.Port("gw"), {{0x7000, 3, "Incomer"}, {0x711D, 5, "Old feeder"}});
    QTest::qWait(1200);  // the status icons
    for (int row : {0, 1}) {
      Select(row);
      for (const char* tab : {"SettingsButton", "AdvancedButton"}) {
        W<QPushButton>(tab)->click();
        QVERIFY(Main->grab().save(QString("%1/config-%2-%3.png").arg(dir).arg(row == 0 ? "modern" : "legacy", tab)));
      }
      W<QPushButton>("SettingsButton")->click();
    }
  }
};

QTEST_MAIN(ConfigPageTest)
#include "ConfigPageTest.moc"
