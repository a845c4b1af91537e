// SPDX-License-Identifier: GPL-3.0-or-later
// The search list page and its progress dialog as an installer uses them,
// against the simulator.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "app/search/SearchDevicesForm.h"
#include "app/search/SearchListForm.h"
#include "app/shell/ElideLabel.h"
#include "app/shell/Globals.h"
#include "app/window/MainForm.h"
#include "app/shell/MenuForm.h"
#include "app/shell/MessageDialog.h"
#include "tests/app/GuiTestHome.h"
#include "tests/app/GuiTestProgram.h"
#include "tests/sim/SimTestUtil.h"

namespace fs = std::filesystem;
using simtest::TSimProcess;

namespace {

// Drives the program's device search page and its modal progress dialog through QtTest, with
// simulator processes on TCP, RTU and M-Bus lines answering as devices. Before each test, init
// wipes the saved configuration, clears the port list and starts the main window with the search
// page open. Start also replaces the page's port lister with one that returns the Ports member, so
// each test decides which serial ports exist. Tests fill the form with W and the Choose helpers,
// then call Search. Search clicks the button and answers the dialog from a 5 ms timer. Afterwards
// the tests check Page->Results(), the table's labels, Preferences and the other globals.
const std::string kProgram = std::string(VEK_BIN_DIR) + "/VekCfg";

// What the dialog showed when the search ended, and how it closed.
struct TSearchEnd {
  // Texts of the dialog's AddressLabel, ResultLabel and ParamsLabel, copied at the moment its OK
  // button became visible, before OK is clicked.
  QString AddressText, ResultText, ParamsText;
  // The code the dialog finished with. It stays -1 when the dialog never opened, which
  // badIpAddressIsMarkedAndStartsNoSearch relies on.
  int Result = -1;
};

}  // namespace

// init and cleanup run around every test slot, so each slot gets a fresh main window and an empty
// configuration directory. Inside a slot, Stop followed by Start restarts the program while
// keeping what it saved.
class SearchPageTest : public QObject {
  Q_OBJECT

  fs::path Home;
  // Owns the running main window. StartProgram fills it and StopProgram ends it.
  std::unique_ptr<TMainForm> Main;
  // Points into the window owned by Main and is reset by every Start, so it must not be used after
  // Stop until Start has run again.
  TSearchListForm* Page = nullptr;
  // Entries of the form "name=description", as the page's lister returns them. The part before "="
  // becomes the combo box text and the part after becomes its tool tip.
  std::vector<std::string> Ports;  // what the page lists as serial ports

  // A control of the page by name, else of the dialog (which lives inside the
  // page and has its own ResultLabel).
  template <class T>
  T* W(const char* name) const {
    // The dialog is fetched first because the page's own children include the dialog's controls.
    // Names such as ResultLabel exist in both, so the page's copy must win.
    QWidget* dialog = Page->SearchDevicesForm();
    // The first child with the name whose top-level window is not a QDialog belongs to the page.
    // For "ResultLabel", for example, this returns the page's result line, not the dialog's.
    for (T* w : Page->findChildren<T*>(name))
      if (!qobject_cast<QDialog*>(w->window())) return w;  // not a control of one of the page's dialogs
    // Controls found only in the dialog, such as AbortButton or OkButton, are returned from here.
    T* w = dialog->findChild<T*>(name);
    // An unknown name ends the whole run instead of handing back null, so a renamed control shows
    // up at once as its name.
    if (!w) qFatal("no control %s", name);
    return w;
  }

  // Starts the program's main window and opens the search page from the menu.
  void Start() {
    // QVERIFY returns from Start on failure, so Page stays unset and the calling slot fails on its
    // next check.
    QVERIFY(StartProgram(Main, kProgram));
    Page = qobject_cast<TSearchListForm*>(Main->Page("SearchListForm"));
    QVERIFY(Page);
    // From here on, every refresh of the port lists reads the Ports member. Tests change the
    // available ports by assigning Ports and clicking a refresh button.
    Page->ComPortLister = [this] { return Ports; };
    // The search page is opened through the menu button, the way a user gets there, and not by
    // switching pages directly.
    Main->MenuPage()->Button("SearchButton")->click();
    QCOMPARE(Main->CurrentPage(), static_cast<TPage*>(Page));
  }

  void Stop() { StopProgram(Main); }

  // Clicks Search as the user does and answers the dialog: `during` runs every
  // few milliseconds while the search runs; OK is pressed once the search has
  // ended.
  TSearchEnd Search(std::function<void(TSearchDevicesForm*)> during = {},
                    std::function<void(TSearchDevicesForm*)> atEnd = {}) {
    // Result stays -1 unless the dialog emits finished, so a caller can tell that no dialog
    // opened.
    TSearchEnd end;
    TSearchDevicesForm* dialog = Page->SearchDevicesForm();
    QTimer poll;
    poll.setInterval(5);
    // Two minutes for the whole search. After that the timer presses Abort instead of leaving the
    // modal dialog open forever.
    QDeadlineTimer deadline(120000);
    // The lambda captures locals by reference. That holds only because the timer is a local that
    // is destroyed, and its connection with it, before Search returns.
    connect(&poll, &QTimer::timeout, [&] {
      // Ticks before the dialog appears or after it closes do nothing. This also covers a click on
      // Search that opens no dialog at all.
      if (!dialog->isVisible()) return;
      auto* ok = dialog->findChild<QPushButton*>("OkButton");
      // A visible OK button means the search has ended, whether it completed, was aborted or
      // failed. The labels are read at that moment, before OK closes the dialog.
      if (!ok->isHidden()) {
        end.AddressText = dialog->findChild<QLabel*>("AddressLabel")->text();
        end.ResultText = dialog->findChild<QLabel*>("ResultLabel")->text();
        end.ParamsText = dialog->findChild<QLabel*>("ParamsLabel")->text();
        // atEnd runs while the final texts are still on screen. screenshots uses it to capture the
        // dialog in that state.
        if (atEnd) atEnd(dialog);
        // Per tcpSearchOfMixedInstallationFillsTheTable, clicking OK finishes the dialog with
        // ModalResult::Cancel, while an abort or a port error finishes it with ModalResult::Abort.
        ok->click();
      } else if (deadline.hasExpired()) {
        dialog->findChild<QPushButton*>("AbortButton")->click();  // a hung search must not hang the suite
      } else if (during) {
        // Runs on every tick while the search is still going and the deadline has not passed.
        // Tests use it to collect the changing texts or to press Abort at a chosen point.
        during(dialog);
      }
    });
    poll.start();
    connect(dialog, &QDialog::finished, [&](int result) { end.Result = result; });
    // The click does not return until the modal dialog closes, so all polling happens inside this
    // call. When the page refuses to search, the click returns at once and end stays untouched.
    W<QPushButton>("SearchButton")->click();  // returns when the modal dialog has closed
    return end;
  }

  void ChooseTcp(int port, int from, int to) {
    // Selecting the protocol first lets the TCP-specific controls take their values in the state
    // the page gives them for Modbus TCP.
    W<QComboBox>("ProtocolComboBox")->setCurrentIndex(ckModbusTcp);
    // The simulator listens on the local machine. Its gateway port is chosen at run time and
    // handed in by the caller from sim.Port.
    W<QLineEdit>("IpAddressTextBox")->setText(QString("127.0.0.1:%1").arg(port));
    // Room for a loaded machine; an absent unit id is answered at once by the gateway.
    W<QSpinBox>("TcpTimeoutSpinBox")->setValue(2000);
    W<QCheckBox>("ModbusAllAddressesCheckBox")->setChecked(false);
    // Raising To to 255 first means the From value set next is at or below To, so neither box
    // pushes the other before To gets its final value. For example, from To=18, the call
    // ChooseTcp(p, 20, 25) sets To to 255, then From to 20, then To to 25.
    W<QSpinBox>("ModbusAddressToSpinBox")->setValue(255);
    W<QSpinBox>("ModbusAddressFromSpinBox")->setValue(from);
    W<QSpinBox>("ModbusAddressToSpinBox")->setValue(to);
  }

  // A serial line of the simulator as the only port, chosen in every list.
  void UsePort(const std::string& path) {
    // The simulator's path is the only entry, so every port combo box on the page ends up showing
    // it.
    Ports = {path + "=veksim line"};
    // Any one refresh button refills every port list on the page, as
    // comPortsAreListedByNameWithTheirDescription shows. This click also covers the M-Bus and
    // BACnet boxes.
    W<QPushButton>("RtuRefreshComPortsButton")->click();
  }

  void ChooseRtu(const std::string& path, const char* baud, int from, int to, int timeout = 100) {
    UsePort(path);
    W<QComboBox>("ProtocolComboBox")->setCurrentIndex(ckModbusRtu);
    // With all combinations off, the search uses only the baud rate and parity set below.
    // allCombinationsStopAtTheLinesBaudRate covers the other case.
    W<QCheckBox>("RtuAllCombinationsCheckBox")->setChecked(false);
    W<QComboBox>("RtuBaudRateComboBox")->setCurrentText(baud);
    // Index 0 of the parity box reads "none", per the dialog text checked in
    // allCombinationsStopAtTheLinesBaudRate.
    W<QComboBox>("RtuParityComboBox")->setCurrentIndex(0);
    // The default of 100 ms keeps searches over many silent addresses short. The abort test passes
    // 300 so that address 4 stays waiting long enough to be aborted.
    W<QSpinBox>("RtuTimeoutSpinBox")->setValue(timeout);
    W<QCheckBox>("ModbusAllAddressesCheckBox")->setChecked(false);
    // Same ordering reason as in ChooseTcp: To goes up to 255 before From and then To take their
    // target values.
    W<QSpinBox>("ModbusAddressToSpinBox")->setValue(255);
    W<QSpinBox>("ModbusAddressFromSpinBox")->setValue(from);
    W<QSpinBox>("ModbusAddressToSpinBox")->setValue(to);
  }

  QString Cell(const QString& name) const {
    auto* l = Page->findChild<QLabel*>(name);
    // A missing label yields a readable text instead of null, so QCOMPARE reports "<no
    // TableModelIdLabel3>" and does not crash.
    return l ? l->text() : QString("<no %1>").arg(name);
  }

private slots:
  // One home directory serves the whole run. Only its config subdirectory is reset per test.
  void initTestCase() { Home = MakeGuiTestHome("vek-search-gui"); }
  void cleanupTestCase() { fs::remove_all(Home); }
  void init() {
    // Each test starts without saved settings, so values one test stored cannot leak into the next
    // test's form.
    fs::remove_all(Home / "config");
    // With no ports listed, a test that needs a serial port must set Ports and refresh before
    // searching.
    Ports.clear();
    Start();
  }
  void cleanup() { Stop(); }

  void everyNamedControlExists() {
    for (const char* name : {"BackButton",
                             "HomeButton",
                             "HeaderTitleLabel",
                             "AppUpdateButton",
                             "ChannelGroupPanel",
                             "ChannelGroupTitleLabel",
                             "ProtocolComboBox",
                             "ProtocolLabel",
                             "ProtocolTabControl",
                             "ModbusRtuLayout",
                             "RtuComPortLabel",
                             "RtuComPortComboBox",
                             "RtuRefreshComPortsButton",
                             "RtuTimeoutLabel",
                             "RtuTimeoutSpinBox",
                             "RtuTimeoutMsLabel",
                             "ModbusTcpLayout",
                             "IpAddressLabel",
                             "IpAddressTextBox",
                             "TcpTimeoutLabel",
                             "TcpTimeoutSpinBox",
                             "TcpTimeoutMsLabel",
                             "MBusLayout",
                             "MBusComPortLabel",
                             "MBusComPortComboBox",
                             "MBusRefreshComPortsButton",
                             "SecondaryAddressingLabel",
                             "SecondaryAddressingCheckBox",
                             "BacnetLayout",
                             "BacComPortLabel",
                             "BacComPortComboBox",
                             "BacRefreshComPortsButton",
                             "DevicesGroupPanel",
                             "DevicesGroupTitleLabel",
                             "BaudRateLabel",
                             "RtuBaudRateComboBox",
                             "MBusBaudRateComboBox",
                             "BacBaudRateComboBox",
                             "ParityLabel",
                             "RtuParityComboBox",
                             "MBusParityComboBox",
                             "BacParityComboBox",
                             "StopBitsLabel",
                             "StopBitsComboBox",
                             "RtuAllCombinationsCheckBox",
                             "AddressIntervalLabel",
                             "AddressFromLabel",
                             "AddressToLabel",
                             "ModbusAddressFromSpinBox",
                             "ModbusAddressToSpinBox",
                             "MBusAddressFromSpinBox",
                             "MBusAddressToSpinBox",
                             "BacAddressSpinBox",
                             "ModbusAllAddressesCheckBox",
                             "MBusAllAddressesCheckBox",
                             "SearchButton",
                             "ResultLabel",
                             "ScrollBox",
                             "TablePanel",
                             "TableTitleLabel",
                             "TableTitleAddressLabel",
                             "TableTitleModelLabel",
                             "TableTitleIdCodeLabel",
                             "TableTitleResultLabel",
                             "TableTitleFirmwareLabel",
                             "AllFirmwareCheckBox",
                             "TableAddressLabel",
                             "TableModelIdLabel",
                             "TableModelNameLabel",
                             "TableIdCodeLabel",
                             "TableResultLabel",
                             "TableFirmwareLabel",
                             "TableFirmwareCheckBox",
                             "RecoverButton",
                             "FirmwareButton",
                             "ContinueButton"})
      QVERIFY2(Page->findChild<QWidget*>(name), name);
    // The dialog is created with the page and exists before any search, so its controls can be
    // checked here without opening it.
    QWidget* dialog = Page->SearchDevicesForm();
    QCOMPARE(dialog->objectName(), QString("SearchDevicesForm"));
    for (const char* name :
         {"Background", "ParamsLabel", "AddressLabel", "AddressProgressBar", "ResultLabel", "AbortButton", "OkButton"})
      QVERIFY2(dialog->findChild<QWidget*>(name), name);
    // FindDirectChildrenOnly requires UpdateTimer to sit directly under the dialog, not deeper in
    // its widget tree.
    QVERIFY(dialog->findChild<QTimer*>("UpdateTimer", Qt::FindDirectChildrenOnly));
    // Before the first search: no result line, no table, no way on.
    for (const char* name : {"ResultLabel", "TablePanel", "FirmwareButton", "ContinueButton"})
      QVERIFY2(W<QWidget>(name)->isHidden(), name);
    QCOMPARE(W<QPushButton>("SearchButton")->text(), QString("Search"));
  }

  void protocolRules_data() {
    QTest::addColumn<int>("protocol");
    // Each column except the last is a space-separated list of object names. An empty string
    // checks nothing for that column.
    QTest::addColumn<QString>("visible");  // controls shown
    QTest::addColumn<QString>("hidden");   // controls not shown
    QTest::addColumn<QString>("enabled");
    QTest::addColumn<QString>("disabled");
    // Expected text of AddressIntervalLabel. BACnet searches a single address, so its label
    // differs.
    QTest::addColumn<QString>("interval");
    QTest::newRow("Modbus RTU") << int(ckModbusRtu)
                                << "RtuBaudRateComboBox RtuParityComboBox ModbusAddressFromSpinBox "
                                   "ModbusAddressToSpinBox AddressFromLabel ModbusAllAddressesCheckBox"
                                << "MBusBaudRateComboBox BacBaudRateComboBox MBusAddressFromSpinBox "
                                   "BacAddressSpinBox MBusAllAddressesCheckBox"
                                << "RtuBaudRateComboBox RtuParityComboBox StopBitsComboBox "
                                   "RtuAllCombinationsCheckBox ModbusAllAddressesCheckBox"
                                << ""
                                << "Address search interval :";
    QTest::newRow("Modbus TCP") << int(ckModbusTcp)
                                << "RtuBaudRateComboBox RtuParityComboBox ModbusAddressFromSpinBox "
                                   "AddressToLabel ModbusAllAddressesCheckBox"
                                << "MBusBaudRateComboBox BacParityComboBox MBusAddressToSpinBox "
                                   "BacAddressSpinBox"
                                << "ModbusAllAddressesCheckBox ModbusAddressFromSpinBox"
                                << "RtuBaudRateComboBox RtuParityComboBox StopBitsComboBox "
                                   "RtuAllCombinationsCheckBox"
                                << "Address search interval :";
    QTest::newRow("M-Bus") << int(ckMBus)
                           << "MBusBaudRateComboBox MBusParityComboBox MBusAddressFromSpinBox "
                              "MBusAddressToSpinBox MBusAllAddressesCheckBox AddressFromLabel"
                           << "RtuBaudRateComboBox BacBaudRateComboBox ModbusAddressFromSpinBox "
                              "BacAddressSpinBox ModbusAllAddressesCheckBox"
                           << "MBusBaudRateComboBox MBusAllAddressesCheckBox "
                              "MBusAddressFromSpinBox"
                           << "RtuAllCombinationsCheckBox StopBitsComboBox"
                           << "Address search interval :";
    // For BACnet, the baud, parity and address controls are visible but all disabled, and the
    // enabled column is empty.
    QTest::newRow("BACnet") << int(ckBacnet)
                            << "BacBaudRateComboBox BacParityComboBox BacAddressSpinBox "
                               "ModbusAllAddressesCheckBox"
                            << "RtuBaudRateComboBox MBusBaudRateComboBox ModbusAddressFromSpinBox "
                               "MBusAddressFromSpinBox AddressFromLabel AddressToLabel "
                               "MBusAllAddressesCheckBox"
                            << ""
                            << "BacBaudRateComboBox BacParityComboBox BacAddressSpinBox "
                               "ModbusAllAddressesCheckBox RtuAllCombinationsCheckBox"
                            << "Search address :";
  }
  void protocolRules() {
    QFETCH(int, protocol);
    QFETCH(QString, visible);
    QFETCH(QString, hidden);
    QFETCH(QString, enabled);
    QFETCH(QString, disabled);
    QFETCH(QString, interval);
    // The three boxes that disable the address range are cleared first, so enabled and disabled
    // states depend only on the protocol chosen next. secondaryAddressingDisablesTheRange shows
    // that secondary addressing disables the M-Bus range.
    W<QCheckBox>("SecondaryAddressingCheckBox")->setChecked(false);
    W<QCheckBox>("ModbusAllAddressesCheckBox")->setChecked(false);
    W<QCheckBox>("MBusAllAddressesCheckBox")->setChecked(false);
    W<QComboBox>("ProtocolComboBox")->setCurrentIndex(protocol);
    // A failing QVERIFY2 returns from this lambda only, so the rest of that one list is skipped,
    // but the test is still marked failed.
    auto each = [this](const QString& names, const std::function<bool(QWidget*)>& test, const char* what) {
      for (const QString& n : names.split(' ', Qt::SkipEmptyParts)) {
        QWidget* w = W<QWidget>(n.toUtf8().constData());
        QVERIFY2(test(w), qPrintable(n + " is not " + what));
      }
    };
    each(
        visible, [](QWidget* w) { return !w->isHidden(); }, "visible");
    each(
        hidden, [](QWidget* w) { return w->isHidden(); }, "hidden");
    each(
        enabled, [](QWidget* w) { return w->isEnabled(); }, "enabled");
    each(
        disabled, [](QWidget* w) { return !w->isEnabled(); }, "disabled");
    QCOMPARE(W<QLabel>("AddressIntervalLabel")->text(), interval);
    // The stacked widget's page index is expected to equal the protocol constant, so the ck values
    // and the tab order must stay in step.
    QCOMPARE(W<QStackedWidget>("ProtocolTabControl")->currentIndex(), protocol);
  }

  void allCombinationsIsRememberedForModbusRtu() {
    auto* all = W<QCheckBox>("RtuAllCombinationsCheckBox");
    W<QComboBox>("ProtocolComboBox")->setCurrentIndex(ckModbusRtu);
    all->setChecked(true);
    // While all combinations are ticked, the single baud, parity and stop-bit choices are
    // disabled, since the search tries every combination itself.
    for (const char* n : {"RtuBaudRateComboBox", "RtuParityComboBox", "StopBitsComboBox"})
      QVERIFY2(!W<QWidget>(n)->isEnabled(), n);
    W<QComboBox>("ProtocolComboBox")->setCurrentIndex(ckModbusTcp);
    // Leaving Modbus RTU shows the box unticked and disabled. Returning restores the earlier tick,
    // so the choice is kept per protocol and not lost.
    QVERIFY(!all->isChecked());
    QVERIFY(!all->isEnabled());
    W<QComboBox>("ProtocolComboBox")->setCurrentIndex(ckModbusRtu);
    QVERIFY(all->isChecked());
    QVERIFY(all->isEnabled());
  }

  void secondaryAddressingDisablesTheRange() {
    W<QComboBox>("ProtocolComboBox")->setCurrentIndex(ckMBus);
    W<QCheckBox>("MBusAllAddressesCheckBox")->setChecked(false);
    W<QCheckBox>("SecondaryAddressingCheckBox")->setChecked(true);
    for (const char* n : {"MBusAllAddressesCheckBox", "MBusAddressFromSpinBox", "MBusAddressToSpinBox"})
      QVERIFY2(!W<QWidget>(n)->isEnabled(), n);
    W<QCheckBox>("SecondaryAddressingCheckBox")->setChecked(false);
    // Unticking secondary addressing enables the primary range again.
    QVERIFY(W<QWidget>("MBusAddressFromSpinBox")->isEnabled());
  }

  void addressBoxesKeepTheirOrder() {
    auto* from = W<QSpinBox>("ModbusAddressFromSpinBox");
    auto* to = W<QSpinBox>("ModbusAddressToSpinBox");
    from->setValue(1);
    to->setValue(10);
    // From 20 exceeds To 10, so To is pushed up to 20.
    from->setValue(20);
    QCOMPARE(to->value(), 20);
    // To 5 is below From 20, so From is pulled down to 5. The pair can never hold From greater
    // than To.
    to->setValue(5);
    QCOMPARE(from->value(), 5);
    W<QSpinBox>("MBusAddressFromSpinBox")->setValue(1);
    W<QSpinBox>("MBusAddressToSpinBox")->setValue(3);
    // The M-Bus pair follows the same rule on its own: From 7 exceeds To 3, so To becomes 7.
    W<QSpinBox>("MBusAddressFromSpinBox")->setValue(7);
    QCOMPARE(W<QSpinBox>("MBusAddressToSpinBox")->value(), 7);
    QCOMPARE(to->value(), 5);  // the other pair stays
  }

  void comPortsAreListedByNameWithTheirDescription() {
    // Listed unsorted. The box shows them sorted, so ttyS0 comes first and ttyUSB1 last at index
    // 2.
    Ports = {"ttyUSB1=FT232R USB UART", "ttyS0=16550A", "ttyUSB0=CP2102"};
    // The M-Bus refresh button refills the RTU box as well.
    W<QPushButton>("MBusRefreshComPortsButton")->click();
    auto* box = W<QComboBox>("RtuComPortComboBox");
    QCOMPARE(box->count(), 3);
    QCOMPARE(box->itemText(0), QString("ttyS0"));
    QCOMPARE(box->itemText(2), QString("ttyUSB1"));
    // The description after "=" is stored as the item's tool tip, not shown in its text.
    QCOMPARE(box->itemData(2, Qt::ToolTipRole).toString(), QString("FT232R USB UART"));
    box->setCurrentIndex(2);
    // The selected ttyUSB1 disappears from the list. After the refresh the box shows the only
    // remaining port instead of an entry that no longer exists.
    Ports = {"ttyUSB0=CP2102"};  // ttyUSB1 was unplugged
    W<QPushButton>("BacRefreshComPortsButton")->click();
    QCOMPARE(box->currentText(), QString("ttyUSB0"));
  }

  void tcpSearchOfMixedInstallationFillsTheTable() {
    // Port 0 in the simulator's description is resolved through sim.Port("gw") when the form is
    // filled. The device at address 10 is the one the test counts twice.
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"object_code":"0x7000","address":1,"firmware":"1.2.3","id_code":"0x4A010001","product":{"name":"TARN3","suffix":"T3"}},
      {"object_code":"0x702C","address":2},
      {"object_code":"0x7114","address":10}]}]})");
    ChooseTcp(sim.Port("gw"), 1, 12);
    // No during callback: the search runs to completion and the OK button is pressed
    // automatically.
    const TSearchEnd end = Search();
    QCOMPARE(end.AddressText, QString("Procedure completed"));
    QCOMPARE(end.Result, int(ModalResult::Cancel));
    QVERIFY2(end.ParamsText.startsWith("Searching Modbus TCP devices on gateway 127.0.0.1:"),
             qPrintable(end.ParamsText));
    const TFieldStructure& r = Page->Results();
    // Three devices are configured, but the double meter counts as two entries, at addresses 10
    // and 11, so the count is 4.
    QCOMPARE(r.Count, 4);  // the double meter answers at 10 and 11
    // The page's result line shows IdentifiedCount, not Count, so the two numbers may differ.
    QCOMPARE(W<QLabel>("ResultLabel")->text(), QString("Devices found: %1").arg(r.IdentifiedCount));
    QVERIFY(!W<QWidget>("TablePanel")->isHidden());
    QVERIFY(!W<QWidget>("ContinueButton")->isHidden());
    // Identified devices make Continue both visible and enabled.
    QVERIFY(W<QWidget>("ContinueButton")->isEnabled());
    // Row 0: the modern meter with its identifier and firmware.
    QCOMPARE(Cell("TableAddressLabel0"), QString("1"));
    // The model id cell shows the entry's own Text field, taken from the results instead of a
    // fixed string.
    QCOMPARE(Cell("TableModelIdLabel0"), QString::fromStdString(r.Entries[0].Text));
    QCOMPARE(Cell("TableModelNameLabel0"), QString("Tarn three-phase meter, direct 80 A, MID"));
    QCOMPARE(Cell("TableIdCodeLabel0"), QString::fromStdString(TDevice::IdCodeText(0x4A010001)));
    QVERIFY2(Cell("TableFirmwareLabel0").startsWith("1.2.3"), qPrintable(Cell("TableFirmwareLabel0")));
    // Row 1: the legacy meter, named by its model.
    QCOMPARE(Cell("TableAddressLabel1"), QString("2"));
    QCOMPARE(Cell("TableModelIdLabel1"), QString("Tarn R6X L"));
    // The double meter: one row of double height for both parts.
    QCOMPARE(Cell("TableAddressLabel2_1"), QString("10"));
    QCOMPARE(Cell("TableAddressLabel2_2"), QString("11"));
    // The third row holds both parts of the double meter, so no row index 3 exists even though
    // Count is 4.
    QVERIFY(!Page->findChild<QLabel*>("TableAddressLabel3"));
    QVERIFY(!Page->findChild<QLabel*>("TableModelIdLabel3"));
    // The shared model id cell of the double row is as tall as two ordinary cells, with the
    // unnumbered TableAddressLabel giving the single height.
    QCOMPARE(Page->findChild<QLabel*>("TableModelIdLabel2")->height(), 2 * W<QLabel>("TableAddressLabel")->height());
    // Statuses: texts with their hints, identified ones in the "ok" style.
    for (int i : {0, 1, 2}) {
      auto* result = Page->findChild<QLabel*>(QString("TableResultLabel%1").arg(i));
      const int status = r.Entries[i].Status;
      // Statuses numerically below ssNoResponse are treated as identified, which relies on the
      // order of the status constants.
      if (status < ssNoResponse) QCOMPARE(result->property("vekStyle").toString(), QString("LabelTableCellOkStyle"));
      if (status == ssOutdated) {
        // The leading space is part of the expected status text.
        QCOMPARE(result->text(), QString(" firmware is outdated"));
        QCOMPARE(result->toolTip(), QString("Firmware of the device is outdated, please upgrade it."));
      }
    }
    // A second search replaces the rows.
    ChooseTcp(sim.Port("gw"), 2, 2);
    Search();
    QCOMPARE(Page->Results().Count, 1);
    QCOMPARE(Cell("TableModelIdLabel0"), QString("Tarn R6X L"));
    // Only one row remains after the second search, so row 1 from the first search must be gone.
    QVERIFY(!Page->findChild<QLabel*>("TableModelIdLabel1"));
  }

  // A search that finds nothing says what to try; a search that finds devices does not; a long model text is cut
  // with "..." and shows whole in its tool tip.
  void emptyResultSaysWhatToTry() {
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"object_code":"0x7000","address":1}]}]})");
    // Addresses 5 to 7 are empty on this line, so the search ends with zero results and the hint
    // is shown.
    ChooseTcp(sim.Port("gw"), 5, 7);
    Search();
    QCOMPARE(Page->Results().Count, 0);
    auto* hint = W<QLabel>("NoDevicesLabel");
    QVERIFY(!hint->isHidden());
    // Only key phrases of the hint are checked, so its wording around them can change without
    // breaking the test.
    QVERIFY2(hint->text().contains("gateway's address") && hint->text().contains("all addresses") &&
                 hint->text().contains("wiring"),
             qPrintable(hint->text()));
    ChooseTcp(sim.Port("gw"), 1, 1);
    Search();
    // Any result row hides the hint again.
    QVERIFY(hint->isHidden());
    auto* name = Page->findChild<QLabel*>("TableModelNameLabel0");
    name->setText("Tarn three-phase meter, direct 80 A, MID, with a description far longer than its column");
    // repaint() paints at once, so whatever the label sets while drawing the cut text is in place
    // before the tool tip is compared.
    name->repaint();
    // A text cut with "..." carries its full text as the tool tip.
    QCOMPARE(name->toolTip(), name->text());
  }

  // Where the table has room its columns take their texts' widths and the description the rest, so a long
  // description shows whole in a wide window; at the smallest window it is cut and whole in its tool tip.
  void columnsTakeTheirTextsWhereThereIsRoom() {
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"object_code":"0x7000","address":1,"firmware":"1.2.3","id_code":"0x4A010001","product":{"name":"TARN3","suffix":"T3"}}]}]})");
    ChooseTcp(sim.Port("gw"), 1, 1);
    Search();
    QCOMPARE(Page->Results().Count, 1);
    auto* name = Page->findChild<TElideLabel*>("TableModelNameLabel0");
    QVERIFY(name);
    // Longer than the description column of a 1280 wide window with the designed widths (which give it all the
    // window's extra width), but short enough for the room the other columns leave.
    const int designWide = W<QLabel>("TableModelNameLabel")->width() + (1280 - 890);
    QString text = "Tarn three-phase meter, direct 80 A, MID";
    while (name->fontMetrics().horizontalAdvance(text) < designWide + 40) text += " with a longer description";
    name->setText(text);
    Main->resize(1280, 860);
    // Lets the resize and the relayout it triggers run before the widths are read.
    QApplication::processEvents();
    QCOMPARE(Page->width(), 1280);
    QVERIFY2(!name->Elided(), qPrintable(QString("%1 wide").arg(name->width())));
    // An uncut label has no tool tip, so tool tips appear only where text is hidden.
    QVERIFY(name->toolTip().isEmpty());
    // The other columns show whole too, side by side, and the table ends at its right edge.
    const char* const row[] = {"TableAddressLabel0", "TableModelIdLabel0", "TableModelNameLabel0",
                               "TableIdCodeLabel0",  "TableResultLabel0",  "TableFirmwareLabel0"};
    int x = 0;
    // Each cell must start where the previous one ends, so the columns leave no gaps and do not
    // overlap.
    for (const char* cell : row) {
      auto* l = Page->findChild<TElideLabel*>(cell);
      QVERIFY2(!l->Elided(), cell);
      QCOMPARE(l->x(), x);
      x += l->width();
    }
    // The summed widths reach exactly the panel's width, so the table fills it with no space left
    // on the right.
    QCOMPARE(x, W<QWidget>("TablePanel")->width());
    // No room at the smallest window: the designed widths, and the description cut with its tool tip.
    Main->resize(890, 640);
    QApplication::processEvents();
    // At 890 px there is no spare room, so the long description is cut again.
    QVERIFY(name->Elided());
    QCOMPARE(name->toolTip(), text);
    // At the smallest size the cells fall back to the unnumbered labels' designed positions and
    // widths.
    QCOMPARE(name->geometry().x(), W<QLabel>("TableModelNameLabel")->x());
    QCOMPARE(name->width(), W<QLabel>("TableModelNameLabel")->width());
    QCOMPARE(Page->findChild<QLabel*>("TableFirmwareLabel0")->x(), W<QLabel>("TableFirmwareLabel")->x());
  }

  void abortKeepsWhatWasFoundAndTheDialogStaysResponsive() {
    // Only addresses 1 and 2 answer, so every address from 3 to 40 waits out its full time-out.
    TSimProcess sim(
        R"({"lines":[{"kind":"rtu","name":"bus","baud":19200,"devices":[
      {"object_code":"0x7000","address":1},{"object_code":"0x702C","address":2}]}]})");
    // A 300 ms time-out keeps the search on a silent address long enough for the timer to see it
    // and press Abort.
    ChooseRtu(sim.Endpoint("bus"), "19200", 1, 40, 300);
    QStringList texts;
    bool aborted = false;
    int paints = 0;
    // Counts paint events on the dialog's address label. A non-zero count shows the dialog kept
    // repainting while the search thread worked.
    struct TPaintCounter : QObject {
      int* Count;
      explicit TPaintCounter(int* c) : Count(c) {}
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++*Count;
        // Returning false lets every event, paints included, reach the label as usual.
        return false;
      }
    } counter(&paints);
    Page->SearchDevicesForm()->findChild<QLabel*>("AddressLabel")->installEventFilter(&counter);
    const TSearchEnd end = Search([&](TSearchDevicesForm* d) {
      const QString text = d->findChild<QLabel*>("AddressLabel")->text();
      // Only texts that differ from the last one collected are kept, so the list records each
      // change once.
      if (texts.isEmpty() || texts.last() != text) texts << text;
      // Address 4 stays silent for its whole time-out: Abort is pressed while
      // the search thread waits on the line.
      if (!aborted && text.startsWith("Searching device at address 4,")) {
        aborted = true;
        d->findChild<QPushButton*>("AbortButton")->click();
        // Abort changes the label at once, before the search thread has noticed, so the dialog
        // answers while the thread is still blocked.
        QCOMPARE(d->findChild<QLabel*>("AddressLabel")->text(), QString("Aborting procedure, please wait..."));
      }
    });
    QVERIFY(aborted);
    QCOMPARE(end.AddressText, QString("Procedure aborted by user"));
    QCOMPARE(end.Result, int(ModalResult::Abort));
    // The search covers addresses 1 to 40, so 40 addresses remain when the first one starts.
    QVERIFY2(texts.contains("Searching device at address 1, remaining 40"), qPrintable(texts.join(" | ")));
    QVERIFY(texts.contains("Aborting procedure, please wait..."));
    QVERIFY(paints > 0);
    // The search stopped at the next address: what was found stays.
    QCOMPARE(Page->Results().Count, 2);
    QCOMPARE(Cell("TableAddressLabel1"), QString("2"));
    // The abort lands on address 4 and the search stops at the next address boundary, so no result
    // lies beyond 4.
    QVERIFY(Page->Results().Entries[Page->Results().Count - 1].Address <= 4);
    QCOMPARE(end.ResultText, QString("Devices found: 2"));
  }

  void firmwareTicksFollowTheRowsAndAll() {
    TSimProcess sim(R"({"lines":[{"kind":"rtu","name":"bus","baud":19200,"devices":[
      {"object_code":"0x711D","address":4,"firmware":"1.2.3"},{"object_code":"0x711D","address":5,"firmware":"1.2.3"},
      {"object_code":"0x7000","address":6}]}]})");
    // Gives model 0x711D an upgrade to version 0x010300, which the table shows as 1.3.0. The
    // package files named here do not exist, and the upgrade later fails on them.
    Models.Find(0x711D)->SetFirmware(kLegacyFirmwareId, 0x010300, "v.fwz", "v.mot", 1000);
    // Only addresses 4 to 6 are searched, so the results are exactly the three configured devices.
    ChooseRtu(sim.Endpoint("bus"), "19200", 4, 6);
    Search();
    QCOMPARE(Page->Results().UpgradableCount, 2);
    auto* all = W<QCheckBox>("AllFirmwareCheckBox");
    auto* upgrade = W<QPushButton>("FirmwareButton");
    auto* row0 = Page->findChild<QCheckBox*>("TableFirmwareCheckBox0");
    auto* row1 = Page->findChild<QCheckBox*>("TableFirmwareCheckBox1");
    QVERIFY(row0 && row1);
    // The device at 6 has no upgrade, so its row gets no firmware checkbox at all and the name
    // with index 2 is absent.
    QVERIFY(!Page->findChild<QCheckBox*>("TableFirmwareCheckBox2"));  // nothing to offer for the Tarn
    QVERIFY(row0->isChecked() && row0->isEnabled());
    QVERIFY(!row0->isHidden() && !row1->isHidden());
    QVERIFY(all->isChecked() && all->isEnabled() && upgrade->isEnabled());
    QCOMPARE(Cell("TableFirmwareLabel0"), QString("1.2.3 → 1.3.0"));
    QCOMPARE(Cell("TableResultLabel0"), QString(" firmware is outdated"));
    // One of two ticked: "all" stays ticked with its check mark at half opacity.
    row0->setChecked(false);
    QVERIFY(all->isChecked());
    QCOMPARE(all->property("halfOpaque").toBool(), true);
    QVERIFY(upgrade->isEnabled());
    // With no row ticked, "all" clears and Upgrade is disabled.
    row1->setChecked(false);
    QVERIFY(!all->isChecked());
    QCOMPARE(all->property("halfOpaque").toBool(), false);
    QVERIFY(!upgrade->isEnabled());
    // Ticking "all" ticks every upgradable row and clears the half-opaque mark.
    all->setChecked(true);
    QVERIFY(row0->isChecked() && row1->isChecked());
    QCOMPARE(all->property("halfOpaque").toBool(), false);
    QVERIFY(upgrade->isEnabled());
    // Upgrade opens the upgrade dialog with the ticked devices (this package does not exist, so the first image
    // fails before the device is touched and No ends it); Recover opens the recovery dialog.
    QStringList seen;
    QTimer answer;
    answer.setInterval(5);
    // Answers whichever modal widget is active, since each button click below blocks inside its
    // own dialog. The same handler serves the upgrade dialog, its error question and the recovery
    // dialog.
    connect(&answer, &QTimer::timeout, [&] {
      QWidget* w = QApplication::activeModalWidget();
      if (!w) return;
      if (w->objectName() == "MessageDialog") {
        // Records only the second line of the message, where this error's text is expected, and
        // answers No to end the upgrade.
        seen << "MessageDialog: " + w->findChild<QLabel*>("MessageLabel")->text().section('\n', 1, 1);
        w->findChild<QPushButton*>("ButtonNo")->click();
        return;
      }
      seen << w->objectName();
      // A visible OK ends a dialog that has finished its work. Otherwise Cancel closes it.
      if (auto* ok = w->findChild<QPushButton*>("OkButton"); ok && !ok->isHidden()) {
        ok->click();
      } else if (auto* cancel = w->findChild<QPushButton*>("CancelButton")) {
        cancel->click();
      }
    });
    answer.start();
    // Blocks until the upgrade dialog and its error question have been answered by the timer.
    upgrade->click();
    W<QPushButton>("RecoverButton")->click();
    answer.stop();
    // The timer records a dialog on every tick it stays open, so repeats are removed before
    // comparing.
    seen.removeDuplicates();
    seen.removeAll("BusTaskProgress");  // the devices read again after the upgrade, shown while it lasts
    // Sorting makes the comparison independent of the order in which the timer saw the dialogs.
    seen.sort();  // the failure question may come before the timer has seen its dialog
    QCOMPARE(seen, QStringList({"FirmwareRecoverForm", "FirmwareUpgradeForm",
                                "MessageDialog: Error: Unable to open archive file"}));
  }

  void upgradeOnlyOverModbusRtuIsShownButNotOffered() {
    // Same upgradable model as in firmwareTicksFollowTheRowsAndAll, but found over TCP instead of
    // RTU.
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"object_code":"0x711D","address":4,"firmware":"1.2.3"}]}]})");
    Models.Find(0x711D)->SetFirmware(kLegacyFirmwareId, 0x010300, "v.fwz", "v.mot", 1000);
    ChooseTcp(sim.Port("gw"), 4, 4);
    Search();
    auto* row = Page->findChild<QCheckBox*>("TableFirmwareCheckBox0");
    QVERIFY(row);
    // Over TCP the row shows its upgrade but cannot be ticked.
    QVERIFY(!row->isChecked() && !row->isEnabled());
    QVERIFY(!row->isHidden());
    QCOMPARE(Cell("TableFirmwareLabel0"), QString("1.2.3 → 1.3.0"));
    QCOMPARE(Page->findChild<QLabel*>("TableFirmwareLabel0")->toolTip(),
             QString("Firmware of this device can be upgraded only using serial connection and Modbus RTU protocol."));
    auto* all = W<QCheckBox>("AllFirmwareCheckBox");
    QVERIFY(!all->isEnabled());
    QVERIFY(!W<QPushButton>("FirmwareButton")->isEnabled());
    // Ticking the disabled "all" box in code still does not tick a row that cannot be upgraded.
    all->setChecked(true);
    QVERIFY(!row->isChecked());
  }

  void comPortThatCannotBeOpenedIsReported() {
    // A path under the test home that does not exist, so opening the port fails with ENOENT.
    ChooseRtu((Home / "no-such-port").string(), "9600", 1, 3);
    const TSearchEnd end = Search();
    QCOMPARE(end.AddressText, QString("An error occurred accessing to COM port"));
    // Why, and what to do.
    QCOMPARE(end.ResultText,
             QString::fromStdString("No such file or directory: there is no port " + (Home / "no-such-port").string() +
                                    "; check that the adapter is plugged in, then refresh the list of "
                                    "ports."));
    // A port error finishes the dialog like an abort.
    QCOMPARE(end.Result, int(ModalResult::Abort));
    // After the failed search the table and Continue stay hidden, and the result line still reads
    // zero.
    QCOMPARE(Page->Results().Count, 0);
    QCOMPARE(W<QLabel>("ResultLabel")->text(), QString("Devices found: 0"));
    QVERIFY(W<QWidget>("TablePanel")->isHidden());
    QVERIFY(W<QWidget>("ContinueButton")->isHidden());
  }

  // A port another program holds: the search names the program and its process number.
  void comPortHeldByAnotherProgramNamesIt() {
    TSimProcess sim(R"({"lines":[{"kind":"rtu","name":"bus","baud":9600,"devices":[]}]})");
    const std::string pty = sim.Endpoint("bus");
    // The test opens the simulator's pseudo-terminal itself, so the program sees the port held by
    // this very process.
    const int held = ::open(pty.c_str(), O_RDWR | O_NOCTTY);
    QVERIFY(held >= 0);
    // LOCK_NB makes flock fail at once rather than wait if the lock cannot be taken. The lock must
    // be held before the search starts.
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    ChooseRtu(pty, "9600", 1, 1);
    const TSearchEnd end = Search();
    ::close(held);
    std::string name;
    // The program names the holder, here the test process itself, so the expected name comes from
    // /proc/self/comm and the expected pid from getpid.
    std::ifstream("/proc/self/comm") >> name;
    QCOMPARE(end.AddressText, QString("An error occurred accessing to COM port"));
    QCOMPARE(end.ResultText,
             QString::fromStdString("Device or resource busy: another program holds " + pty + " (" + name + " (pid " +
                                    std::to_string(::getpid()) + ")); close it and try again."));
    // After a port error the progress bar is hidden.
    QVERIFY(Page->SearchDevicesForm()->findChild<QProgressBar*>("AddressProgressBar")->isHidden());
    // The next search shows its progress again.
    const TSearchEnd again = Search();
    QCOMPARE(again.AddressText, QString("Procedure completed"));
    QVERIFY(!Page->SearchDevicesForm()->findChild<QProgressBar*>("AddressProgressBar")->isHidden());
  }

  // A port the system does not list (a simulator's pseudo-terminal) is typed as a path and searched; it is offered
  // again at the next start while it is there.
  void typedPseudoTerminalPathIsSearched() {
    TSimProcess sim(
        R"({"lines":[{"kind":"rtu","name":"bus","baud":9600,"devices":[{"object_code":"0x7000","address":2}]}]})");
    // ttyS0 is the only listed port, so the pseudo-terminal path can reach the box only by typing.
    Ports = {"ttyS0=16550A"};
    W<QPushButton>("RtuRefreshComPortsButton")->click();
    W<QComboBox>("ProtocolComboBox")->setCurrentIndex(ckModbusRtu);
    auto* port = W<QComboBox>("RtuComPortComboBox");
    QVERIFY(port->isEditable());
    port->setFocus();
    // Selecting the existing text first makes the typed path replace ttyS0 instead of being
    // appended to it.
    port->lineEdit()->selectAll();
    QTest::keyClicks(port->lineEdit(), QString::fromStdString(sim.Endpoint("bus")));
    // Tab moves focus away and commits the typed text.
    QTest::keyClick(port->lineEdit(), Qt::Key_Tab);
    // The count stays at the one listed port, so typed text becomes the current text without being
    // added as a list item.
    QCOMPARE(port->count(), 1);  // typed, not added to the list
    W<QCheckBox>("RtuAllCombinationsCheckBox")->setChecked(false);
    W<QComboBox>("RtuBaudRateComboBox")->setCurrentText("9600");
    W<QComboBox>("RtuParityComboBox")->setCurrentIndex(0);
    W<QCheckBox>("ModbusAllAddressesCheckBox")->setChecked(false);
    W<QSpinBox>("ModbusAddressFromSpinBox")->setValue(1);
    W<QSpinBox>("ModbusAddressToSpinBox")->setValue(3);
    const TSearchEnd end = Search();
    QCOMPARE(end.AddressText, QString("Procedure completed"));
    QCOMPARE(Page->Results().IdentifiedCount, 1);
    QCOMPARE(Page->Results().Channel.ComPort, sim.Endpoint("bus"));
    // The typed path is both used for the search and saved in the preferences.
    QCOMPARE(Preferences.RtuComPort, sim.Endpoint("bus"));
    Stop();
    // Restarting inside the test keeps the saved configuration, since init clears it only at the
    // start of each test.
    Start();
    QCOMPARE(W<QComboBox>("RtuComPortComboBox")->currentText(), QString::fromStdString(sim.Endpoint("bus")));
  }

  void comPortsAreSortedByNumberWithStableNamesLast() {
    // The by-id entry's description is the kernel name it points to.
    Ports = {"ttyUSB10=FT232R", "/dev/serial/by-id/usb-FTDI-if00-port0=ttyUSB10", "ttyUSB2=CP2102", "ttyS0=16550A"};
    W<QPushButton>("RtuRefreshComPortsButton")->click();
    auto* box = W<QComboBox>("RtuComPortComboBox");
    QStringList names;
    for (int i = 0; i < box->count(); ++i) names << box->itemText(i);
    // Names with numbers sort by value, so ttyUSB2 comes before ttyUSB10. The path under
    // /dev/serial comes after all short names.
    QCOMPARE(names, QStringList({"ttyS0", "ttyUSB2", "ttyUSB10", "/dev/serial/by-id/usb-FTDI-if00-port0"}));
    QCOMPARE(box->itemData(3, Qt::ToolTipRole).toString(), QString("ttyUSB10"));
  }

  // A gateway address no connection could use is marked where it is typed, and Search does not start.
  void badIpAddressIsMarkedAndStartsNoSearch() {
    W<QComboBox>("ProtocolComboBox")->setCurrentIndex(ckModbusTcp);
    auto* ip = W<QLineEdit>("IpAddressTextBox");
    // 300 is outside the range of an IPv4 octet, so the box marks the text as it is typed.
    ip->setText("192.168.1.300");
    QVERIFY(ip->property("vekInvalid").toBool());
    QVERIFY(ip->toolTip().startsWith("Not a gateway address"));
    // A sentinel value: if it survives, the search did not save its settings.
    Preferences.TcpIpAddress = "unchanged";
    const TSearchEnd end = Search();
    // -1 is TSearchEnd's initial value, so finished never fired.
    QCOMPARE(end.Result, -1);  // the dialog never opened
    QCOMPARE(Preferences.TcpIpAddress, std::string("unchanged"));
    // Refusing the search puts the cursor back in the bad box.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(ip));
    ip->setText("192.168.1.30:502");
    // A valid address with a port clears both the mark and the tool tip.
    QVERIFY(!ip->property("vekInvalid").toBool());
    QVERIFY(ip->toolTip().isEmpty());
  }

  // Time-outs step by 100 ms from their minimum; a typed value snaps to the nearest step.
  void timeoutBoxesStepAndSnapBy100() {
    auto* rtu = W<QSpinBox>("RtuTimeoutSpinBox");
    rtu->setValue(10);
    // 10 is the minimum. One step up goes to the first multiple of 100, not to 110.
    rtu->stepUp();
    QCOMPARE(rtu->value(), 100);
    rtu->stepUp();
    QCOMPARE(rtu->value(), 200);
    rtu->stepDown();
    // Stepping down from 200 goes to 100 and then back to the minimum of 10.
    rtu->stepDown();
    QCOMPARE(rtu->value(), 10);
    W<QComboBox>("ProtocolComboBox")->setCurrentIndex(ckModbusTcp);
    auto* tcp = W<QSpinBox>("TcpTimeoutSpinBox");
    const std::pair<const char*, int> typed[] = {
        {"1234", 1200}, {"1250", 1300}, {"30", 10}, {"70", 100}, {"19999", 20000}};
    for (const auto& [text, value] : typed) {
      // Focus and select-all make each typed text replace the old value. Return commits it.
      tcp->setFocus();
      tcp->selectAll();
      QTest::keyClicks(tcp, text);
      QTest::keyClick(tcp, Qt::Key_Return);
      QCOMPARE(tcp->value(), value);
    }
  }

  void allCombinationsStopAtTheLinesBaudRate() {
    TSimProcess sim(
        R"({"lines":[{"kind":"rtu","name":"bus","baud":9600,"devices":[{"object_code":"0x7000","address":1}]}]})");
    ChooseRtu(sim.Endpoint("bus"), "19200", 1, 1, 100);
    // Ticked after ChooseRtu, which unticks it. The baud and parity chosen there then have no
    // effect.
    W<QCheckBox>("RtuAllCombinationsCheckBox")->setChecked(true);
    QStringList channels;
    const TSearchEnd end = Search([&](TSearchDevicesForm* d) {
      const QString text = d->findChild<QLabel*>("ParamsLabel")->text();
      // Collects each new parameter line, that is, each channel tried.
      if (!text.isEmpty() && (channels.isEmpty() || channels.last() != text)) channels << text;
    });
    QCOMPARE(end.AddressText, QString("Procedure completed"));
    QCOMPARE(Page->Results().Count, 1);
    QCOMPARE(Page->Results().Channel.BaudRate, 9600);
    // The search stops at the first channel that answers and keeps it as the results' channel.
    QCOMPARE(Page->Results().Channel.Parity, 0);
    QVERIFY2(end.ParamsText.contains("(baud rate: 9600 bps, parity: none)"), qPrintable(end.ParamsText));
    QVERIFY(!channels.isEmpty());
    // The first combination tried is at 4800.
    QVERIFY2(channels.first().contains("4800"), qPrintable(channels.join(" | ")));
    // The all-combinations choice is saved with the search.
    QCOMPARE(Preferences.RtuAllCombinations, true);
  }

  void mbusPrimaryThenSecondaryFindsEveryDeviceBothTimes() {
    // Two meters at primary addresses 1 and 3, each with its own identification number for
    // secondary addressing.
    TSimProcess sim(
        R"({"lines":[{"kind":"mbus","name":"m","baud":2400,"devices":[
      {"object_code":"0x7011","address":1,"identification_no":12345678,"manufacturer":"ZOK"},
      {"object_code":"0x7011","address":3,"identification_no":22222222,"manufacturer":"ZOK"}]}]})");
    UsePort(sim.Endpoint("m"));
    W<QComboBox>("ProtocolComboBox")->setCurrentIndex(ckMBus);
    W<QComboBox>("MBusBaudRateComboBox")->setCurrentText("2400");
    W<QCheckBox>("SecondaryAddressingCheckBox")->setChecked(false);
    W<QCheckBox>("MBusAllAddressesCheckBox")->setChecked(false);
    // Same To-then-From-then-To order as the Modbus helpers, so the M-Bus pair keeps From at or
    // below To.
    W<QSpinBox>("MBusAddressToSpinBox")->setValue(250);
    W<QSpinBox>("MBusAddressFromSpinBox")->setValue(1);
    W<QSpinBox>("MBusAddressToSpinBox")->setValue(4);
    TSearchEnd end = Search();
    QCOMPARE(end.AddressText, QString("Procedure completed"));
    QCOMPARE(Page->Results().IdentifiedCount, 2);
    W<QCheckBox>("SecondaryAddressingCheckBox")->setChecked(true);
    QStringList wildcards;
    end = Search([&](TSearchDevicesForm* d) {
      const QString text = d->findChild<QLabel*>("AddressLabel")->text();
      // Each distinct wildcard text is recorded once. The 5 ms polling can miss short-lived texts,
      // so the list may be empty.
      if (text.startsWith("Slave searching") && !wildcards.contains(text)) wildcards << text;
    });
    QCOMPARE(end.AddressText, QString("Procedure completed"));
    QCOMPARE(Page->Results().IdentifiedCount, 2);
    // With secondary addressing the address column shows identification numbers instead of primary
    // addresses.
    QCOMPARE(Cell("TableAddressLabel0"), QString("12345678"));
    QCOMPARE(Cell("TableAddressLabel1"), QString("22222222"));
    // The progress bar's range for secondary search covers the identification-number range.
    QCOMPARE(Page->SearchDevicesForm()->findChild<QProgressBar*>("AddressProgressBar")->maximum(), 99999999);
    // Only the first wildcard seen is checked, and only when one was caught.
    QVERIFY2(wildcards.isEmpty() || wildcards.first() == "Slave searching using wildcard 0FFFFFFF",
             qPrintable(wildcards.join(" | ")));
  }

  void settingsWrittenAtSearchComeBackAtTheNextStart() {
    Ports = {"ttyS0=16550A", "ttyUSB0=CP2102"};
    W<QPushButton>("RtuRefreshComPortsButton")->click();
    W<QComboBox>("ProtocolComboBox")->setCurrentIndex(ckModbusTcp);
    // RTU and M-Bus ports are set to different entries, so the check after restart shows each list
    // keeps its own port.
    W<QComboBox>("RtuComPortComboBox")->setCurrentText("ttyUSB0");
    W<QComboBox>("MBusComPortComboBox")->setCurrentText("ttyS0");
    W<QComboBox>("RtuBaudRateComboBox")->setCurrentText("38400");
    W<QComboBox>("RtuParityComboBox")->setCurrentIndex(1);
    W<QSpinBox>("RtuTimeoutSpinBox")->setValue(700);
    W<QComboBox>("MBusBaudRateComboBox")->setCurrentText("1200");
    W<QCheckBox>("SecondaryAddressingCheckBox")->setChecked(true);
    W<QSpinBox>("MBusAddressToSpinBox")->setValue(250);
    W<QSpinBox>("MBusAddressFromSpinBox")->setValue(9);
    W<QSpinBox>("MBusAddressToSpinBox")->setValue(33);
    // A gateway that refuses at once: the search ends with the gateway error.
    W<QLineEdit>("IpAddressTextBox")->setText("127.0.0.1:1");
    W<QSpinBox>("TcpTimeoutSpinBox")->setValue(2500);
    W<QSpinBox>("ModbusAddressToSpinBox")->setValue(255);
    W<QSpinBox>("ModbusAddressFromSpinBox")->setValue(17);
    W<QSpinBox>("ModbusAddressToSpinBox")->setValue(18);
    const TSearchEnd end = Search();
    // The search failed, yet every value below is stored, so settings are written when Search is
    // pressed and not only on success.
    QCOMPARE(end.AddressText, QString("An error occurred connecting to the Modbus TCP gateway"));

    Stop();
    Start();
    QCOMPARE(W<QComboBox>("ProtocolComboBox")->currentIndex(), int(ckModbusTcp));
    QCOMPARE(W<QComboBox>("RtuComPortComboBox")->currentText(), QString("ttyUSB0"));
    QCOMPARE(W<QComboBox>("MBusComPortComboBox")->currentText(), QString("ttyS0"));
    // No BACnet port was chosen, so after restart its box falls to the first listed port.
    QCOMPARE(W<QComboBox>("BacComPortComboBox")->currentText(),
             QString("ttyS0"));  // none stored: the first
    QCOMPARE(W<QComboBox>("RtuBaudRateComboBox")->currentText(), QString("38400"));
    QCOMPARE(W<QComboBox>("RtuParityComboBox")->currentIndex(), 1);
    QCOMPARE(W<QSpinBox>("RtuTimeoutSpinBox")->value(), 700);
    QCOMPARE(W<QComboBox>("MBusBaudRateComboBox")->currentText(), QString("1200"));
    QVERIFY(W<QCheckBox>("SecondaryAddressingCheckBox")->isChecked());
    QCOMPARE(W<QSpinBox>("MBusAddressFromSpinBox")->value(), 9);
    QCOMPARE(W<QSpinBox>("MBusAddressToSpinBox")->value(), 33);
    QCOMPARE(W<QLineEdit>("IpAddressTextBox")->text(), QString("127.0.0.1:1"));
    QCOMPARE(W<QSpinBox>("TcpTimeoutSpinBox")->value(), 2500);
    QCOMPARE(W<QSpinBox>("ModbusAddressFromSpinBox")->value(), 17);
    QCOMPARE(W<QSpinBox>("ModbusAddressToSpinBox")->value(), 18);
  }

  void continueBuildsTheProjectAndOpensTheConfiguration() {
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"object_code":"0x7000","address":1},{"object_code":"0x702C","address":2}]}]})");
    ChooseTcp(sim.Port("gw"), 1, 3);
    Search();
    QCOMPARE(Page->Results().IdentifiedCount, 2);
    // Watches the UI thread's responsiveness while Continue builds the project and reads the
    // devices.
    const TUiWatchdog live;  // the project is built and read on the bus while the window stays live
    W<QPushButton>("ContinueButton")->click();
    // On failure, the message gives the longest gap seen, in milliseconds.
    QVERIFY2(live.Live(), qPrintable(QString("the window waited %1 ms").arg(live.LongestGapMs())));
    QCOMPARE(Main->CurrentPage()->objectName(), QString("ConfigurationForm"));
    QCOMPARE(Devices.Count(), 2);
    QCOMPARE(Devices.Channel.Kind, int(ckModbusTcp));
    // FirstPass is already cleared when the configuration page opens, so the devices were read
    // before it was shown.
    QVERIFY(!Devices.FirstPass);  // the configuration was read before the page opened
    QVERIFY(Devices.Modified);
    // Stops the variables loop so that nothing keeps reading the bus while cleanup shuts the
    // program down.
    Devices.StopVariablesLoop();
  }

  void readingTheConfigurationCanBeCancelled() {
    // Held in a unique_ptr so the simulator can be destroyed in the middle of the test.
    auto sim = std::make_unique<TSimProcess>(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"object_code":"0x7000","address":1},{"object_code":"0x7000","address":2}]}]})");
    ChooseTcp(sim->Port("gw"), 1, 2);
    const TSearchEnd end = Search();
    QCOMPARE(end.AddressText, QString("Procedure completed"));
    QCOMPARE(Page->Results().IdentifiedCount, 2);
    // Destroying the simulator closes the gateway, so reading the configuration waits and the
    // progress dialog stays up long enough to cancel.
    sim.reset();  // the gateway is gone: every device waits out its reconnection
    bool cancelled = false;
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, [&] {
      // Looks for the modal progress dialog by its object name, so any other modal widget is
      // ignored.
      auto* progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
      if (!cancelled && progress && progress->objectName() == "ReadConfigurationProgress") {
        cancelled = true;
        // The first push button found in the progress dialog is clicked as its cancel. The flag
        // makes this happen only once.
        progress->findChild<QPushButton*>()->click();
      }
    });
    poll.start();
    // Blocks until the reading has ended, here through the cancel above.
    W<QPushButton>("ContinueButton")->click();
    QVERIFY(cancelled);
    // Cancelling keeps the user on the search page.
    QCOMPARE(Main->CurrentPage(), static_cast<TPage*>(Page));  // the page stays
    QVERIFY(!Devices.LoopRunning());
    // The project is built before the devices are read, so cancelling the reading still leaves
    // both devices in it.
    QCOMPARE(Devices.Count(), 2);  // the project was built all the same
  }

  // Pictures of the page and the dialog for looking at them (run under Xvfb with VEK_SCREENSHOT_DIR set).
  void screenshots() {
    const QString dir = qEnvironmentVariable("VEK_SCREENSHOT_DIR");
    // Without the variable the test is skipped, so ordinary runs write no files.
    if (dir.isEmpty()) QSKIP("VEK_SCREENSHOT_DIR not set");
    TSimProcess sim(R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[
      {"object_code":"0x7000","address":1,"firmware":"1.2.3","id_code":"0x4A010001","product":{"name":"TARN3","suffix":"T3"}},
      {"object_code":"0x702C","address":2},{"object_code":"0x711D","address":4,"firmware":"1.2.3"},
      {"object_code":"0x7114","address":10}]}]})");
    Models.Find(0x711D)->SetFirmware(kLegacyFirmwareId, 0x010300, "v.fwz", "v.mot", 1000);
    for (const char* language : {"en-EN", "it-IT"}) {
      // SetLanguage returns a false value on success, as this test and the ones after it expect.
      QVERIFY(!UiTexts.SetLanguage(language, true));
      ChooseTcp(sim.Port("gw"), 1, 20);
      // The wait lets the language change and the layout settle before the grab.
      QTest::qWait(200);
      Main->grab().save(dir + "/search-page-before-" + language + ".png");
      bool shot = false;
      // Grabs the dialog once, the first time its result line is non-empty, while the search is
      // still open.
      Search([&](TSearchDevicesForm* d) {
        if (!shot && !d->findChild<QLabel*>("ResultLabel")->text().isEmpty()) {
          shot = true;
          d->grab().save(dir + "/search-dialog-" + language + ".png");
        }
      });
      QTest::qWait(200);
      Main->grab().save(dir + "/search-page-after-" + language + ".png");
      // The wide and small sizes match those used by columnsTakeTheirTextsWhereThereIsRoom.
      Main->resize(1280, 860);
      QTest::qWait(100);
      Main->grab().save(dir + "/search-page-after-wide-" + language + ".png");
      Main->resize(890, 640);
      // A gateway address refused where it is typed, and a port that cannot be opened.
      W<QLineEdit>("IpAddressTextBox")->setText("192.168.1.300");
      QTest::qWait(100);
      Main->grab().save(dir + "/search-page-bad-ip-" + language + ".png");
      ChooseRtu((Home / "ttyUSB7").string(), "9600", 1, 2);
      // The grab in atEnd runs before OK closes the dialog, so the error texts are captured.
      Search({},
             [&](TSearchDevicesForm* d) { d->grab().save(dir + "/search-dialog-port-error-" + language + ".png"); });
      Main->grab().save(dir + "/search-page-rtu-" + language + ".png");
    }
    // Back to English, so tests that run later see the English texts.
    QVERIFY(!UiTexts.SetLanguage("en-EN", true));
  }

  // The model descriptions of the table follow the language where the language files have them.
  void modelDescriptionsFollowTheLanguage() {
    TSimProcess sim(
        R"({"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[{"object_code":"0x7000","address":1}]}]})");
    ChooseTcp(sim.Port("gw"), 1, 1);
    Search();
    // The description shows in English before the switch.
    QCOMPARE(Cell("TableModelNameLabel0"), QString("Tarn three-phase meter, direct 80 A, MID"));
    QVERIFY(!UiTexts.SetLanguage("it-IT", true));
    // The existing row's description changes with the language without a new search.
    QCOMPARE(Cell("TableModelNameLabel0"), QString("Contatore trifase Tarn, diretto 80 A, MID"));
    // Restores English for the tests that follow.
    QVERIFY(!UiTexts.SetLanguage("en-EN", true));
  }

  void textsFollowTheLanguage() {
    QVERIFY(!UiTexts.SetLanguage("it-IT", true));
    QCOMPARE(W<QPushButton>("SearchButton")->text(), QString("Cerca"));
    // AbortButton exists only in the dialog, so W finds it there after finding no page control of
    // that name.
    QCOMPARE(W<QPushButton>("AbortButton")->text(), QString("Interrompi"));
    QCOMPARE(Page->SearchDevicesForm()->windowTitle(), QString("Ricerca dispositivi"));
    // The parity box's items are translated too. Index 2 is expected to read "pari" in Italian.
    QCOMPARE(W<QComboBox>("RtuParityComboBox")->itemText(2), QString("pari"));
    QVERIFY(!UiTexts.SetLanguage("en-EN", true));
    // Switching back also updates the page's own texts.
    QCOMPARE(W<QPushButton>("SearchButton")->text(), QString("Search"));
  }
};

// QTEST_MAIN creates the QApplication the widgets need and runs every private slot in order, with
// init and cleanup around each one.
QTEST_MAIN(SearchPageTest)
#include "SearchPageTest.moc"
