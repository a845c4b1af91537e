// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware upgrade and recovery dialogs as an installer uses them from the search list page, against the
// simulator's boot loaders.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "app/firmware/FirmwareRecoverForm.h"
#include "app/firmware/FirmwareUpgradeForm.h"
#include "app/search/SearchDevicesForm.h"
#include "app/search/SearchListForm.h"
#include "app/shell/Globals.h"
#include "app/window/MainForm.h"
#include "app/shell/MenuForm.h"
#include "app/shell/MessageDialog.h"
#include "app/shell/TextFormat.h"
#include "core/comm/ModbusMBusClient.h"
#include "core/devices/Models.h"
#include "core/firmware/FirmwareImage.h"
#include "tests/FakeClock.h"
#include "core/search/Search.h"
#include "tests/ZipFixture.h"
#include "tests/app/GuiTestHome.h"
#include "tests/app/GuiTestProgram.h"
#include "tests/sim/SimTestUtil.h"

namespace fs = std::filesystem;
using simtest::TSimProcess;

namespace {

const std::string kProgram = std::string(VEK_BIN_DIR) + "/VekCfg";

// Flash windows of the device description beside the program.
constexpr uint32_t kModernBase = 0x10000, kLegacyBase = 0x8000;

// One package as the maker ships it: the description and the image, both encrypted with the package password.
// Without the image entry when withImage is false.
void MakePackage(const fs::path& dir, uint16_t code, uint8_t id, uint32_t version, uint32_t size,
                 bool withImage = true) {
  const bool legacy = id == kLegacyFirmwareId;
  const TFirmwareImage image = MakeImage(legacy ? kLegacyBase : kModernBase, size, {code, id, version});
  const QString v = QString("%1%2%3")
                        .arg(version >> 16, 2, 10, QChar('0'))
                        .arg((version >> 8) & 255, 2, 10, QChar('0'))
                        .arg(version & 255, 2, 10, QChar('0'));
  const std::string name = QString("%1_%2.%3").arg(code, 4, 16).arg(v, legacy ? "mot" : "hex").toStdString();
  const std::string xml = QString(
                              "<FWZ><FWR_packet>%1</FWR_packet><HW ID=\"%2\"><FW ID=\"%3\"><FW_VER>%1</FW_VER>"
                              "<NAME>%4</NAME></FW></HW></FWZ>")
                              .arg(v)
                              .arg(code)
                              .arg(id, 2, 16, QChar('0'))
                              .arg(QString::fromStdString(name))
                              .toStdString();
  std::vector<TZipFixtureEntry> entries = {{"fwz.xml", xml, "KWV8"}};
  if (withImage) entries.push_back({name, legacy ? WriteSRecords(image) : WriteIntelHex(image), "KWV8"});
  QVERIFY(MakeZip((dir / QString("p_%1.fwz").arg(code, 4, 16).toStdString()).string(), entries));
}

// What one run of the upgrade dialog showed and how it closed.
struct TRun {
  QStringList Questions;  // the message boxes, in order
  QStringList Steps;      // the step texts seen in DeviceLabel2
  QString Title, Device, Result, Overall;
  bool OverallShown = false;
  int Modal = -1;
  qint64 LongestGapMs = 0;  // the longest the window kept the user waiting during the run (TUiWatchdog)
};

}  // namespace

class FirmwarePageTest : public QObject {
  Q_OBJECT

  fs::path Home, FirmwareDir;
  // The dialog's pauses (a device starting its new firmware, a line changing its rate) cost no time here; the
  // exchanges keep their windows in real time.
  TFakeClock Clock;
  std::unique_ptr<TMainForm> Main;
  TSearchListForm* Page = nullptr;
  std::vector<std::string> Ports;
  bool English = true;  // the texts are checked (the Italian screenshots run the same cases without that)

  template <class T>
  T* W(const char* name) const {
    for (T* w : Page->findChildren<T*>(name))
      if (!qobject_cast<QDialog*>(w->window())) return w;  // the page's own, not one of its dialogs'
    qFatal("no control %s", name);
  }
  TFirmwareUpgradeForm* Upgrade() const { return Page->FirmwareUpgradeForm(); }

  void Start() {
    QVERIFY(StartProgram(Main, kProgram));
    Page = qobject_cast<TSearchListForm*>(Main->Page("SearchListForm"));
    QVERIFY(Page);
    Page->ComPortLister = [this] { return Ports; };
    Upgrade()->SetClock(Clock);
    Main->MenuPage()->Button("SearchButton")->click();
  }

  void Stop() { StopProgram(Main); }

  // Runs a search with the page's Search button and closes its dialog once it has ended.
  void Search() {
    TSearchDevicesForm* dialog = Page->SearchDevicesForm();
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, [&] {
      auto* ok = dialog->findChild<QPushButton*>("OkButton");
      if (dialog->isVisible() && !ok->isHidden()) ok->click();
    });
    poll.start();
    W<QPushButton>("SearchButton")->click();
  }

  void SearchTcp(int port, int from, int to) {
    W<QComboBox>("ProtocolComboBox")->setCurrentIndex(ckModbusTcp);
    W<QLineEdit>("IpAddressTextBox")->setText(QString("127.0.0.1:%1").arg(port));
    W<QSpinBox>("TcpTimeoutSpinBox")->setValue(2000);
    W<QCheckBox>("ModbusAllAddressesCheckBox")->setChecked(false);
    W<QSpinBox>("ModbusAddressToSpinBox")->setValue(255);
    W<QSpinBox>("ModbusAddressFromSpinBox")->setValue(from);
    W<QSpinBox>("ModbusAddressToSpinBox")->setValue(to);
    Search();
  }

  void UsePort(const std::string& path) {
    Ports = {path + "=veksim line"};
    W<QPushButton>("RtuRefreshComPortsButton")->click();
  }

  void SearchRtu(const std::string& path, int from, int to) {
    UsePort(path);
    W<QComboBox>("ProtocolComboBox")->setCurrentIndex(ckModbusRtu);
    W<QCheckBox>("RtuAllCombinationsCheckBox")->setChecked(false);
    W<QComboBox>("RtuBaudRateComboBox")->setCurrentText("19200");
    W<QComboBox>("RtuParityComboBox")->setCurrentIndex(0);
    W<QSpinBox>("RtuTimeoutSpinBox")->setValue(300);
    W<QCheckBox>("ModbusAllAddressesCheckBox")->setChecked(false);
    W<QSpinBox>("ModbusAddressToSpinBox")->setValue(255);
    W<QSpinBox>("ModbusAddressFromSpinBox")->setValue(from);
    W<QSpinBox>("ModbusAddressToSpinBox")->setValue(to);
    Search();
  }

  // Starts what opens the upgrade dialog (start returns when everything it opened has closed), answers every
  // message box with the button answer names for its text, calls during while the dialog runs, and presses OK
  // at the end.
  TRun Run(const std::function<void()>& start, const std::function<const char*(const QString&)>& answer,
           const std::function<void(TFirmwareUpgradeForm*)>& during = {}) {
    TRun run;
    TFirmwareUpgradeForm* dialog = Upgrade();
    QDeadlineTimer deadline(240000);
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal && modal->objectName() == "MessageDialog") {
        const QString text = modal->findChild<QLabel*>("MessageLabel")->text();
        run.Questions << text;
        // A box that only tells (the last device failed) has OK alone.
        auto* button = modal->findChild<QPushButton*>(answer(text));
        (button ? button : modal->findChild<QPushButton*>("ButtonOk"))->click();
        return;
      }
      if (!dialog->isVisible()) return;
      const QString step = dialog->findChild<QLabel*>("DeviceLabel2")->text();
      if (!step.isEmpty() && (run.Steps.isEmpty() || run.Steps.last() != step)) run.Steps << step;
      auto* ok = dialog->findChild<QPushButton*>("OkButton");
      if (!ok->isHidden()) {
        run.Title = dialog->findChild<QLabel*>("caption")->text();
        run.Device = dialog->findChild<QLabel*>("DeviceLabel1")->text();
        run.Result = step;
        run.Overall = dialog->findChild<QLabel*>("OverallLabel2")->text();
        run.OverallShown = !dialog->findChild<QLabel*>("OverallLabel2")->isHidden();
        ok->click();
      } else if (deadline.hasExpired()) {
        dialog->findChild<QPushButton*>("AbortButton")->click();  // a hung transfer must not hang the suite
      } else if (during) {
        during(dialog);
      }
    });
    connect(dialog, &QDialog::finished, [&](int result) { run.Modal = result; });
    poll.start();
    const TUiWatchdog live;
    start();
    run.LongestGapMs = live.LongestGapMs();
    return run;
  }

  // With VEK_SCREENSHOT_DIR set: a picture named after the case and the language, of the whole screen when the
  // test runs on a display (xvfb-run with QT_QPA_PLATFORM=xcb), else of the widget.
  static void Shot(QWidget* w, const QString& name) {
    const QString dir = qEnvironmentVariable("VEK_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    const QString path = QString("%1/%2-%3.png").arg(dir, name, Q(UiTexts.LanguageId));
    w->window()->repaint();  // what it shows now, without serving the events queued behind
    if (QGuiApplication::platformName() == "xcb")
      QProcess::execute("import", {"-window", "root", path});
    else
      w->grab().save(path);
  }

  static const char* Yes(const QString&) { return "ButtonYes"; }
  static const char* No(const QString&) { return "ButtonNo"; }

  uint32_t Version(int row) const { return Page->Results().Entries[row].FwVersion; }

  // Three modern devices of a gateway, each offered a newer image; the dialog runs until its end. With
  // VEK_SCREENSHOT_DIR set, a picture of the dialog halfway through a transfer is saved there.
  TRun UpgradeThreeDevices(TSimProcess& sim, int* maxProgress) {
    MakePackage(FirmwareDir, 0x7000, 1, 0x020100, 6000);
    MakePackage(FirmwareDir, 0x7024, 3, 0x010100, 5000);
    MakePackage(FirmwareDir, 0x700D, 2, 0x010900, 4000);
    Start();
    SearchTcp(sim.Port("gw"), 1, 3);
    [&] { QCOMPARE(Page->Results().UpgradableCount, 3); }();
    bool shot = false;
    auto* bar = Upgrade()->findChild<QProgressBar*>("DeviceProgressBar");
    const auto watch = connect(bar, &QProgressBar::valueChanged, [&](int value) {
      *maxProgress = std::max(*maxProgress, value);
      if (!shot && value > 400 && Upgrade()->State() == 6 && Upgrade()->Upgraded() == 1) {
        shot = true;
        Shot(Upgrade(), "upgrade");
      }
    });
    const TRun run = Run([&] { W<QPushButton>("FirmwareButton")->click(); }, No);
    disconnect(watch);
    return run;
  }

  static constexpr const char* kThreeDevices = R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"name":"a","object_code":"0x7000","address":1,"firmware":"2.0.9"},
      {"name":"b","object_code":"0x7024","address":2,"firmware":"1.0.9"},
      {"name":"c","object_code":"0x700D","address":3,"firmware":"1.8.0"}]}]})";

private slots:
  void initTestCase() {
    Home = MakeGuiTestHome("vek-firmware-gui");
    FirmwareDir = Home / "firmware";
    fs::create_directories(Home / "etc" / "Vek");
    std::ofstream(Home / "etc" / "Vek" / "VekCfg.conf") << "FirmwareDir=" << FirmwareDir.string() << "\n";
  }
  void cleanupTestCase() { fs::remove_all(Home); }
  void init() {
    fs::remove_all(Home / "config");
    fs::remove_all(FirmwareDir);
    fs::create_directories(FirmwareDir);
    Ports.clear();
  }
  void cleanup() { Stop(); }

  void everyNamedControlExists() {
    Start();
    for (const char* name :
         {"caption", "closebutton", "DeviceLabel1", "DeviceLabel2", "DeviceProgressBar", "OverallLabel1",
          "OverallLabel2", "OverallProgressBar", "EtcLabel", "AbortButton", "OkButton"})
      QVERIFY2(Upgrade()->findChild<QWidget*>(name), name);
    auto* timer = Upgrade()->findChild<QTimer*>("UpgradeTimer");
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 1);
    QVERIFY(!timer->isActive());
    for (const char* name : {"caption", "closebutton", "HintLabel1", "HintLabel2", "ComPortLabel", "ComPortComboBox",
                             "RefreshComPortsButton", "ModelLabel", "ModelComboBox", "CancelButton", "RecoverButton"})
      QVERIFY2(Page->FirmwareRecoverForm()->findChild<QWidget*>(name), name);
    QCOMPARE(Page->FirmwareRecoverForm()->size(), QSize(492, 349));
    QCOMPARE(Page->FirmwareRecoverForm()->findChild<QWidget*>("ModelComboBox")->width(), 341);
  }

  // Three modern devices upgraded one after another; the re-read finds each with its new version.
  void threeDevicesAreUpgradedAndFoundWithTheirNewVersions() {
    TSimProcess sim(kThreeDevices);
    int maxProgress = 0;
    const TRun run = UpgradeThreeDevices(sim, &maxProgress);
    QVERIFY2(run.Questions.isEmpty(), qPrintable(run.Questions.join(" | ")));
    QCOMPARE(run.Modal, int(ModalResult::Ok));
    QCOMPARE(run.Title, QString("Firmware upgrade"));
    QCOMPARE(run.Overall, QString("Upgraded firmware: 3, failed: 0, remaining: 0"));
    QCOMPARE(run.Result, QString("Device firmware has been successfully upgraded"));
    QCOMPARE(run.Device, QString("Upgrading %1 at address 3").arg(Q(Page->Results().Entries[2].Text)));
    QVERIFY(run.Steps.contains("Preparing..."));
    QCOMPARE(maxProgress, 1000);                // the device bar reached its end
    QVERIFY(Upgrade()->TempDirPath().empty());  // the private folder went with the dialog
    // The re-read after the dialog: every device runs its new version and none is offered an upgrade.
    QCOMPARE(Version(0), 0x020100u);
    QCOMPARE(Version(1), 0x010100u);
    QCOMPARE(Version(2), 0x010900u);
    QCOMPARE(Page->Results().UpgradableCount, 0);
    QCOMPARE(W<QLabel>("TableFirmwareLabel0")->text(), QString("2.1.0"));
    // Nothing is left ticked: no row box, "all" unticked, and Upgrade FW cannot be pressed.
    for (int row = 0; row < 3; ++row)
      QVERIFY(!Page->findChild<QCheckBox*>(QString("TableFirmwareCheckBox%1").arg(row)));
    QVERIFY(!W<QCheckBox>("AllFirmwareCheckBox")->isChecked());
    QVERIFY(!W<QPushButton>("FirmwareButton")->isEnabled());
  }

  // The second of three transfers fails (the device's final check finds a damaged block): Yes goes on with the
  // third, No stops before it.
  void transferFailureAnsweredWithContinueAndWithStop_data() {
    QTest::addColumn<bool>("goOn");
    QTest::addColumn<QString>("overall");
    QTest::addColumn<uint32_t>("third");
    QTest::newRow("continue") << true << "Upgraded firmware: 2, failed: 1, remaining: 0" << 0x020100u;
    QTest::newRow("stop") << false << "Upgraded firmware: 1, failed: 1, remaining: 1" << 0x020009u;
  }
  void transferFailureAnsweredWithContinueAndWithStop() {
    QFETCH(bool, goOn);
    QFETCH(QString, overall);
    QFETCH(uint32_t, third);
    MakePackage(FirmwareDir, 0x7000, 1, 0x020100, 5000);
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"name":"a","object_code":"0x7000","address":1,"firmware":"2.0.9"},
      {"name":"b","object_code":"0x7000","address":2,"firmware":"2.0.9"},
      {"name":"c","object_code":"0x7000","address":3,"firmware":"2.0.9"}]}]})");
    QCOMPARE(QString::fromStdString(sim.Command("break-transfer b 3 corrupt")), QString("OK"));
    Start();
    SearchTcp(sim.Port("gw"), 1, 3);
    QCOMPARE(Page->Results().UpgradableCount, 3);
    const TRun run = Run([&] { W<QPushButton>("FirmwareButton")->click(); }, goOn ? Yes : No);
    QCOMPARE(run.Questions.size(), 1);
    QVERIFY2(run.Questions[0].startsWith("An error occured upgrading firmware of ") &&
                 run.Questions[0].contains(" at address 2.\nError: ") &&
                 run.Questions[0].endsWith("Would you like to continue to upgrade other devices?"),
             qPrintable(run.Questions[0]));
    QCOMPARE(run.Overall, overall);
    QCOMPARE(run.Modal, int(ModalResult::Cancel));
    QCOMPARE(Version(0), 0x020100u);
    QCOMPARE(Version(1), 0x020009u);  // a modern device keeps running its old version
    QCOMPARE(Version(2), third);
  }

  // A legacy device whose transfer broke is left in its boot loader (No), where the search cannot find it; the
  // recovery dialog reinstalls its image at address 255, and the search finds it again with the new version.
  void legacyFailureFollowedByRecovery() {
    MakePackage(FirmwareDir, 0x711F, kLegacyFirmwareId, 0x010300, 3000);
    TSimProcess sim(R"({"lines":[{"kind":"rtu","name":"bus","baud":19200,"devices":[
      {"name":"old","class":13,"address":11,"firmware":"1.2.3"}]}]})");
    QCOMPARE(QString::fromStdString(sim.Command("break-transfer old 4 corrupt")), QString("OK"));
    Start();
    SearchRtu(sim.Endpoint("bus"), 11, 11);
    QCOMPARE(Page->Results().UpgradableCount, 1);
    TRun run = Run([&] { W<QPushButton>("FirmwareButton")->click(); }, No);
    QCOMPARE(run.Questions.size(), 1);
    if (English)
      QVERIFY2(run.Questions[0].contains("Would you like to try to recover the device firmware?") &&
                   run.Questions[0].contains(QString::fromUtf8("Answering \u201CNo\u201D")),
               qPrintable(run.Questions[0]));
    if (English) QCOMPARE(run.Overall, QString("Upgraded firmware: 0, failed: 1, remaining: 0"));
    QCOMPARE(run.Modal, int(ModalResult::Cancel));
    QCOMPARE(Page->Results().IdentifiedCount, 0);  // the re-read no longer finds it at its address

    QCOMPARE(QString::fromStdString(sim.Command("break-transfer old -1")), QString("OK"));
    TFirmwareRecoverForm* recover = Page->FirmwareRecoverForm();
    // What the recovery dialog offered when it opened, before the user chose.
    QString port, offered;
    int modelIndex = -2;
    bool enabledAtFirst = true, chosen = false;
    QTimer user;
    user.setInterval(5);
    connect(&user, &QTimer::timeout, [&] {
      if (!recover->isVisible() || QApplication::activeModalWidget() != recover) return;
      user.stop();
      auto* models = recover->findChild<QComboBox*>("ModelComboBox");
      port = recover->findChild<QComboBox*>("ComPortComboBox")->currentText();
      modelIndex = models->currentIndex();
      enabledAtFirst = recover->findChild<QPushButton*>("RecoverButton")->isEnabled();
      const int at = models->findText("Vela K4 E - ", Qt::MatchStartsWith);
      if (at < 0) {
        recover->findChild<QPushButton*>("CancelButton")->click();
        return;
      }
      offered = models->itemText(at);
      models->setCurrentIndex(at);
      Shot(recover, "recover");
      chosen = true;
      recover->findChild<QPushButton*>("RecoverButton")->click();
    });
    user.start();
    bool shot = false;
    const auto watch =
        connect(Upgrade()->findChild<QProgressBar*>("DeviceProgressBar"), &QProgressBar::valueChanged, [&](int value) {
          if (shot || value <= 400 || Upgrade()->State() != 6) return;
          shot = true;
          Shot(Upgrade(), "recovery");
        });
    run = Run([&] { W<QPushButton>("RecoverButton")->click(); }, Yes);
    disconnect(watch);
    QCOMPARE(port, Q(sim.Endpoint("bus")));
    QCOMPARE(modelIndex, -1);
    QVERIFY(!enabledAtFirst);
    QVERIFY2(offered.endsWith(" - FW: 1.3.0"), qPrintable(offered));
    QVERIFY(chosen);
    QCOMPARE(run.Questions.size(), 1);
    if (English)
      QVERIFY2(run.Questions[0].startsWith("Are you sure to try to recover firmware of a ") &&
                   run.Questions[0].endsWith("Firmware version 1.3.0 will be uploaded."),
               qPrintable(run.Questions[0]));
    QCOMPARE(run.Title, English ? QString("Firmware recovery") : QString("Ripristino firmware"));
    QVERIFY2(run.Device.startsWith(English ? "Recovering " : "Ripristino di "), qPrintable(run.Device));
    QVERIFY(!run.OverallShown);
    if (English) QCOMPARE(run.Result, QString("Device firmware has been successfully recovered"));
    QCOMPARE(run.Modal, int(ModalResult::Ok));
    QVERIFY(!recover->isVisible());

    SearchRtu(sim.Endpoint("bus"), 11, 11);
    QCOMPARE(Page->Results().IdentifiedCount, 1);
    QCOMPARE(Version(0), 0x010300u);
  }

  // An M-Bus device at 2400 baud is raised to 9600 for the transfer (the user agreed), switched to Modbus,
  // upgraded, and set back to 2400, where the re-read finds it with its new version.
  void mbusDeviceIsRaisedTo9600AndRestored() {
    MakePackage(FirmwareDir, 0x7000, 1, 0x020100, 3000);
    TSimProcess sim(R"({"lines":[{"kind":"mbus","name":"m","baud":2400,"devices":[
      {"name":"a","object_code":"0x7000","address":5,"identification_no":12345678,"firmware":"2.0.9"}]}]})");
    Start();
    Ports = {sim.Endpoint("m") + "=veksim line"};
    W<QPushButton>("MBusRefreshComPortsButton")->click();
    W<QComboBox>("ProtocolComboBox")->setCurrentIndex(ckMBus);
    W<QComboBox>("MBusBaudRateComboBox")->setCurrentText("2400");
    W<QCheckBox>("SecondaryAddressingCheckBox")->setChecked(false);
    W<QCheckBox>("MBusAllAddressesCheckBox")->setChecked(false);
    W<QSpinBox>("MBusAddressToSpinBox")->setValue(250);
    W<QSpinBox>("MBusAddressFromSpinBox")->setValue(5);
    W<QSpinBox>("MBusAddressToSpinBox")->setValue(5);
    Search();
    QCOMPARE(Page->Results().UpgradableCount, 1);
    const TRun run = Run([&] { W<QPushButton>("FirmwareButton")->click(); }, Yes);
    QCOMPARE(run.Questions.size(), 1);
    QVERIFY2(run.Questions[0].startsWith("To improve performance"), qPrintable(run.Questions[0]));
    QCOMPARE(run.Result, QString("Device firmware has been successfully upgraded"));
    QCOMPARE(run.Modal, int(ModalResult::Ok));
    // The line steps and their pauses ran while the dialog stayed live.
    QVERIFY2(run.LongestGapMs < TUiWatchdog::kMarginMs, qPrintable(QString("waited %1 ms").arg(run.LongestGapMs)));
    for (const char* step :
         {"Selecting device...", "Increasing baud rate...", "Switching protocol...", "Restoring original baud rate..."})
      QVERIFY2(run.Steps.contains(step), qPrintable(step + (" not in: " + run.Steps.join(" | "))));
    QVERIFY(!run.Steps.contains("Restoring original protocol..."));  // the device left its boot loader in M-Bus
    // The re-read talks to it at 2400 baud.
    QCOMPARE(Page->Results().IdentifiedCount, 1);
    QCOMPARE(Version(0), 0x020100u);
  }

  // A legacy device on an M-Bus line, reached by its identification number: selected, switched to Modbus (253),
  // upgraded, and switched back to M-Bus by the dialog's reopened client, so it is not left speaking Modbus.
  // The search list does not offer such a device (the walk cannot tell a legacy model on M-Bus, and legacy
  // images go only over Modbus RTU), so the dialog is started with its entry directly.
  void legacyMBusDeviceByIdentificationNumberIsSwitchedBack_data() {
    QTest::addColumn<bool>("force9600");
    QTest::newRow("at the line's 2400 baud") << false;
    QTest::newRow("raised to 9600 baud") << true;
  }
  void legacyMBusDeviceByIdentificationNumberIsSwitchedBack() {
    QFETCH(bool, force9600);
    MakePackage(FirmwareDir, 0x711D, kLegacyFirmwareId, 0x010400, 2000);
    TSimProcess sim(R"({"lines":[{"kind":"mbus","name":"m","baud":2400,"parity":"even","devices":[
      {"name":"vela","object_code":"0x711D","address":5,"identification_no":30000005,"manufacturer":"ORU",
       "firmware":"1.2.3"}]}]})");
    Start();
    TModbusClientParams channel;
    channel.Kind = ckMBus;
    channel.ComPort = sim.Endpoint("m");
    channel.BaudRate = 2400;
    channel.Parity = 2;
    channel.SecondaryAddressing = true;
    TFirmwareToUpgrade f;
    f.ObjectCode = 0x711D;
    f.DeviceText = "Vela H9 A3";
    f.Legacy = true;
    f.UnitId = 253;
    f.IdentificationNo = 0x30000005;
    f.CurrentVersion = 0x010203;
    f.PartId = kLegacyFirmwareId;
    f.NewVersion = 0x010400;
    f.PackagePath = (FirmwareDir / "p_711d.fwz").string();
    f.FileName = "711d_010400.mot";
    f.Size = 2000;
    const TRun run = Run(
        [&] {
          Upgrade()->Prepare(channel, force9600, {f}, false);
          Upgrade()->exec();
        },
        No);
    QVERIFY2(run.Questions.isEmpty(), qPrintable(run.Questions.join(" | ")));
    QStringList steps = {"Selecting device...", "Switching protocol...", "Restoring original protocol..."};
    if (force9600) steps << "Increasing baud rate..." << "Restoring original baud rate...";
    for (const QString& step : steps)
      QVERIFY2(run.Steps.contains(step), qPrintable(step + " not in: " + run.Steps.join(" | ")));
    QCOMPARE(run.Device, QString("Upgrading Vela H9 A3 at address 30000005"));
    QCOMPARE(run.Result, QString("Device firmware has been successfully upgraded"));
    QCOMPARE(run.Modal, int(ModalResult::Ok));
    QVERIFY2(run.LongestGapMs < TUiWatchdog::kMarginMs, qPrintable(QString("waited %1 ms").arg(run.LongestGapMs)));

    // It speaks M-Bus again, at the line's rate, and runs the new image.
    TModbusMBusClient client(channel);
    QVERIFY(client.Open());
    QCOMPARE(client.SelectSlave(0x30000005), 0);
    client.Close();
    TFieldStructure table;
    table.Count = 1;
    table.Entries[0].Kind = fkLegacy;
    table.Entries[0].IdentificationNo = 0x30000005;
    TGetFieldInfoData reread;
    reread.Results = &table;
    reread.Indices = {0};
    reread.Models = &Models;
    GetDevicesData(channel, reread);
    QCOMPARE(table.Entries[0].ObjectCode, uint16_t(0x711D));
    QCOMPARE(table.Entries[0].FwVersion, 0x010400u);
  }

  // Abort while the device has stopped answering mid-transfer: asked first, the engine stops, the result is Abort.
  void abortDuringTransfer() {
    MakePackage(FirmwareDir, 0x7000, 1, 0x020100, 8000);
    // A serial line: a device that stops answering keeps the engine waiting (a gateway would answer for it).
    TSimProcess sim(R"({"lines":[{"kind":"rtu","name":"bus","baud":19200,"devices":[
      {"name":"a","object_code":"0x7000","address":1,"firmware":"2.0.9"},
      {"name":"b","object_code":"0x7000","address":2,"firmware":"2.0.9"}]}]})");
    QCOMPARE(QString::fromStdString(sim.Command("break-transfer a 5")), QString("OK"));
    Start();
    SearchRtu(sim.Endpoint("bus"), 1, 2);
    QCOMPARE(Page->Results().UpgradableCount, 2);
    // Pressed as soon as the first block has gone.
    bool pressed = false;
    auto* bar = Upgrade()->findChild<QProgressBar*>("DeviceProgressBar");
    const auto watch = connect(bar, &QProgressBar::valueChanged, [&](int value) {
      if (pressed || value <= 0 || Upgrade()->State() != 6) return;
      pressed = true;
      QTimer::singleShot(0, Upgrade()->findChild<QPushButton*>("AbortButton"), &QPushButton::click);
    });
    const TRun run = Run([&] { W<QPushButton>("FirmwareButton")->click(); }, Yes);
    disconnect(watch);
    QVERIFY(pressed);
    QVERIFY2(run.Questions.size() == 1, qPrintable(run.Questions.join(" | ")));
    QVERIFY2(run.Questions[0].startsWith("Aborting firmware upgrading procedure may cause device failure."),
             qPrintable(run.Questions[0]));
    QCOMPARE(run.Modal, int(ModalResult::Abort));
    QCOMPARE(run.Overall, QString("Upgraded firmware: 0, failed: 1, remaining: 1"));
    QCOMPARE(Version(0), 0x020009u);
    QCOMPARE(Version(1), 0x020009u);  // the second was never started
  }

  // A package without the image it names: "Unable to locate firmware file", asked, and the device untouched.
  void packageMissingItsImage() {
    MakePackage(FirmwareDir, 0x7000, 1, 0x020100, 3000, false);
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"name":"a","object_code":"0x7000","address":1,"firmware":"2.0.9"}]}]})");
    Start();
    TFirmwareToUpgrade f;
    f.ObjectCode = 0x7000;
    f.DeviceText = "Tarn";
    f.UnitId = 1;
    f.CurrentVersion = 0x020009;
    f.BootVersion = 0x010000;
    f.PartId = 1;
    f.NewVersion = 0x020100;
    f.PackagePath = (FirmwareDir / "p_7000.fwz").string();
    f.FileName = "7000_020100.hex";
    f.Size = 3000;
    TModbusClientParams channel;
    channel.Kind = ckModbusTcp;
    channel.Host = "127.0.0.1";
    channel.Port = sim.Port("gw");
    const TRun run = Run(
        [&] {
          Upgrade()->Prepare(channel, false, {f}, false);
          Upgrade()->exec();
        },
        Yes);
    QCOMPARE(run.Questions.size(), 1);
    // The only device: the box tells the error and asks nothing about other devices.
    QCOMPARE(
        run.Questions[0],
        QString("An error occured upgrading firmware of Tarn at address 1.\nError: Unable to locate firmware file"));
    QVERIFY(run.Steps.contains("Unable to locate firmware file"));
    QCOMPARE(run.Result, QString("An error occured during firmware upgrade"));
    QCOMPARE(run.Modal, int(ModalResult::Cancel));
    QCOMPARE(sim.DeviceStats(1).value("requests", -1), 0);
  }

  // The same upgrade in Italian, for looking at it (set VEK_SCREENSHOT_DIR).
  void screenshotsInItalian() {
    if (qEnvironmentVariable("VEK_SCREENSHOT_DIR").isEmpty()) QSKIP("VEK_SCREENSHOT_DIR not set");
    qputenv("LC_ALL", "it_IT.UTF-8");
    TSimProcess sim(kThreeDevices);
    int maxProgress = 0;
    const TRun run = UpgradeThreeDevices(sim, &maxProgress);
    qputenv("LC_ALL", "en_US.UTF-8");
    QCOMPARE(run.Title, QString::fromUtf8("Aggiornamento firmware"));
    QCOMPARE(run.Modal, int(ModalResult::Ok));
    Stop();
    qputenv("LC_ALL", "it_IT.UTF-8");
    English = false;
    legacyFailureFollowedByRecovery();
    English = true;
    qputenv("LC_ALL", "en_US.UTF-8");
  }
};

QTEST_MAIN(FirmwarePageTest)
#include "FirmwarePageTest.moc"
