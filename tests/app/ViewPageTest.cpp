// SPDX-License-Identifier: GPL-3.0-or-later
// The view page and its three measurement panels against the simulator, and the rules behind what they show.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QtTest>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/shell/AppEvents.h"
#include "app/shell/Globals.h"
#include "app/window/MainForm.h"
#include "app/shell/MenuForm.h"
#include "app/view/ViewForm.h"
#include "app/view/ViewHarmonicsChart.h"
#include "app/view/ViewLegacyForm.h"
#include "app/view/ViewPanel.h"
#include "app/view/ViewRecorder.h"
#include "app/view/ViewTarnForm.h"
#include "core/devices/CreateDevice.h"
#include "core/devices/Measures.h"
#include "core/devices/Models.h"
#include "tests/app/GuiTestHome.h"
#include "tests/app/GuiTestProgram.h"
#include "tests/sim/SimTestUtil.h"

using simtest::TSimProcess;

namespace {

// The program under test, built next to this test; Open starts it for each test function and
// cleanup stops it.
const std::string kProgram = std::string(VEK_BIN_DIR) + "/VekCfg";

// Registers of one unit read over the simulator's gateway (function 3 or 4), high word first for pairs.
std::vector<uint32_t> ReadWords(int port, int unit, uint8_t fc, uint16_t reg, int count, bool pairs) {
  // Each reply is a Modbus TCP frame: a 7-byte header, the function byte and a byte count, so the
  // register data starts at byte 9.
  const simtest::Bytes adu = simtest::TcpTransact(port, unit, simtest::ReadPdu(fc, reg, count));
  std::vector<uint32_t> out;
  // A reply whose size is not 9 plus two bytes per register, such as an exception answer, yields
  // an empty vector. Callers catch this by checking the size of the result.
  if (adu.size() != 9 + 2u * count) return out;
  // With pairs the loop advances two registers at a time, so reading 2 registers gives one value
  // and reading 27 single registers gives 27 values.
  for (int i = 0; i < count; i += pairs ? 2 : 1) {
    const size_t at = 9 + 2 * i;
    // Each register is big-endian: the bytes 0x12 and 0x34 give 0x1234.
    uint32_t w = adu[at] << 8 | adu[at + 1];
    // The first register becomes the high half. For example, registers 0x0001 and 0x86A0 combine
    // to 0x000186A0, which is 100000.
    if (pairs) w = w << 16 | (adu[at + 2] << 8 | adu[at + 3]);
    out.push_back(w);
  }
  return out;
}

// The number a label shows (its first word) and the half step of its last decimal, the rounding it may carry.
double Shown(const QLabel* label, double* halfStep) {
  // Only the text before the first space counts, so a unit after the number is dropped: "230.12 V"
  // gives "230.12".
  const QString number = label->text().section(' ', 0, 0);
  // The half step follows from the number of decimals shown. "230.12" has its dot at 3 and two
  // digits after it, so the half step is 0.005. A number without a dot gets 0.5. The extra 1e-9
  // keeps a difference of exactly half a step inside the tolerance despite floating-point error.
  const int dot = number.indexOf('.');
  *halfStep = 0.5 * std::pow(10.0, dot < 0 ? 0 : -(number.size() - dot - 1)) + 1e-9;
  // Text that is not a number converts to 0. The tests therefore wait with WaitNumber before
  // calling this.
  return number.toDouble();
}

// Every value of the device at the longest text its registers can give (the largest magnitude, negative where the
// register has a sign), with the transformers' product 150000 and the counters in their widest units.
void Largest(TDevice& device) {
  // Each variable gets the extreme value of its register type. Later assignments by name then
  // override the configuration values that decide units and layout.
  for (const auto& v : device.Variables) {
    const TVariableSpec& s = *v->Spec;
    // Variables whose name starts with '#' and those of kind vkNone are left as they are.
    if (s.Name[0] == '#' || s.Kind == vkNone) continue;
    // A value of 32 bits can come from three register types or from a virtual one, and a sign from
    // four types. Together these pick one of four raw extremes.
    const bool wide = s.RegType == rtU32 || s.RegType == rtS32 || s.RegType == rtSM32 || s.RegType == rtVirtual;
    const bool sign = s.RegType == rtS16 || s.RegType == rtSM16 || s.RegType == rtS32 || s.RegType == rtSM32;
    // The four extremes are -2147483647 for signed 32-bit registers, 4294967295 for unsigned
    // 32-bit ones, -32767 for signed 16-bit ones and 65535 for unsigned 16-bit ones. A real value
    // multiplies its extreme by the spec's scale.
    const double raw = wide ? (sign ? -2147483647.0 : 4294967295.0) : (sign ? -32767.0 : 65535.0);
    switch (s.Kind) {
      // A derived power: a 32-bit magnitude in hundredths with its sign.
      case vkReal: v->SetValue(s.RegType == rtVirtual ? -42949672.95 : raw * s.Scale); break;
      // An unsigned value goes through uint32_t into int32_t, so the register's bits are kept. For
      // 4294967295 all 32 bits are set.
      case vkUInt: v->SetValue(static_cast<int32_t>(static_cast<uint32_t>(raw))); break;
      case vkInt: v->SetValue(static_cast<int32_t>(raw)); break;
      // Any other kind gets 1, just enough to be a value.
      default: v->SetValue(1); break;
    }
  }
  // These fixed codes override the extremes above; a name missing from the model is skipped
  // because FindVariable gives null. KTA 1500 together with KTV 100 below makes the product
  // 150000.
  const std::pair<const char*, int> codes[] = {{"KTA", 1500},     {"Pulse unit", 13}, {"Active tariff 1/2", 1},
                                               {"PF±", 2},        {"PF1±", 1},        {"Ext input Cfg", 0},
                                               {"Connection", 0}, {"Modbus table", 0}};
  for (auto [name, value] : codes)
    if (TVariable* v = device.FindVariable(name)) v->SetValue(value);
  // KTV is set apart from the table because it takes a double: 1500 × 100.0 = 150000.
  if (TVariable* ktv = device.FindVariable("KTV")) ktv->SetValue(100.0);
  // Each of the twelve counters gets weight 6. Odd counters get unit 5 and even ones unit 2, so
  // both unit texts appear on screen at once.
  for (int n = 1; n <= 12; ++n) {
    if (TVariable* unit = device.FindVariable("Unit " + std::to_string(n))) unit->SetValue(n % 2 ? 5 : 2);
    if (TVariable* weight = device.FindVariable("Weight " + std::to_string(n))) weight->SetValue(6);
  }
}

// With VEK_SCREENSHOT_DIR set: a picture named after what it shows, of the whole screen when the test runs on a
// display (xvfb-run with QT_QPA_PLATFORM=xcb), else of the window.
void Shot(QWidget* w, const QString& name) {
  // Without the variable no picture is taken and the test runs unchanged.
  const QString dir = qEnvironmentVariable("VEK_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  const QString path = QString("%1/%2.png").arg(dir, name);
  // The window is repainted first so that the latest texts are on the picture.
  w->window()->repaint();
  // The whole-screen capture needs both the xcb platform and the import tool on the PATH.
  // Otherwise only the window's own rendering is saved.
  if (QGuiApplication::platformName() == "xcb" && !QStandardPaths::findExecutable("import").isEmpty())
    QProcess::execute("import", {"-window", "root", path});
  else
    w->window()->grab().save(path);
}

// A scenario whose live values stand still (the simulated time hardly moves), so that the screen and a later
// read of the registers agree.
std::string StillScenario(const std::string& devices) {
  // The devices text is spliced into the JSON array as it is, so an empty string gives a gateway
  // with no devices. The port is written as 0, and the tests read the gateway's port back through
  // Port("gw").
  return R"({"speed":0.000001,"lines":[{"kind":"tcp","name":"gw","port":0,"devices":[)" + devices + "]}]}";
}

}  // namespace

// The test cases share one program home for the whole run. Each function starts a simulator, then
// the program through Open, works on the view page and is stopped by cleanup. Several tests bind a
// panel directly to an offline device through WM_DEVICE_PANEL and unbind it with 0 before the
// device is destroyed.
class ViewPageTest : public QObject {
  Q_OBJECT

  std::filesystem::path Home;
  // The running main form, started by Open and stopped by cleanup after every test function.
  std::unique_ptr<TMainForm> Main;
  // The view page inside Main; Open sets it, and it is not owned here.
  TViewForm* Page = nullptr;

  // Looks up a named control anywhere on the view page.
  template <class T = QWidget>
  T* W(const char* name) const {
    return Control<T>(Page, name);
  }
  // A control of the panel lent to the page.
  template <class T = QWidget>
  T* P(const QString& name) const {
    // The shown panel's controls are looked up inside "MainLayout" within "RightLayout", because
    // the panel's layout is moved into the page while it is shown.
    QWidget* layout = W<QWidget>("RightLayout")->findChild<QWidget*>("MainLayout");
    T* w = layout ? layout->findChild<T*>(name) : nullptr;
    // A missing control aborts the whole run, not just the current test, so a wrong name surfaces
    // at once.
    if (!w) qFatal("no panel control %s", qPrintable(name));
    return w;
  }
  // Takes the object name of a tab's page widget, for example "VifTabItem", and makes that tab
  // current.
  void SelectTab(const char* item) {
    auto* tabs = P<QTabWidget>("TabControl");
    // indexOf gives -1 for a widget that is not a tab, and setCurrentIndex then leaves the current
    // tab unchanged.
    tabs->setCurrentIndex(tabs->indexOf(P(item)));
  }
  // Waits until the label shows a number.
  bool WaitNumber(const QString& label, int ms = 15000) {
    // Polls until the label's first word parses as a number, for up to 15 s by default. An empty
    // text or "-" keeps it waiting.
    return QTest::qWaitFor(
        [&] {
          bool ok = false;
          // The label is looked up again on each poll, because the panel shown can change while
          // waiting.
          P<QLabel>(label)->text().section(' ', 0, 0).toDouble(&ok);
          return ok;
        },
        ms);
  }

  // The program with a project of the given devices on the simulator's gateway, the view page open.
  void Open(int port, const TProjectDevices& devices) {
    // The order matters: the program must be running before devices are added, and the page is
    // found and shown only after that. Showing the page is what starts the polling of its devices.
    QVERIFY(StartProgram(Main, kProgram));
    AddGatewayDevices(port, devices);
    Page = qobject_cast<TViewForm*>(Main->Page("ViewForm"));
    QVERIFY(Page);
    Main->ShowPage(Page);
    QCOMPARE(Main->CurrentPage(), static_cast<TPage*>(Page));
  }

  // Binds a panel to a device that is not on any bus, whose variables the test sets.
  std::unique_ptr<TDevice> Offline(uint16_t code) { return CreateDevice("offline", Models.Find(code), 1, 0, 0, 0); }

private slots:
  // One home folder serves every test function and is removed only once, after the last one.
  void initTestCase() { Home = MakeGuiTestHome("vek-view-gui"); }
  void cleanupTestCase() {
    // The form is released before its home folder is deleted.
    Main.reset();
    std::filesystem::remove_all(Home);
  }
  // Runs after every test function, failed ones included, so the next test starts a fresh program.
  void cleanup() { StopProgram(Main); }

  // Checks that the controls exist and that the panels have the expected number of tabs; it does
  // not look at their contents.
  void everyNamedControlExists() {
    TSimProcess sim(StillScenario(""));
    Open(sim.Port("gw"), {});
    for (const char* name : {"HomeButton", "BackButton", "HeaderTitleLabel", "LeftTitleLabel", "ListBox", "RightLayout",
                             "AppUpdateButton", "RecordButton"})
      QVERIFY2(Page->findChild<QWidget*>(name), name);
    // The update timer must be a direct child of the page, not one found deeper in the tree.
    QVERIFY(Page->findChild<QTimer*>("UpdateTimer", Qt::FindDirectChildrenOnly));
    // The device list keeps a fixed design size.
    QCOMPARE(W<QListWidget>("ListBox")->size(), QSize(321, 394));
    // These names are common to all three panels. Each panel is checked against this list plus its
    // own lists below.
    const QStringList common = {"MainLayout",
                                "TabControl",
                                "EnergyTabItem",
                                "PowerTabItem",
                                "VifTabItem",
                                "EnergyLayout",
                                "PowerLayout",
                                "VifLayout",
                                "ActiveEnergyTablePanel",
                                "ActiveEnergyTableTitleLabel",
                                "ReactiveEnergyTablePanel",
                                "ReactiveEnergyTableTitleLabel",
                                "EaPositiveLabel",
                                "EaNegativeLabel",
                                "ErPositiveLabel",
                                "ErNegativeLabel",
                                "EapLabel",
                                "EamLabel",
                                "EapT1Label",
                                "EamT2Label",
                                "EapPartLabel",
                                "ErmPartLabel",
                                "EaT1TagLabel",
                                "ErT2TagLabel",
                                "ActivePowerTablePanel",
                                "ReactivePowerTablePanel",
                                "ApparentPowerTablePanel",
                                "PowerFactorTablePanel",
                                "PowerFactorTableTitleLabel",
                                "PLabel",
                                "P3Label",
                                "Q2Label",
                                "S3Label",
                                "PfTextLabel",
                                "Pf3TextLabel",
                                "PfSignPanel",
                                "Pf1SignPanel",
                                "Pf2SignPanel",
                                "Pf3SignPanel",
                                "VoltageTablePanel",
                                "VoltageTableTitleLabel",
                                "CurrentTablePanel",
                                "CurrentTableTitleLabel",
                                "FrequencyTablePanel",
                                "FrequencyTableTitleLabel",
                                "PhaseShiftTablePanel",
                                "PhaseShiftTableTitleLabel",
                                "RunHoursTablePanel",
                                "RunHoursTableTitleLabel",
                                "V1Label",
                                "U31Label",
                                "I3Label",
                                "FLabel",
                                "PhiV1V2Label",
                                "PhiV3I3Label",
                                "RhLabel"};
    // Names found only on the Tarn panel.
    const QStringList tarn = {"EnergyIndirectLayout",
                              "EnergyDirectLayout",
                              "EnergyImportedLayout",
                              "ActiveEnergySecTablePanel",
                              "ReactiveEnergySecTablePanel",
                              "ImportedValuesTablePanel",
                              "ImportedValuesTableTitleLabel",
                              "PulseLabel",
                              "EapSecLabel",
                              "ErmPartSecLabel",
                              "EaT1SecTagLabel",
                              "ErT2SecTagLabel",
                              "EaSecPositiveLabel",
                              "ErSecNegativeLabel",
                              "ActiveEnergySecTableTitleLabel",
                              "ReactiveEnergySecTableTitleLabel",
                              "ActivePowerReqTablePanel",
                              "ActivePowerReqTableTitleLabel",
                              "MaxActivePowerReqTablePanel",
                              "MaxActivePowerReqTableTitleLabel",
                              "MdLabel",
                              "PmdLabel",
                              "PmdT1Label",
                              "PmdT2Label",
                              "PmdT1TagLabel",
                              "PmdT2TagLabel",
                              "PhiU12U23Label",
                              "PhiU31U12Label",
                              "RhT1Label",
                              "RhT2Label",
                              "RhT1TagLabel",
                              "RhT2TagLabel"};
    // Names of the chart and THD tabs, shared by the Legacy and VelaNx panels.
    const QStringList charts = {"HarmonicsTabItem",
                                "HarmonicsLayout",
                                "ThdTabItem",
                                "ThdLayout",
                                "ThdVoltageTablePanel",
                                "ThdVoltageTableTitleLabel",
                                "ThdCurrentTablePanel",
                                "ThdCurrentTableTitleLabel",
                                "ThdV1Label",
                                "ThdI3Label",
                                "VChartPanel",
                                "VChartNaLabel",
                                "VChartYLabel",
                                "VChartXLabelsLayout",
                                "VChartLegendLayout",
                                "IChartPanel",
                                "IChartNaLabel",
                                "IChartYLabel",
                                "IChartXLabelsLayout",
                                "IChartLegendLayout",
                                "ChartCalloutPanel",
                                "ChartCalloutLabel",
                                "ChartCalloutTimer",
                                "PowerDistortionTablePanel",
                                "PowerDistortionTableTitleLabel",
                                "PdLabel",
                                "MaxPowerReqTablePanel",
                                "MaxPowerReqTableTitleLabel",
                                "PowerReqTablePanel",
                                "PowerReqTableTitleLabel"};
    // Names found only on the Legacy panel, the counters tab among them.
    const QStringList legacy = {"CountersTabItem",
                                "CountersLayout",
                                "CountersTablePanel",
                                "CountersTableTitleLabel",
                                "Counter1Label",
                                "Counter12Label",
                                "Counter1UnitLabel",
                                "Counter12UnitLabel",
                                "Counter1TagLabel",
                                "Counter12TagLabel",
                                "MdLabel",
                                "PmdLabel",
                                "PmdPLabel",
                                "PmdQLabel",
                                "PmdSLabel",
                                "PmdPT1Label",
                                "PmdPT2Label",
                                "PmdPT1TagLabel",
                                "PmdPT2TagLabel"};
    // Names found only on the VelaNx panel.
    const QStringList vela = {"EnergyScrollBox",
                              "PowerScrollBox",
                              "VifScrollBox",
                              "ApparentEnergyTablePanel",
                              "ApparentEnergyTableTitleLabel",
                              "EsPositiveLabel",
                              "EsLabel",
                              "EapT4Label",
                              "EamT4Label",
                              "EaT4TagLabel",
                              "ErT3TagLabel",
                              "Ea1pLabel",
                              "Ea3pLabel",
                              "Er1pLabel",
                              "Er3pLabel",
                              "PmdPLabel",
                              "PmdQLabel",
                              "PmdSLabel",
                              "PmdPT4Label",
                              "PmdQT2Label",
                              "PmdST2Label",
                              "PmdPT4TagLabel",
                              "PmdQT1TagLabel",
                              "PmdQT2TagLabel",
                              "PmdST1TagLabel",
                              "PmdST2TagLabel",
                              "MdPLabel",
                              "MdQLabel",
                              "MdSLabel",
                              "RhT4Label",
                              "RhT4TagLabel",
                              "PhiI3I1Label"};
    // A failure message carries the panel's object name with the missing child, for example
    // "ViewTarnForm: PulseLabel".
    auto check = [](QWidget* form, const QStringList& names) {
      QVERIFY(form);
      for (const QString& n : names) QVERIFY2(form->findChild<QObject*>(n), qPrintable(form->objectName() + ": " + n));
    };
    // PanelOf is used here for all three panels, bound or not, so every panel exists from the
    // page's start.
    check(Page->PanelOf("Tarn"), common + tarn);
    check(Page->PanelOf("Legacy"), common + charts + legacy);
    check(Page->PanelOf("VelaNx"), common + charts + vela);
    // The tab counts follow the tab items in the lists: Tarn has 3, Legacy has 3 + 2 + 1 = 6 with
    // the counters tab, and VelaNx has 3 + 2 = 5.
    QCOMPARE(Page->PanelOf("Tarn")->findChild<QTabWidget*>("TabControl")->count(), 3);
    QCOMPARE(Page->PanelOf("Legacy")->findChild<QTabWidget*>("TabControl")->count(), 6);
    QCOMPARE(Page->PanelOf("VelaNx")->findChild<QTabWidget*>("TabControl")->count(), 5);
  }

  // One device of each panel: what the screen shows is what the simulator's registers say, scaled.
  void valuesMatchTheSimulator_data() {
    // In each row, energyFc and eaPlus give the Ea+ register, and energyDivisor turns its raw
    // value into the text shown. A row with eaPlus 0 skips the energy check, as the legacy row
    // does.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("panel");
    QTest::addColumn<int>("fc");  // the registers of V1, I1 and Ea+ (function, address; 0: none)
    QTest::addColumn<int>("v1");
    QTest::addColumn<int>("i1");
    QTest::addColumn<int>("energyFc");
    QTest::addColumn<int>("eaPlus");
    QTest::addColumn<double>("energyDivisor");  // f = KTA x KTV of the profile: the rule's decimals
    // The Tarn and VelaNx rows read the same registers with the same function, while the legacy
    // row uses function 3 at other addresses.
    QTest::newRow("Tarn") << 0x7000 << "ViewTarnForm" << 4 << 0x501D << 0x5000 << 4 << 0x5070 << 100.0;
    QTest::newRow("legacy") << 0x719E << "ViewLegacyForm" << 3 << 0x1000 << 0x1006 << 0 << 0 << 0.0;
    QTest::newRow("VelaNx") << 0x7112 << "ViewVelaNxForm" << 4 << 0x501D << 0x5000 << 4 << 0x5070 << 100.0;
  }
  // Waits until each value is on screen, stops the polling, and then compares each label with a
  // direct read of its register.
  void valuesMatchTheSimulator() {
    QFETCH(int, code);
    QFETCH(QString, panel);
    QFETCH(int, fc);
    QFETCH(int, v1);
    QFETCH(int, i1);
    QFETCH(int, energyFc);
    QFETCH(int, eaPlus);
    QFETCH(double, energyDivisor);
    // arg(code, 4, 16) writes the code as four hex digits, so 0x7000 becomes "0x7000" in the
    // scenario.
    TSimProcess sim(StillScenario(QString(R"({"object_code":"0x%1","address":6})").arg(code, 4, 16).toStdString()));
    const int port = sim.Port("gw");
    Open(port, {{static_cast<uint16_t>(code), 6, "Meter"}});
    // The panel is chosen from the device's code alone; this project has only this device.
    QCOMPARE(Page->ShownPanel()->objectName(), panel);
    // The energy text is taken before switching tabs, while the energy tab is current.
    if (eaPlus) QVERIFY(WaitNumber("EapLabel"));
    const QString ea = eaPlus ? P<QLabel>("EapLabel")->text() : QString();
    SelectTab("VifTabItem");
    QVERIFY(WaitNumber("V1Label"));
    QVERIFY(WaitNumber("I1Label"));
    const QLabel* v1Label = P<QLabel>("V1Label");
    const QLabel* i1Label = P<QLabel>("I1Label");
    // The gateway serves one client at a time: the registers are read once the page stopped polling.
    Main->ShowPage(reinterpret_cast<TPage*>(Main->MenuPage()));
    // No poll loop may still hold the gateway, or the direct reads below would compete with it.
    QVERIFY(!Devices.LoopRunning());
    double half = 0;
    // Two registers read as a pair give exactly one 32-bit value.
    const std::vector<uint32_t> v = ReadWords(port, 6, fc, v1, 2, true);
    const std::vector<uint32_t> i = ReadWords(port, 6, fc, i1, 2, true);
    QCOMPARE(v.size(), 1u);
    QCOMPARE(i.size(), 1u);
    // Raw values are in thousandths, and the label may be rounded. For example, raw 230123 is
    // 230.123, and "230.12" with a half step of 0.005 passes because the difference is 0.003.
    QVERIFY2(std::fabs(Shown(v1Label, &half) - v[0] / 1000.0) <= half, qPrintable(v1Label->text()));
    QVERIFY2(std::fabs(Shown(i1Label, &half) - i[0] / 1000.0) <= half, qPrintable(i1Label->text()));
    if (eaPlus) {
      const std::vector<uint32_t> e = ReadWords(port, 6, energyFc, eaPlus, 2, true);
      QCOMPARE(e.size(), 1u);
      // Energy must match exactly with two decimals: raw 123456 with divisor 100 must show
      // "1234.56".
      QCOMPARE(ea, QString::asprintf("%.2lf", e[0] / energyDivisor));
    }
  }

  // Rewiring the device to three wires without neutral: the phase voltages no longer apply and go blank.
  void aWiringChangeEmptiesWhatNoLongerApplies() {
    // The simulator device is named nx, so the wiring command can address it later.
    TSimProcess sim(StillScenario(R"({"name":"nx","object_code":"0x7112","address":4,"wiring":"3n-3E"})"));
    Open(sim.Port("gw"), {{0x7112, 4, "Module"}});
    SelectTab("VifTabItem");
    QVERIFY(WaitNumber("V1Label"));
    QVERIFY(WaitNumber("U12Label"));
    // The simulator acknowledges a command with "OK".
    QCOMPARE(sim.Command("wiring nx 3-3E"), std::string("OK"));
    // The voltages and the angles come in different blocks: each goes blank with its next read.
    for (const char* label : {"V1Label", "V2Label", "V3Label", "PhiV1I1Label"})
      QVERIFY2(QTest::qWaitFor([&] { return P<QLabel>(label)->text().isEmpty(); }, 15000), label);
    QVERIFY(WaitNumber("U12Label"));  // the line voltages stay
    // Rewiring back with neutral brings the phase voltages back, which shows that blanking follows
    // the wiring and not a lost device.
    QCOMPARE(sim.Command("wiring nx 3n-3E"), std::string("OK"));
    QVERIFY(WaitNumber("V1Label"));
  }

  // The simulated spectrum (odd harmonics of each phase, in tenths of a percent) drawn as bars.
  void theHarmonicsChartShowsTheSpectrum() {
    // The harmonics test checks every bar against the simulator's registers, together with the
    // scale and the hint text.
    TSimProcess sim(StillScenario(R"({"object_code":"0x7112","address":9})"));
    const int port = sim.Port("gw");
    Open(port, {{0x7112, 9, "Module"}});
    SelectTab("HarmonicsTabItem");
    const auto charts = W("RightLayout")->findChildren<TViewHarmonicsChart*>();  // the panel's layout is lent
    QCOMPARE(charts.size(), 2);
    // The two charts are told apart by their object names: the one starting with "V" is the
    // voltage chart.
    TViewHarmonicsChart* v = charts[0]->objectName().startsWith("V") ? charts[0] : charts[1];
    TViewHarmonicsChart* i = v == charts[0] ? charts[1] : charts[0];
    // The voltage and current charts must both have data before the comparison.
    QVERIFY(QTest::qWaitFor([&] { return v->HasData() && i->HasData(); }, 15000));
    QVERIFY(!P<QLabel>("VChartNaLabel")->isVisible());
    // The scale label is kept here, because the page is about to leave the screen.
    const QLabel* iScale = P<QLabel>("IChartYLabel");
    Main->ShowPage(reinterpret_cast<TPage*>(Main->MenuPage()));
    // Showing the menu page stops polling first, since the gateway serves one client at a time.
    // Then 27 current registers and 21 voltage registers are read as single words.
    const std::vector<uint32_t> currents = ReadWords(port, 9, 4, 0x5116, 27, false);
    const std::vector<uint32_t> voltages = ReadWords(port, 9, 4, 0x516A, 21, false);
    QCOMPARE(currents.size(), 27u);
    QCOMPARE(voltages.size(), 21u);
    double vMax = 0, iMax = 0;
    // Harmonic h goes to bar 3 + 2h, so h = 0 is the 3rd harmonic and h = 1 the 5th. Currents step
    // by 4 registers per harmonic and voltages by 3, with p selecting the phase.
    for (int h = 0; h < TViewHarmonicsChart::kHarmonics; ++h)
      for (int p = 0; p < 3; ++p) {
        // Values are in tenths of a percent: raw 37 is 3.7 %.
        const double iValue = currents[4 * h + p] / 10.0, vValue = voltages[3 * h + p] / 10.0;
        iMax = std::max(iMax, iValue);
        vMax = std::max(vMax, vValue);
        // A bar above the scale is drawn clipped to the scale.
        QCOMPARE(i->BarValue(p, 3 + 2 * h), std::min(iValue, i->Scale()));
        QCOMPARE(v->BarValue(p, 3 + 2 * h), std::min(vValue, v->Scale()));
      }
    // The scale is at least 1. It is the nice ceiling of the largest value, so a largest value of
    // 3.7 gives a scale of 5.
    QCOMPARE(i->Scale(), TViewHarmonicsChart::NiceCeil(std::max(iMax, 1.0)));
    QCOMPARE(v->Scale(), TViewHarmonicsChart::NiceCeil(std::max(vMax, 1.0)));
    // The Y label shows the scale as a whole number followed by " %".
    QCOMPARE(iScale->text(), QString("%1 %").arg(static_cast<int>(i->Scale())));
    // The hint of phase 0 at the 3rd harmonic shows the first current register with one decimal,
    // for example "H3/I1: 3.7 %".
    QCOMPARE(i->BarHint(0, 3), QString("H3/I1: %1 %").arg(currents[0] / 10.0, 0, 'f', 1));
  }

  // The expected scales are the next value of 1, 2 or 5 times a power of ten at or above the
  // maximum. A maximum that already lies on that series stays as it is, as 1 does.
  void niceScales_data() {
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("scale");
    QTest::newRow("3.7") << 3.7 << 5.0;
    QTest::newRow("12") << 12.0 << 20.0;
    QTest::newRow("1") << 1.0 << 1.0;
    QTest::newRow("9.9") << 9.9 << 10.0;
    QTest::newRow("51") << 51.0 << 100.0;
  }
  void niceScales() {
    QFETCH(double, maximum);
    QFETCH(double, scale);
    QCOMPARE(TViewHarmonicsChart::NiceCeil(maximum), scale);
  }

  // Silent, the device keeps its last values, shown as stale; answering again, they are fresh.
  void aSilentDeviceShowsStaleValuesThenFreshOnes() {
    TSimProcess sim(StillScenario(R"({"object_code":"0x7000","address":2})"));
    Open(sim.Port("gw"), {{0x7000, 2, "Meter"}});
    SelectTab("VifTabItem");
    QVERIFY(WaitNumber("V1Label"));
    // The stale state is a property of the label's parent, which lets the style change the whole
    // block.
    QWidget* layout = P("StaleLabel")->parentWidget();
    QCOMPARE(layout->property("stale").toBool(), false);
    QVERIFY(!P("StaleLabel")->isVisible());
    // SIGSTOP freezes the simulator, so its requests go unanswered while the connection stays
    // open.
    sim.Signal(SIGSTOP);
    // The results are only collected while the simulator is frozen. It is resumed before any check
    // can return early and leave it stopped for good.
    const bool stale = QTest::qWaitFor([&] { return layout->property("stale").toBool(); }, 15000);
    const QString kept = P<QLabel>("V1Label")->text();
    const bool shown = P("StaleLabel")->isVisible();
    sim.Signal(SIGCONT);
    QVERIFY(stale);
    QVERIFY(shown);
    bool ok = false;
    kept.toDouble(&ok);
    QVERIFY2(ok, qPrintable(kept));  // the last value read stays on screen
    // After SIGCONT the next answered read clears the stale state and hides the label again.
    QVERIFY(QTest::qWaitFor([&] { return !layout->property("stale").toBool(); }, 15000));
    QVERIFY(!P("StaleLabel")->isVisible());
  }

  // Nothing new from the bus: a refresh changes no label.
  void aRefreshWithoutNewValuesRepaintsNothing() {
    TSimProcess sim(StillScenario(R"({"object_code":"0x7112","address":2})"));
    Open(sim.Port("gw"), {{0x7112, 2, "Module"}});
    SelectTab("VifTabItem");
    QVERIFY(WaitNumber("V1Label"));
    QVERIFY(WaitNumber("RhLabel"));
    TViewPanel* panel = Page->ShownPanel();
    // With the loop stopped no new values arrive, so any write would be a repaint without a
    // change.
    Devices.StopVariablesLoop();
    // This first refresh may still write values that arrived before the stop. The count is
    // therefore taken after it.
    panel->Refresh();
    const long writes = panel->LabelWrites();
    // Five more refreshes must leave the write count unchanged.
    for (int k = 0; k < 5; ++k) panel->Refresh();
    QCOMPARE(panel->LabelWrites(), writes);
  }

  // "Record" writes a header with the units and one time-stamped row per complete reading of the device, until it is
  // stopped.
  void aRecordingIsReadBack() {
    // Checks that rows are written while recording runs, that none are added after the stop, and
    // that their count and contents fit the simulator.
    TSimProcess sim(StillScenario(R"({"object_code":"0x7112","address":3})"));
    Open(sim.Port("gw"), {{0x7112, 3, "Module"}});
    SelectTab("VifTabItem");
    QVERIFY(WaitNumber("V1Label"));
    const QString path = QString::fromStdString((Home / "record.csv").string());
    // The hook answers a save dialog for a .csv file with the test path. Any other dialog gets an
    // empty string.
    Main->FileDialogHook = [&](bool save, const QString&, const QString& file, const QString&) {
      return save && file.endsWith(".csv") ? path : QString();
    };
    // Resetting the simulator's counters just before recording makes its request count cover the
    // recording alone.
    QCOMPARE(sim.Command("reset"), std::string("OK"));
    W<QPushButton>("RecordButton")->click();
    QVERIFY(Page->Recorder().Active());
    QCOMPARE(W<QPushButton>("RecordButton")->text(), QString("Stop recording"));
    auto lines = [&] {
      QFile f(path);
      f.open(QIODevice::ReadOnly);
      return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    };
    QVERIFY(QTest::qWaitFor([&] { return lines().size() >= 4; }, 20000));  // each row is on disk at once
    W<QPushButton>("RecordButton")->click();
    QVERIFY(!Page->Recorder().Active());
    const int count = lines().size();
    // After 300 ms without a new line, the recording is known to have stopped.
    QTest::qWait(300);
    QCOMPARE(lines().size(), count);  // stopped
    // One row a complete reading: every block of the device read again, however many passes that took. Besides the
    // header, one row may come from a reading that was under way when the counters were reset.
    const int requests = sim.DeviceStats(3)["requests"].get<int>();
    int blocks = 0;
    for (const auto& v : Devices.Item(0)->Variables)
      if (v->Spec->BlockCount > 0 && (v->Spec->PollMask & 0xFFFF) && v->Spec->FastPeriod > 0) ++blocks;
    // The header and one reading already under way are set aside. For example, 12 requests over 3
    // blocks allow at most 4 rows, so at most 6 lines.
    QVERIFY2(count - 2 <= requests / blocks,
             qPrintable(QString("%1 lines, %2 requests of %3 blocks").arg(count).arg(requests).arg(blocks)));
    const QStringList all = lines();
    // The header splits on ',' because the program records in English here.
    const QStringList header = all[0].split(',');
    QCOMPARE(header[0], QString("Time"));
    const int v1 = header.indexOf("V1 [V]");
    QVERIFY(v1 > 0);
    QVERIFY(header.contains("I1 [A]"));
    QVERIFY(header.contains("f [Hz]"));
    QVERIFY(header.contains("Ea+ [kWh]"));
    QVERIFY(header.contains("P [W]"));
    for (int k = 1; k < all.size(); ++k) {
      const QStringList row = all[k].split(',');
      QCOMPARE(row.size(), header.size());
      QVERIFY2(QDateTime::fromString(row[0], Qt::ISODateWithMs).isValid(), qPrintable(row[0]));
      bool ok = false;
      // Each row must hold a number for V1 that lies within 5 of 230.
      QVERIFY(std::fabs(row[v1].toDouble(&ok) - 230) < 5);
      QVERIFY(ok);
    }
  }

  // Calls the recorder directly, without the page, to check how the locale shapes the separator,
  // the decimals and the time.
  void recordingsFollowTheLocale() {
    const QString path = QString::fromStdString((Home / "locale.csv").string());
    TViewRecorder recorder;
    QString error;
    // The Italian locale gives ';' as separator and a decimal comma. A title that contains the
    // separator is quoted.
    QVERIFY(recorder.Start(path, {"V1 [V]", "Name; with separator"}, QLocale(QLocale::Italian), &error));
    // The time is written as ISO 8601 with milliseconds and its offset, +01:00 for 3600 seconds.
    // An empty value stays an empty field.
    QVERIFY(recorder.Row(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), Qt::OffsetFromUTC, 3600), {"230.5", ""}));
    recorder.Stop();
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The expected text has exactly one header line and one row, each ending in "\n".
    QCOMPARE(QString::fromUtf8(f.readAll()),
             QString("Time;V1 [V];\"Name; with separator\"\n2026-01-02T03:04:05.006+01:00;230,5;\n"));
    // Starting again on the same path replaces the earlier content, as the comparison below shows.
    QVERIFY(recorder.Start(path, {"V1 [V]"}, QLocale(QLocale::English), &error));
    QVERIFY(recorder.Row(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), Qt::UTC), {"230.5"}));
    recorder.Stop();
    f.close();
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(f.readAll()), QString("Time,V1 [V]\n2026-01-02T03:04:05.006Z,230.5\n"));
    // Starting in a folder that does not exist fails and fills the error text.
    QVERIFY(!recorder.Start(QString::fromStdString((Home / "no-such-dir" / "x.csv").string()), {}, QLocale(), &error));
    QVERIFY(!error.isEmpty());
  }

  // The unit rules on a device the test fills by hand: the transformers' product picks prefix and decimals.
  void unitsFollowTheTransformers_data() {
    QTest::addColumn<int>("kta");
    QTest::addColumn<double>("ktv");
    QTest::addColumn<QString>("energyTitle");
    QTest::addColumn<QString>("energy");  // Ea+ raw 123456
    QTest::addColumn<QString>("powerTitle");
    // The factor f is KTA × KTV. At f 1 energy stays in kWh with two decimals, so raw 123456 shows
    // "1234.56".
    QTest::newRow("f 1") << 1 << 1.0 << "Active energy [kWh]"
                         << "1234.56"
                         << "Active power [W]";
    // At f 500 energy is still in kWh, but without decimals: "123456".
    QTest::newRow("f 500") << 5 << 100.0 << "Active energy [kWh]"
                           << "123456"
                           << "Active power [W]";
    // At f 4000 energy moves to MWh with two decimals, while power stays in W.
    QTest::newRow("f 4000") << 40 << 100.0 << "Active energy [MWh]"
                            << "1234.56"
                            << "Active power [W]";
    // From f 5000 power is shown in kW.
    QTest::newRow("f 5000") << 50 << 100.0 << "Active energy [MWh]"
                            << "1234.56"
                            << "Active power [kW]";
    // At f 150000 energy is in MWh without decimals.
    QTest::newRow("f 150000") << 1500 << 100.0 << "Active energy [MWh]"
                              << "123456"
                              << "Active power [kW]";
  }
  // The panel gets an offline device filled by hand, so no bus value can interfere.
  void unitsFollowTheTransformers() {
    QFETCH(int, kta);
    QFETCH(double, ktv);
    QFETCH(QString, energyTitle);
    QFETCH(QString, energy);
    QFETCH(QString, powerTitle);
    TSimProcess sim(StillScenario(""));
    Open(sim.Port("gw"), {});
    auto* form = Page->PanelOf("Tarn");
    std::unique_ptr<TDevice> device = Offline(0x7000);
    device->FindVariable("KTA")->SetValue(kta);
    device->FindVariable("KTV")->SetValue(ktv);
    device->FindVariable("Ea+")->SetValue(123456);
    device->FindVariable("P")->SetValue(12.5);
    // Sending a device pointer binds the panel to it and fills the labels at once; the checks
    // below read them without any wait.
    SendToForm(form, WM_DEVICE_PANEL, 0, reinterpret_cast<qintptr>(device.get()));
    auto* tabs = form->findChild<QTabWidget*>("TabControl");
    tabs->setCurrentIndex(0);
    QCOMPARE(form->findChild<QLabel*>("ActiveEnergyTableTitleLabel")->text(), energyTitle);
    QCOMPARE(form->findChild<QLabel*>("EapLabel")->text(), energy);
    tabs->setCurrentIndex(1);
    QCOMPARE(form->findChild<QLabel*>("ActivePowerTableTitleLabel")->text(), powerTitle);
    QVERIFY(!form->findChild<QLabel*>("PLabel")->text().isEmpty());
    // With KTA invalid, the power title falls back to W and the value shows "-".
    device->FindVariable("KTA")->Valid = false;  // no usable scaling: no prefix, no values
    static_cast<TViewPanel*>(form)->Refresh();
    QCOMPARE(form->findChild<QLabel*>("ActivePowerTableTitleLabel")->text(), QString("Active power [W]"));
    QCOMPARE(form->findChild<QLabel*>("PLabel")->text(), QString("-"));
    // Sending 0 unbinds the panel before the device is destroyed at the end of the scope.
    SendToForm(form, WM_DEVICE_PANEL, 0, 0);
  }

  void tariffMarkersAndRunHours() {
    TSimProcess sim(StillScenario(""));
    Open(sim.Port("gw"), {});
    auto* form = Page->PanelOf("VelaNx");
    std::unique_ptr<TDevice> device = Offline(0x7112);
    // Tariff 1/2 is 0 and tariff 3/4 is 1, so of the markers checked only T3 is lit.
    device->FindVariable("Active tariff 1/2")->SetValue(0);
    device->FindVariable("Active tariff 3/4")->SetValue(1);
    device->FindVariable("Run hours T4")->SetValue(59);
    SendToForm(form, WM_DEVICE_PANEL, 0, reinterpret_cast<qintptr>(device.get()));
    auto* tabs = form->findChild<QTabWidget*>("TabControl");
    tabs->setCurrentIndex(1);
    auto on = [&](const char* name) { return form->findChild<QLabel*>(name)->property("on").toBool(); };
    // Tab 1 is the power tab, where the max-demand tariff markers are.
    QVERIFY(on("PmdPT3TagLabel"));
    QVERIFY(!on("PmdPT1TagLabel") && !on("PmdQT1TagLabel") && !on("PmdQT2TagLabel") && !on("PmdST2TagLabel"));
    tabs->setCurrentIndex(2);
    // The expected texts read a count of minutes as hours and minutes: 59 gives 0.59, and 125
    // gives 2.05 below.
    QCOMPARE(form->findChild<QLabel*>("RhT4Label")->text(), QString("0.59"));
    QVERIFY(on("RhT3TagLabel"));
    // Making tariff 1/2 invalid turns off the T3 and T4 run-hour markers as well.
    device->FindVariable("Active tariff 1/2")->Valid = false;
    static_cast<TViewPanel*>(form)->Refresh();
    QVERIFY(!on("RhT3TagLabel") && !on("RhT4TagLabel"));
    SendToForm(form, WM_DEVICE_PANEL, 0, 0);
  }

  // A pulse concentrator has only counters: the other tabs hide and the counters tab is the active one.
  void aPulseConcentratorShowsItsCounters() {
    TSimProcess sim(StillScenario(""));
    Open(sim.Port("gw"), {});
    auto* form = Page->PanelOf("Legacy");
    std::unique_ptr<TDevice> device = Offline(0x711A);
    // Counter 5, with unit 1 and weight 2, must show 1234 as "123.4 kWh". Counter 6 has weight 7,
    // which gives no value.
    device->FindVariable("Counter 5")->SetValue(1234);
    device->FindVariable("Unit 5")->SetValue(1);
    device->FindVariable("Weight 5")->SetValue(2);
    device->FindVariable("Counter 6")->SetValue(77);
    device->FindVariable("Unit 6")->SetValue(1);
    device->FindVariable("Weight 6")->SetValue(7);
    // Binding the device returns 1.
    QCOMPARE(SendToForm(form, WM_DEVICE_PANEL, 0, reinterpret_cast<qintptr>(device.get())), 1);
    auto* tabs = form->findChild<QTabWidget*>("TabControl");
    QCOMPARE(tabs->currentWidget()->objectName(), QString("CountersTabItem"));
    // Only the counters tab stays visible; every other tab is hidden.
    for (int i = 0; i < tabs->count(); ++i) QCOMPARE(tabs->isTabVisible(i), i == tabs->currentIndex());
    // The unit label starts with a space, so the value and unit read as one text.
    QCOMPARE(form->findChild<QLabel*>("Counter5Label")->text(), QString("123.4"));
    QCOMPARE(form->findChild<QLabel*>("Counter5UnitLabel")->text(), QString(" kWh"));
    QCOMPARE(form->findChild<QLabel*>("Counter6Label")->text(), QString("-"));  // weight 7: not available
    QCOMPARE(form->findChild<QLabel*>("Counter6UnitLabel")->text(), QString());
    QCOMPARE(form->findChild<QLabel*>("Counter1Label")->text(), QString("-"));  // never read
    SendToForm(form, WM_DEVICE_PANEL, 0, 0);
  }

  // Two devices of the same kind one after the other: the panel stays and shows the second.
  void devicesOfOneKindShareThePanel() {
    // Both devices are described by class instead of object code, and the two are expected to get
    // the same panel.
    TSimProcess sim(StillScenario(R"({"class":6,"address":12},{"class":8,"address":13})"));
    Open(sim.Port("gw"), {{0x7029, 12, "Single"}, {0x711A, 13, "Pulses"}});
    QCOMPARE(Page->ShownPanel()->objectName(), QString("ViewLegacyForm"));
    // The first device shows its energy tab.
    QVERIFY(P<QTabWidget>("TabControl")->isTabVisible(0));  // energies
    // Selecting the second row binds the same panel to the pulse device without replacing it.
    W<QListWidget>("ListBox")->setCurrentRow(1);
    QCOMPARE(Page->ShownPanel()->objectName(), QString("ViewLegacyForm"));
    auto* tabs = P<QTabWidget>("TabControl");
    QVERIFY(tabs->isVisible());
    QCOMPARE(tabs->currentWidget()->objectName(), QString("CountersTabItem"));
    QVERIFY(WaitNumber("Counter1Label"));
  }

  // Calls the text rules directly, with no panel involved.
  void countersAndPulseUnits() {
    QString value, unit;
    // Weight 2 puts one decimal in 1234, and unit 1 adds " kWh".
    QVERIFY(TViewLegacyForm::CounterTexts(1234, 1, 2, &value, &unit));
    QCOMPARE(value, QString("123.4"));
    QCOMPARE(unit, QString(" kWh"));
    // Unit 0 means plain pulses: the value stays whole and the unit is empty, yet the call still
    // succeeds.
    QVERIFY(TViewLegacyForm::CounterTexts(1234, 0, 2, &value, &unit));
    QCOMPARE(value, QString("1234"));
    QCOMPARE(unit, QString());  // pulses: no unit, the label is emptied
    // Weight 7 is rejected, and the panel shows "-" for it.
    QVERIFY(!TViewLegacyForm::CounterTexts(1234, 1, 7, &value, &unit));
    QCOMPARE(TViewTarnForm::PulseUnitText(9), QString::fromUtf8("m³"));
    QCOMPARE(TViewTarnForm::PulseUnitText(23), QString());
    // 125 minutes are 2 hours and 5 minutes, shown as "2.05".
    QCOMPARE(TViewPanel::RunHoursText(125), QString("2.05"));
  }

  // Every cell of every tab shows its text whole at the largest values the registers can hold, in both languages:
  // cells are as wide as their longest text, titles are not cut. With VEK_SCREENSHOT_DIR set, a picture of each tab.
  void everyValueShowsWhole_data() {
    // One row for each panel kind, including a second Tarn model and a pulse concentrator.
    QTest::addColumn<int>("code");
    QTest::newRow("Tarn") << 0x7000;
    QTest::newRow("Tarn R6X") << 0x7024;
    QTest::newRow("legacy Vela") << 0x719E;
    QTest::newRow("pulse counters") << 0x711A;
    QTest::newRow("VelaNx") << 0x7112;
  }
  void everyValueShowsWhole() {
    QFETCH(int, code);
    // The device sits at address 5 and is named "Largest" in the project.
    TSimProcess sim(StillScenario(QString(R"({"object_code":"0x%1","address":5})").arg(code, 4, 16).toStdString()));
    Open(sim.Port("gw"), {{static_cast<uint16_t>(code), 5, "Largest"}});
    TViewPanel* panel = Page->ShownPanel();
    QVERIFY(panel);
    // The test waits until the device's status reaches 1 before taking over its values.
    QVERIFY(QTest::qWaitFor([] { return Devices.Item(0)->CommStatus == 1; }, 15000));
    Devices.StopVariablesLoop();  // the values set here stay
    Largest(*Devices.Item(0));
    auto* tabs = P<QTabWidget>("TabControl");
    const QString kind = QString(QTest::currentDataTag()).toLower().replace(' ', '-');  // "VelaNx": velanx
    for (const char* language : {"en-EN", "it-IT"}) {
      // The language switch is expected to return false, both here and in the later calls.
      QVERIFY(!UiTexts.SetLanguage(language, true));
      for (int t = 0; t < tabs->count(); ++t) {
        if (!tabs->isTabVisible(t)) continue;
        tabs->setCurrentIndex(t);
        panel->Refresh();
        QTest::qWait(50);  // the layouts follow the new texts
        QWidget* tab = tabs->widget(t);
        int checked = 0;
        for (QLabel* label : tab->findChildren<QLabel*>()) {
          // Only labels visible within their tab and holding text are measured.
          if (!label->isVisibleTo(tab) || label->text().isEmpty()) continue;
          ++checked;
          // A label narrower than its size hint would cut its text. The message names the
          // language, the label, its text and both widths.
          QVERIFY2(label->width() >= label->sizeHint().width(),
                   qPrintable(QString("%1 %2: \"%3\" needs %4, has %5")
                                  .arg(language, label->objectName(), label->text())
                                  .arg(label->sizeHint().width())
                                  .arg(label->width())));
        }
        // A tab with no measured label would make the check pass without testing anything.
        QVERIFY(checked > 0);
        // chopped(7) drops "TabItem", so the VelaNx energy tab in English is saved as
        // "view-velanx-energy-en".
        Shot(Page,
             QString("view-%1-%2-%3").arg(kind, tab->objectName().chopped(7).toLower(), QString(language).left(2)));
      }
    }
    // English is restored, so later tests compare English texts.
    QVERIFY(!UiTexts.SetLanguage("en-EN", true));
    // The largest energy at f = 150000: megawatt-hours without decimals.
    if (code == 0x7112) {
      tabs->setCurrentIndex(0);
      panel->Refresh();
      // The unsigned 32-bit extreme with no decimals shows in full.
      QCOMPARE(P<QLabel>("EapLabel")->text(), QString("4294967295"));
      QCOMPARE(P<QLabel>("ActiveEnergyTableTitleLabel")->text(), QString("Active energy [MWh]"));
    }
  }

  // A larger window widens the panel with the page, so that a table that scrolls at the design size shows whole.
  void aLargerWindowGivesThePanelItsRoom() {
    // The test needs a VelaNx device, whose tables scroll at the design size.
    TSimProcess sim(StillScenario(R"({"object_code":"0x7112","address":5})"));
    Open(sim.Port("gw"), {{0x7112, 5, "Wide"}});
    QVERIFY(Page->ShownPanel());
    auto* area = W<QScrollArea>("RightLayout");
    QWidget* layout = area->widget();
    QVERIFY(layout);
    // The design sizes are taken before any resize.
    const QSize design = layout->size();
    const QSize areaDesign = area->size();
    // The window grows by 500 by 200. The scroll area must take the extra room first.
    Main->resize(Main->width() + 500, Main->height() + 200);
    QVERIFY(QTest::qWaitFor([&] { return area->width() > areaDesign.width(); }, 5000));
    // The panel's layout grows by exactly what the scroll area gained.
    QCOMPARE(layout->size(), design + (area->size() - areaDesign));
    auto* tabs = P<QTabWidget>("TabControl");
    // On each visible tab, no inner scroll area may still show a horizontal bar.
    for (int t = 0; t < tabs->count(); ++t) {
      if (!tabs->isTabVisible(t)) continue;
      tabs->setCurrentIndex(t);
      QTest::qWait(50);
      for (auto* scroll : tabs->widget(t)->findChildren<QScrollArea*>())
        QVERIFY2(!scroll->horizontalScrollBar()->isVisible(), qPrintable(tabs->widget(t)->objectName()));
    }
    tabs->setCurrentIndex(0);
    Shot(Page, "view-velanx-wide");
    // Shrinking back must return both sizes to their design values.
    Main->resize(Main->width() - 500, Main->height() - 200);
    QVERIFY(QTest::qWaitFor([&] { return area->size() == areaDesign; }, 5000));
    QCOMPARE(layout->size(), design);
  }

  // Without harmonics the charts say so in their own words, not with the "-" of a value cell.
  void aChartWithoutDataSaysSo() {
    TSimProcess sim(StillScenario(""));
    Open(sim.Port("gw"), {});
    auto* form = Page->PanelOf("VelaNx");
    // Nothing is set on this device, so the harmonics are not available.
    std::unique_ptr<TDevice> device = Offline(0x7112);
    SendToForm(form, WM_DEVICE_PANEL, 0, reinterpret_cast<qintptr>(device.get()));
    auto* tabs = form->findChild<QTabWidget*>("TabControl");
    // The harmonics tab is chosen by its widget, because its index differs between panels.
    tabs->setCurrentWidget(form->findChild<QWidget*>("HarmonicsTabItem"));
    static_cast<TViewPanel*>(form)->Refresh();
    for (const char* name : {"VChartNaLabel", "IChartNaLabel"}) {
      auto* label = form->findChild<QLabel*>(name);
      // isHidden checks the label's own flag, since the panel itself is not on screen.
      QVERIFY2(!label->isHidden(), name);
      QCOMPARE(label->text(), QString("Data not available"));
    }
    // After a language switch the text changes only with the next refresh.
    QVERIFY(!UiTexts.SetLanguage("it-IT", true));
    static_cast<TViewPanel*>(form)->Refresh();
    QCOMPARE(form->findChild<QLabel*>("VChartNaLabel")->text(), QString("Dati non disponibili"));
    QVERIFY(!UiTexts.SetLanguage("en-EN", true));
    SendToForm(form, WM_DEVICE_PANEL, 0, 0);
  }

  // The counters show what vekcfg-cli read prints: the measure rules of the core, one for both.
  void countersAgreeWithTheMeasureRules() {
    // The counters are compared with MeasuredValues, one per counter.
    TSimProcess sim(StillScenario(""));
    Open(sim.Port("gw"), {});
    auto* form = Page->PanelOf("Legacy");
    std::unique_ptr<TDevice> device = Offline(0x711A);
    // The units for counters 1 to 12, including 0 for plain pulses on the first and the last.
    const int units[] = {0, 1, 2, 3, 4, 5, 1, 1, 1, 1, 1, 0};
    for (int n = 1; n <= 12; ++n) {
      const std::string k = std::to_string(n);
      // Counter n holds 123457 × n, so counter 2 holds 246914.
      device->FindVariable("Counter " + k)->SetValue(static_cast<int32_t>(123457 * n));
      device->FindVariable("Unit " + k)->SetValue(units[n - 1]);
      // The weights cycle from 0 to 6: counter 8 gets 0 again and counter 12 gets 4.
      device->FindVariable("Weight " + k)->SetValue((n - 1) % 7);
    }
    QCOMPARE(SendToForm(form, WM_DEVICE_PANEL, 0, reinterpret_cast<qintptr>(device.get())), 1);
    int compared = 0;
    for (const TMeasuredValue& m : MeasuredValues(*device)) {
      // "Counter 5" gives "5", which names the labels "Counter5Label" and "Counter5UnitLabel".
      const QString n = QString::fromStdString(m.Name).section(' ', 1);
      QVERIFY(m.Valid);
      QCOMPARE(form->findChild<QLabel*>("Counter" + n + "Label")->text(),
               QString::asprintf("%.*f", m.Decimals, m.Number));
      const QString unit = form->findChild<QLabel*>("Counter" + n + "UnitLabel")->text();
      // The measure rules name a pulse unit "pulses", while the panel shows no unit for it.
      QCOMPARE(unit, m.Unit == "pulses" ? QString() : " " + QString::fromStdString(m.Unit));
      ++compared;
    }
    QCOMPARE(compared, 12);
    // A counter set to count plain pulses loses the unit it showed before.
    QCOMPARE(form->findChild<QLabel*>("Counter2UnitLabel")->text(), QString(" kWh"));
    // Setting unit 0 after a unit was shown must empty the unit label on the next refresh.
    device->FindVariable("Unit 2")->SetValue(0);
    static_cast<TViewPanel*>(form)->Refresh();
    QCOMPARE(form->findChild<QLabel*>("Counter2UnitLabel")->text(), QString());
    // In plain pulses the raw count is shown whole: 246914.
    QCOMPARE(form->findChild<QLabel*>("Counter2Label")->text(), QString::number(123457 * 2));
    SendToForm(form, WM_DEVICE_PANEL, 0, 0);
  }

  // A recording stopped before its first row says so beside the button.
  void aRecordingWithoutRowsSaysSo() {
    TSimProcess sim(StillScenario(R"({"object_code":"0x7112","address":3})"));
    Open(sim.Port("gw"), {{0x7112, 3, "Module"}});
    const QString path = QString::fromStdString((Home / "empty.csv").string());
    // The hook returns the test path for every dialog.
    Main->FileDialogHook = [&](bool, const QString&, const QString&, const QString&) { return path; };
    W<QPushButton>("RecordButton")->click();
    QVERIFY(Page->Recorder().Active());
    // The second click stops the recording at once, with only the header written.
    W<QPushButton>("RecordButton")->click();  // before any reading could complete
    QVERIFY(!Page->Recorder().Active());
    // The page counts zero rows, and its message names the file.
    QCOMPARE(Page->RecordedRowCount(), 0L);
    QCOMPARE(W<QLabel>("RecordFileLabel")->text(),
             QString("The recording stopped before its first row: %1 holds only the column titles.").arg(path));
    // The message follows a change of language.
    QVERIFY(!UiTexts.SetLanguage("it-IT", true));
    QVERIFY(W<QLabel>("RecordFileLabel")->text().startsWith("La registrazione si"));
    QVERIFY(!UiTexts.SetLanguage("en-EN", true));
  }

  // Devices at unit ids 12, 3 and 7 are listed 3, 7, 12; the panel follows the selected device's kind.
  void devicesAreListedByAddressWithTheirPanel() {
    // The devices are given out of address order, and the list must sort them.
    TSimProcess sim(StillScenario(R"({"object_code":"0x7000","address":12},{"object_code":"0x719E","address":3},
                                     {"object_code":"0x7112","address":7})"));
    Open(sim.Port("gw"), {{0x7000, 12, "Twelve"}, {0x719E, 3, "Three"}, {0x7112, 7, "Seven"}});
    auto* list = W<QListWidget>("ListBox");
    // Row 0 is the device at address 3 and row 2 the one at address 12. Each row holds its name in
    // a child label called "name".
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->itemWidget(list->item(0))->findChild<QLabel*>("name")->text(), QString("Three"));
    QCOMPARE(list->itemWidget(list->item(2))->findChild<QLabel*>("name")->text(), QString("Twelve"));
    // The first row, a 0x719E device at address 3, shows the Legacy panel.
    QCOMPARE(Page->ShownPanel()->objectName(), QString("ViewLegacyForm"));
    QCOMPARE(Devices.Item(1)->PollMode.load(), 0xFFFF);  // the shown device is polled fast, the others not
    QCOMPARE(Devices.Item(0)->PollMode.load(), 0);
    // Row 1 is the device at address 7, whose code selects the VelaNx panel.
    list->setCurrentRow(1);
    QCOMPARE(Page->ShownPanel()->objectName(), QString("ViewVelaNxForm"));
    // The legacy panel's layout went home before the VelaNx one came.
    QVERIFY(Page->PanelOf("Legacy")->findChild<QWidget*>("MainLayout", Qt::FindDirectChildrenOnly));
    QCOMPARE(Devices.Item(2)->PollMode.load(), 0xFFFF);
    QCOMPARE(Devices.Item(1)->PollMode.load(), 0);
    // Leaving through Back returns to the menu and stops the polling loop.
    W<QPushButton>("BackButton")->click();
    QCOMPARE(Main->CurrentPage(), reinterpret_cast<TPage*>(Main->MenuPage()));
    QVERIFY(!Devices.LoopRunning());
  }
};

// The moc output is included because the class with Q_OBJECT is declared in this source file.
QTEST_MAIN(ViewPageTest)
#include "ViewPageTest.moc"
