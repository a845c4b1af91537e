// SPDX-License-Identifier: GPL-3.0-or-later
// The search page's line kinds beyond the four protocols (Modbus RTU and M-Bus through a transparent gateway), the
// RS-485 direction setting of serial lines, and the line diagnosis offered when a search finds nothing.
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <pugixml.hpp>
#include <sstream>

#include "app/search/LineDiagnosisDialog.h"
#include "app/search/SearchDevicesForm.h"
#include "app/search/SearchLineKinds.h"
#include "app/search/SearchListForm.h"
#include "app/shell/Globals.h"
#include "app/window/MainForm.h"
#include "app/shell/MenuForm.h"
#include "app/shell/MessageDialog.h"
#include "app/shell/TextFormat.h"
#include "core/comm/ModbusClient.h"
#include "tests/app/GuiTestHome.h"
#include "tests/app/GuiTestProgram.h"
#include "tests/sim/SimTestUtil.h"

namespace fs = std::filesystem;
using simtest::TSimProcess;

namespace {

// Path of the program under test; Start launches it, and the restart in
// lineKindAndRs485AreKeptAsPreferences does it again.
const std::string kProgram = std::string(VEK_BIN_DIR) + "/VekCfg";
// The command-line tool whose search serves as the reference for the page's search.
const QString kCli = QString(VEK_BIN_DIR) + "/vekcfg-cli";

// Three Modbus devices at addresses 1, 2 and 4, all inside the range 1 to 5 searched over the
// gateway; only the first gives a firmware.
const char* const kRtuDevices = R"([
  {"object_code":"0x7000","address":1,"firmware":"1.2.3"},
  {"object_code":"0x702C","address":2},
  {"object_code":"0x7114","address":4}])";
// Two M-Bus devices at addresses 1 and 3, inside the range 1 to 4 searched, each with its own
// identification number.
const char* const kMBusDevices = R"([
  {"object_code":"0x7011","address":1,"identification_no":12345678},
  {"object_code":"0x7011","address":3,"identification_no":12345679}])";

// The search dialog's two labels as read at the moment its OK button showed; both stay empty if it
// never did.
struct TSearchEnd {
  QString AddressText, ParamsText;
};

}  // namespace

// Each test function starts the program with the config folder removed; only the preferences test
// restarts it within a test.
class SearchLinesTest : public QObject {
  Q_OBJECT

  fs::path Home;
  std::unique_ptr<TMainForm> Main;
  TSearchListForm* Page = nullptr;
  // What the replaced port lister returns; the tests fill it before refreshing the port list.
  std::vector<std::string> Ports;

  // A control of the page itself, not of one of its dialogs.
  template <class T>
  T* W(const char* name) const {
    // The page's dialogs can hold controls with the same names; the first match whose window is
    // not a QDialog is the page's own. With no match the run stops through qFatal.
    for (T* w : Page->findChildren<T*>(name))
      if (!qobject_cast<QDialog*>(w->window())) return w;
    qFatal("no control %s", name);
  }

  void Start() {
    QVERIFY(StartProgram(Main, kProgram));
    Page = qobject_cast<TSearchListForm*>(Main->Page("SearchListForm"));
    QVERIFY(Page);
    // Ports come from the test instead of the system, so a simulator endpoint or a missing path
    // can be offered.
    Page->ComPortLister = [this] { return Ports; };
    // The search page is reached through the menu button, and must then be the current page.
    Main->MenuPage()->Button("SearchButton")->click();
    QCOMPARE(Main->CurrentPage(), static_cast<TPage*>(Page));
  }

  // Clicks Search and presses OK once the search has ended.
  TSearchEnd Search() {
    TSearchEnd end;
    TSearchDevicesForm* dialog = Page->SearchDevicesForm();
    QTimer poll;
    poll.setInterval(5);
    QDeadlineTimer deadline(120000);
    // The Search click runs the dialog modally, so only this timer can act while it is open; until
    // it is visible each tick does nothing.
    connect(&poll, &QTimer::timeout, [&] {
      if (!dialog->isVisible()) return;
      auto* ok = dialog->findChild<QPushButton*>("OkButton");
      // OK appears once the search has ended; the labels are read before the click closes the
      // dialog.
      if (!ok->isHidden()) {
        end.AddressText = dialog->findChild<QLabel*>("AddressLabel")->text();
        end.ParamsText = dialog->findChild<QLabel*>("ParamsLabel")->text();
        ok->click();
      } else if (deadline.hasExpired()) {
        dialog->findChild<QPushButton*>("AbortButton")->click();
      }
    });
    poll.start();
    // Returns after the modal dialog has closed; the timer is a local and stops with the function.
    W<QPushButton>("SearchButton")->click();
    return end;
  }

  void Range(const char* from, const char* to, const char* all, int first, int last) {
    // Unticking "all addresses" first, so the range typed below is the one used.
    W<QCheckBox>(all)->setChecked(false);
    // To is raised to 250 before From is set, then given its value, so From is never set while To
    // may still be below it.
    W<QSpinBox>(to)->setValue(250);
    W<QSpinBox>(from)->setValue(first);
    W<QSpinBox>(to)->setValue(last);
  }

  // What the command line's search finds on the same channel, as JSON.
  static QJsonObject CliSearch(const QStringList& args) {
    QProcess cli;
    // Search subcommand with JSON output and --quiet, so standard output holds only the JSON
    // document.
    cli.start(kCli, QStringList{"search"} + args + QStringList{"--format", "json", "--quiet"});
    // On timeout the object is empty, which the caller checks for.
    if (!cli.waitForFinished(120000)) return {};
    return QJsonDocument::fromJson(cli.readAllStandardOutput()).object();
  }

  // What the diagnosis dialog shows once its probes have ended; Close is pressed then. `shoot` may take its picture.
  QList<QStringList> Diagnose(const std::function<void(QDialog*)>& shoot = {}) {
    // The diagnosis dialog is owned by the page's line-kinds part and shown modally by the
    // Diagnose button.
    TLineDiagnosisDialog* dialog = Page->LineKindsOfPage()->DiagnosisDialog();
    QList<QStringList> rows;
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, [&] {
      auto* close = dialog->findChild<QPushButton*>("CloseButton");
      // The Close button is hidden while probes run; the table is read only once it shows.
      if (!dialog->isVisible() || close->isHidden()) return;
      // Stopped first, so no later tick runs while the table is read and the dialog closes.
      poll.stop();
      auto* table = dialog->findChild<QTableWidget*>("FindingsTable");
      for (int r = 0; r < table->rowCount(); ++r)
        rows << QStringList{table->item(r, 0)->text(), table->item(r, 1)->text(), table->item(r, 2)->text()};
      // The picture is taken while the findings are on screen, before Close.
      if (shoot) shoot(dialog);
      close->click();
    });
    poll.start();
    W<QPushButton>("DiagnoseButton")->click();  // returns when the modal dialog has closed
    return rows;
  }

  void ChooseRtu(const std::string& path, int from, int to) {
    // One port entry: the path, then "=" and a label.
    Ports = {path + "=veksim line"};
    // Refresh makes the port combo ask the replaced lister again.
    W<QPushButton>("RtuRefreshComPortsButton")->click();
    W<QComboBox>("ProtocolComboBox")->setCurrentIndex(ckModbusRtu);
    // Unticked so only the baud rate chosen below is tried.
    W<QCheckBox>("RtuAllCombinationsCheckBox")->setChecked(false);
    W<QComboBox>("RtuBaudRateComboBox")->setCurrentText("19200");
    W<QSpinBox>("RtuTimeoutSpinBox")->setValue(100);
    Range("ModbusAddressFromSpinBox", "ModbusAddressToSpinBox", "ModbusAllAddressesCheckBox", from, to);
  }

private slots:
  void initTestCase() { Home = MakeGuiTestHome("vek-search-lines-gui"); }
  void cleanupTestCase() { fs::remove_all(Home); }
  void init() {
    // Preferences saved by an earlier test are removed, so each test starts from defaults.
    fs::remove_all(Home / "config");
    Ports.clear();
    Start();
  }
  void cleanup() {
    // The variables loop is stopped before the program, as a search or a project may have started
    // it.
    Devices.StopVariablesLoop();
    StopProgram(Main);
  }

  // A row gives the protocol combo index and four space-separated lists of control names, checked
  // as shown, hidden, enabled and disabled; an empty list checks nothing.
  void gatewayTakesThePlaceOfTheComPort_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("hidden");
    QTest::addColumn<QString>("enabled");
    QTest::addColumn<QString>("disabled");
    // The first three indices are the plain line kinds; kRtuOverTcp and kMBusOverTcp follow them.
    QTest::newRow("Modbus RTU") << 0 << "RtuComPortComboBox RtuRefreshComPortsButton Rs485CheckBox AdvancedLabel"
                                << "RtuTcpIpAddressTextBox RtuGatewayLabel LineRateLabel"
                                << "RtuAllCombinationsCheckBox"
                                << "RtuBaudRateComboBox RtuParityComboBox";
    QTest::newRow("Modbus TCP") << 1 << "IpAddressTextBox"
                                << "Rs485CheckBox AdvancedLabel LineRateLabel"
                                << ""
                                << "RtuBaudRateComboBox";
    QTest::newRow("M-Bus") << 2 << "MBusComPortComboBox Rs485CheckBox"
                           << "MBusTcpIpAddressTextBox MBusGatewayLabel LineRateLabel"
                           << "MBusBaudRateComboBox"
                           << "";
    QTest::newRow("Modbus RTU over TCP")
        << int(TSearchLineKinds::kRtuOverTcp)
        << "RtuGatewayLabel RtuTcpIpAddressTextBox RtuTimeoutSpinBox RtuBaudRateComboBox LineRateLabel "
           "ModbusAddressFromSpinBox"
        << "RtuComPortComboBox RtuRefreshComPortsButton Rs485CheckBox AdvancedLabel"
        << "RtuBaudRateComboBox"
        << "RtuParityComboBox StopBitsComboBox RtuAllCombinationsCheckBox";
    QTest::newRow("M-Bus over TCP") << int(TSearchLineKinds::kMBusOverTcp)
                                    << "MBusGatewayLabel MBusTcpIpAddressTextBox SecondaryAddressingCheckBox "
                                       "MBusBaudRateComboBox LineRateLabel MBusAddressFromSpinBox"
                                    << "MBusComPortComboBox MBusRefreshComPortsButton Rs485CheckBox"
                                    << "MBusBaudRateComboBox"
                                    << "";
  }
  void gatewayTakesThePlaceOfTheComPort() {
    QFETCH(int, index);
    QFETCH(QString, shown);
    QFETCH(QString, hidden);
    QFETCH(QString, enabled);
    QFETCH(QString, disabled);
    W<QCheckBox>("RtuAllCombinationsCheckBox")->setChecked(true);  // remembered, but not for a gateway's line
    W<QComboBox>("ProtocolComboBox")->setCurrentIndex(index);
    // Splits a list and checks each named control, naming the one that fails.
    auto each = [this](const QString& names, const std::function<bool(QWidget*)>& test, const char* what) {
      for (const QString& n : names.split(' ', Qt::SkipEmptyParts))
        QVERIFY2(test(W<QWidget>(n.toUtf8().constData())), qPrintable(n + " is not " + what));
    };
    // isVisibleTo: the page is shown, but only the chosen layout of the stack is.
    each(
        shown, [this](QWidget* w) { return w->isVisibleTo(Page); }, "shown");
    each(
        hidden, [this](QWidget* w) { return !w->isVisibleTo(Page); }, "hidden");
    each(
        enabled, [](QWidget* w) { return w->isEnabled(); }, "enabled");
    each(
        disabled, [](QWidget* w) { return !w->isEnabled(); }, "disabled");
    // On the RTU gateway kind the all-combinations box reads unticked.
    if (index == TSearchLineKinds::kRtuOverTcp) QVERIFY(!W<QCheckBox>("RtuAllCombinationsCheckBox")->isChecked());
    W<QComboBox>("ProtocolComboBox")->setCurrentIndex(ckModbusRtu);
    // Back on plain RTU the tick set earlier is shown again, so the choice was kept across the
    // gateway kind.
    QVERIFY(W<QCheckBox>("RtuAllCombinationsCheckBox")->isChecked());
  }

  // A row gives the combo index, the simulator line, the matching command-line switch and the
  // protocol text expected in the project file.
  void overTcpSearchFindsWhatTheCommandLineFinds_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("cliKind");
    QTest::addColumn<QString>("protocol");  // in the project file
    QTest::newRow("Modbus RTU over TCP")
        << int(TSearchLineKinds::kRtuOverTcp)
        << QString(R"({"kind":"rtu","name":"gw","baud":9600,"over_tcp":true,"timing":true,"devices":%1})")
               .arg(kRtuDevices)
        << "--rtu-tcp"
        << "modbus-rtu-tcp";
    QTest::newRow("M-Bus over TCP")
        << int(TSearchLineKinds::kMBusOverTcp)
        << QString(R"({"kind":"mbus","name":"gw","baud":9600,"over_tcp":true,"devices":%1})").arg(kMBusDevices)
        << "--mbus-tcp"
        << "m-bus-tcp";
  }
  void overTcpSearchFindsWhatTheCommandLineFinds() {
    QFETCH(int, index);
    QFETCH(QString, line);
    QFETCH(QString, cliKind);
    QFETCH(QString, protocol);
    // TSimProcess runs the simulator with the one line; sim.Port gives the TCP port of the line
    // named "gw".
    TSimProcess sim(S(QString(R"({"lines":[%1]})").arg(line)));
    const QString gateway = QString("127.0.0.1:%1").arg(sim.Port("gw"));
    const bool rtu = index == TSearchLineKinds::kRtuOverTcp;
    W<QComboBox>("ProtocolComboBox")->setCurrentIndex(index);
    // The gateway's host:port goes into the text box of the chosen kind.
    W<QLineEdit>(rtu ? "RtuTcpIpAddressTextBox" : "MBusTcpIpAddressTextBox")->setText(gateway);
    W<QComboBox>(rtu ? "RtuBaudRateComboBox" : "MBusBaudRateComboBox")->setCurrentText("9600");
    W<QCheckBox>("Rs485CheckBox")->setChecked(true);  // not for a gateway: the row is hidden and the flag stays off
    if (rtu) {
      W<QSpinBox>("RtuTimeoutSpinBox")->setValue(300);
      Range("ModbusAddressFromSpinBox", "ModbusAddressToSpinBox", "ModbusAllAddressesCheckBox", 1, 5);
    } else {
      W<QCheckBox>("SecondaryAddressingCheckBox")->setChecked(false);
      // M-Bus primary addresses 1 to 4, with secondary addressing turned off.
      Range("MBusAddressFromSpinBox", "MBusAddressToSpinBox", "MBusAllAddressesCheckBox", 1, 4);
    }
    const TSearchEnd end = Search();
    QCOMPARE(end.AddressText, QString("Procedure completed"));
    // The parameter text starts with the protocol, gateway and baud rate searched.
    QVERIFY2(end.ParamsText.startsWith(QString("Searching %1 devices on gateway %2 (baud rate: 9600 bps)")
                                           .arg(rtu ? "Modbus RTU" : "M-Bus", gateway)),
             qPrintable(end.ParamsText));
    const TFieldStructure& r = Page->Results();
    QVERIFY(r.Channel.OverTcp);
    QVERIFY(!r.Channel.Rs485);

    // The command line gets the same gateway, baud rate and range; the timeout only for RTU,
    // matching the 300 set on the page.
    QStringList args{cliKind, gateway, "--baud", "9600", "--from", "1", "--to", rtu ? "5" : "4"};
    if (rtu)
      args << "--timeout"
           << "300";
    const QJsonObject cli = CliSearch(args);
    QVERIFY2(!cli.isEmpty(), "the command line gave no JSON");
    // The same channel, built the same way, and the same devices.
    QCOMPARE(cli["channel"].toString(), Q(DescribeChannel(r.Channel)));
    const QJsonArray devices = cli["devices"].toArray();
    // Same count and same order, compared entry by entry below.
    QCOMPARE(devices.size(), qsizetype(r.Count));
    QVERIFY(r.Count >= 2);
    for (int i = 0; i < r.Count; ++i) {
      const QJsonObject d = devices[i].toObject();
      QCOMPARE(d["address"].toInt(), int(r.Entries[i].Address));
      QCOMPARE(d["object_code"].toInt(), int(r.Entries[i].ObjectCode));
      // An entry counts as identified when its status is below ssNoResponse.
      QCOMPARE(d["identified"].toBool(), r.Entries[i].Status < ssNoResponse);
      QCOMPARE(d["part"].toInt(), int(r.Entries[i].Part));
    }
    QCOMPARE(cli["identified"].toInt(), r.IdentifiedCount);

    // The project made from it keeps the gateway.
    if (rtu) {
      W<QPushButton>("ContinueButton")->click();
      QCOMPARE(Main->CurrentPage()->objectName(), QString("ConfigurationForm"));
      Devices.StopVariablesLoop();
    } else {
      Devices.SetFromSearch(r, true);
    }
    QVERIFY(Devices.Channel.OverTcp);
    pugi::xml_document doc;
    Devices.SaveToXml(doc);
    const pugi::xml_node channel = doc.child("devices").child("communication_channel");
    // The saved channel holds the gateway's protocol, with the host and port stored separately.
    QCOMPARE(QString(channel.child_value("protocol")), protocol);
    QCOMPARE(QString(channel.child_value("ip_address")), QString("127.0.0.1"));
    QCOMPARE(QString(channel.child_value("port")), QString::number(sim.Port("gw")));
  }

  void lineKindAndRs485AreKeptAsPreferences() {
    TSimProcess sim(
        R"({"lines":[{"kind":"rtu","name":"bus","baud":19200,"devices":[{"object_code":"0x7000","address":1}]}]})");
    // Endpoint gives the path of the simulated serial line offered as the only port.
    Ports = {sim.Endpoint("bus") + "=veksim line"};
    W<QPushButton>("RtuRefreshComPortsButton")->click();
    // A serial search with direction control: the flag reaches the channel (a pty refuses it, and the line works on).
    W<QComboBox>("ProtocolComboBox")->setCurrentIndex(ckModbusRtu);
    W<QCheckBox>("RtuAllCombinationsCheckBox")->setChecked(false);
    W<QComboBox>("RtuBaudRateComboBox")->setCurrentText("19200");
    W<QSpinBox>("RtuTimeoutSpinBox")->setValue(300);
    Range("ModbusAddressFromSpinBox", "ModbusAddressToSpinBox", "ModbusAllAddressesCheckBox", 1, 2);
    QVERIFY(!W<QCheckBox>("Rs485CheckBox")->isChecked());  // off by default
    W<QCheckBox>("Rs485CheckBox")->setChecked(true);
    TSearchEnd end = Search();
    QCOMPARE(end.AddressText, QString("Procedure completed"));
    QVERIFY(Page->Results().Channel.Rs485);
    // Only the device at address 1 exists on the line, and it is identified.
    QCOMPARE(Page->Results().IdentifiedCount, 1);
    // The RS-485 choice was stored in the preferences.
    QVERIFY(Preferences.Rs485);

    // Then an M-Bus gateway that refuses at once: the gateway's error, and the choice is kept.
    W<QComboBox>("ProtocolComboBox")->setCurrentIndex(TSearchLineKinds::kMBusOverTcp);
    // Port 1 on the local host refuses the connection at once.
    W<QLineEdit>("MBusTcpIpAddressTextBox")->setText("127.0.0.1:1");
    // An RTU gateway address is typed too, to check that both kinds keep their own address.
    W<QLineEdit>("RtuTcpIpAddressTextBox")->setText("10.1.2.3:4001");
    end = Search();
    QCOMPARE(end.AddressText, QString("An error occurred connecting to the gateway"));
    // The protocol value keeps its range: the gateway is a value of its own.
    QCOMPARE(Preferences.Protocol, int(ckMBus));
    // The gateway kind is a separate flag.
    QVERIFY(Preferences.OverTcp);

    // The restart reads the preferences back; init's removal of the config folder is not repeated
    // here.
    StopProgram(Main);
    Start();
    QCOMPARE(W<QComboBox>("ProtocolComboBox")->currentIndex(), int(TSearchLineKinds::kMBusOverTcp));
    QCOMPARE(W<QComboBox>("ProtocolComboBox")->currentText(), QString("M-Bus over TCP"));
    QCOMPARE(W<QLineEdit>("MBusTcpIpAddressTextBox")->text(), QString("127.0.0.1:1"));
    QCOMPARE(W<QLineEdit>("RtuTcpIpAddressTextBox")->text(), QString("10.1.2.3:4001"));
    // The RS-485 tick is kept, although its row is hidden for a gateway.
    QVERIFY(W<QCheckBox>("Rs485CheckBox")->isChecked());
    W<QComboBox>("ProtocolComboBox")->setCurrentIndex(ckModbusRtu);
    // The row shows again on a serial RTU line.
    QVERIFY(W<QCheckBox>("Rs485CheckBox")->isVisibleTo(Page));
  }

  void emptyLineOffersTheDiagnosisInTheLanguageOfThePage() {
    TSimProcess sim(
        R"({"lines":[{"kind":"rtu","name":"bus","baud":19200,"devices":[{"object_code":"0x7000","address":9}]}]})");
    // The only device answers at address 9, outside the range 1 to 3, so the search finds nothing.
    ChooseRtu(sim.Endpoint("bus"), 1, 3);
    QVERIFY(W<QPushButton>("DiagnoseButton")->isHidden());  // not before a search
    QCOMPARE(Search().AddressText, QString("Procedure completed"));
    QCOMPARE(Page->Results().Count, 0);
    QVERIFY(!W<QPushButton>("DiagnoseButton")->isHidden());
    QCOMPARE(W<QPushButton>("DiagnoseButton")->text(), QString("Diagnose the line"));
    QList<QStringList> rows = Diagnose();
    const TLineDiagnosis& d = Page->LineKindsOfPage()->DiagnosisDialog()->Diagnosis();
    // The diagnosis has one finding, with code no_answer.
    QCOMPARE(d.Findings.size(), size_t(1));
    QCOMPARE(d.Findings[0].Code, std::string("no_answer"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][0], QString("Nothing at all comes back from addresses 1 to 3"));
    QVERIFY2(rows[0][2].startsWith("Check the A/B wiring"), qPrintable(rows[0][2]));

    // The language switches while the page is shown; the button, the findings and the dialog title
    // follow it.
    QVERIFY(!UiTexts.SetLanguage("it-IT", true));
    QCOMPARE(W<QPushButton>("DiagnoseButton")->text(), QString("Diagnostica la linea"));
    rows = Diagnose();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][0], QString("Non torna nulla dagli indirizzi da 1 a 3"));
    QCOMPARE(Page->LineKindsOfPage()->DiagnosisDialog()->windowTitle(), QString("Diagnosi della linea"));
    QVERIFY(!UiTexts.SetLanguage("en-EN", true));

    // A search that finds the device takes the offer back.
    W<QSpinBox>("ModbusAddressToSpinBox")->setValue(9);
    Search();
    QCOMPARE(Page->Results().Count, 1);
    // The button is hidden again once a search finds something.
    QVERIFY(W<QPushButton>("DiagnoseButton")->isHidden());
  }

  void missingPortIsNamedByTheDiagnosis() {
    // A path under Home that is never created.
    const std::string path = (Home / "no-such-port").string();
    ChooseRtu(path, 1, 3);
    // The search fails opening the port, and the diagnosis is offered for that failure too.
    QCOMPARE(Search().AddressText, QString("An error occurred accessing to COM port"));
    const QList<QStringList> rows = Diagnose();
    QCOMPARE(rows.size(), 1);
    // The finding names the missing path itself.
    QCOMPARE(rows[0][0], QString("The port %1 does not exist").arg(Q(path)));
    QCOMPARE(rows[0][2], QString("Plug the adapter in and choose its port"));
  }

  // Pictures of the page with each new line kind and of the diagnosis (run under Xvfb with VEK_SCREENSHOT_DIR set).
  void screenshots() {
    const QString dir = qEnvironmentVariable("VEK_SCREENSHOT_DIR");
    // Skipped rather than failed when no folder is given.
    if (dir.isEmpty()) QSKIP("VEK_SCREENSHOT_DIR not set");
    TSimProcess sim(R"({"lines":[{"kind":"rtu","name":"bus","baud":19200,"devices":[],"echo":true},
      {"kind":"rtu","name":"gw","baud":19200,"over_tcp":true,"devices":[]}]})");
    // Each pass takes the same pictures in one language.
    for (const char* language : {"en-EN", "it-IT"}) {
      QVERIFY(!UiTexts.SetLanguage(language, true));
      W<QLineEdit>("RtuTcpIpAddressTextBox")->setText(QString("127.0.0.1:%1").arg(sim.Port("gw")));
      W<QLineEdit>("MBusTcpIpAddressTextBox")->setText("192.168.1.20:10001");
      for (int index : {int(TSearchLineKinds::kRtuOverTcp), int(TSearchLineKinds::kMBusOverTcp)}) {
        W<QComboBox>("ProtocolComboBox")->setCurrentIndex(index);
        // A short wait lets the page lay out the new kind before the grab.
        QTest::qWait(100);
        Main->grab().save(dir + QString("/search-lines-%1-%2.png").arg(index).arg(language));
      }
      ChooseRtu(sim.Endpoint("bus"), 1, 3);
      W<QCheckBox>("Rs485CheckBox")->setChecked(true);
      // A search of the empty line, so the Diagnose button is shown in the picture.
      Search();
      QTest::qWait(100);
      Main->grab().save(dir + QString("/search-lines-rtu-empty-%1.png").arg(language));
      Diagnose([&](QDialog* d) { d->grab().save(dir + QString("/line-diagnosis-%1.png").arg(language)); });
    }
    // Back to English for the tests that follow.
    QVERIFY(!UiTexts.SetLanguage("en-EN", true));
  }
};

QTEST_MAIN(SearchLinesTest)
#include "SearchLinesTest.moc"
