// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration and view pages hosted by a fake host, without the main window: what they ask of their host
// (questions, errors, the page to go to, the file dialog), and a panel's Save that gives its values to the page.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <string>

#include "app/config/ConfigurationForm.h"
#include "app/config/ConfigurationPanel.h"
#include "app/shell/Globals.h"
#include "app/view/ViewForm.h"
#include "core/devices/CreateDevice.h"
#include "core/devices/Device.h"
#include "core/devices/Models.h"
#include "core/devices/ProductData.h"
#include "tests/app/FakePageHost.h"
#include "tests/app/GuiTestHome.h"

namespace fs = std::filesystem;

class HostedPagesTest : public QObject {
  Q_OBJECT

  fs::path Home;
  TFakePageHost Host;

  // The panel the configuration page has lent its MainLayout from.
  static TConfigurationPanel* ShownPanel(TConfigurationForm& page) {
    for (auto* panel : page.findChildren<TConfigurationPanel*>())
      if (!panel->findChild<QWidget*>("MainLayout")) return panel;
    return nullptr;
  }

private slots:
  void initTestCase() {
    Home = MakeGuiTestHome("vek-hosted");
    ResetGlobals();
    std::string style;
    QVERIFY(LoadProductData(std::string(VEK_BIN_DIR) + "/VekCfgR.so", Config, Models, &style));
  }
  void cleanupTestCase() {
    Devices.StopVariablesLoop();
    Devices.ClearDevices(true);
    fs::remove_all(Home);
  }
  void init() {
    Host = TFakePageHost();
    Devices.StopVariablesLoop();
    Devices.ClearDevices(true);
    // Nothing listens there: a poll fails at once.
    Devices.Channel = TModbusClientParams();
    Devices.Channel.Kind = ckModbusTcp;
    Devices.Channel.Host = "127.0.0.1";
    Devices.Channel.Port = 1;
    for (auto [code, unit, name] : {std::tuple{0x7000, 1, "Tarn"}, std::tuple{0x71A2, 2, "Main board"}}) {
      QVERIFY(Models.Find(code));
      Devices.AddDevice(CreateDevice(name, Models.Find(code), unit, 0, 0, 0), true);
    }
  }

  // Back and home lead to the menu by kind; with unsaved edits the host asks first, No being the default.
  void configurationLeavesThroughItsHost() {
    TConfigurationForm page(Host);
    page.Enter();
    page.show();
    Control<QPushButton>(&page, "BackButton")->click();
    QCOMPARE(Host.Shown, QList<TPageKind>{pkMenu});
    QVERIFY(Host.Boxes.isEmpty());

    QTest::keyClicks(Control<QLineEdit>(Control<QWidget>(&page, "RightLayout"), "NameTextBox"), " 2");
    QVERIFY(Control<QPushButton>(&page, "SaveButton")->isEnabled());
    Host.Answers = {ModalResult::No};
    QVERIFY(!page.CanLeave());
    QCOMPARE(Host.Boxes.size(), 1);
    QCOMPARE(Host.Boxes[0].Kind, mkConfirmation);
    QCOMPARE(Host.Boxes[0].Buttons, TMsgDlgButtons(mbYes | mbNo));
    QCOMPARE(Host.Boxes[0].DefaultButton, TMsgDlgButtons(mbNo));
    Host.Answers = {ModalResult::Yes};
    QVERIFY(page.CanLeave());
    page.hide();
  }

  // A name that cannot be saved is told through the host, and the device keeps its name.
  void configurationSaveErrorsGoToTheHost() {
    TConfigurationForm page(Host);
    page.Enter();
    page.show();
    auto* name = Control<QLineEdit>(Control<QWidget>(&page, "RightLayout"), "NameTextBox");
    name->clear();
    QTest::keyClicks(name, "Main board");  // the other device's name
    Control<QPushButton>(&page, "SaveButton")->click();
    QCOMPARE(Host.Boxes.size(), 1);
    QCOMPARE(Host.Boxes[0].Kind, mkError);
    QVERIFY2(Host.Boxes[0].Text.contains("A device with the same name is already present."),
             qPrintable(Host.Boxes[0].Text));
    QCOMPARE(QString::fromStdString(Devices.Item(0)->Name), QString("Tarn"));
    page.hide();
  }

  // A panel's Save renames the device and gives back the values to write; it writes nothing itself.
  void panelSaveGivesItsChanges() {
    TConfigurationForm page(Host);
    page.Enter();
    TConfigurationPanel* panel = ShownPanel(page);
    QVERIFY(panel);
    Control<QLineEdit>(Control<QWidget>(&page, "RightLayout"), "NameTextBox")->setText("Pump 1");
    const TPanelChanges changes = panel->SaveDevice();
    QCOMPARE(QString::fromStdString(Devices.Item(0)->Name), QString("Pump 1"));
    QVERIFY(!changes.Items.empty());
    for (const TPanelChange& c : changes.Items) {
      QVERIFY2(Devices.Item(0)->FindVariable(c.Name), c.Name.c_str());
      QVERIFY(!c.Label.isEmpty());
    }
    QVERIFY(page.Changes().empty());  // nothing registered with the page by the panel
  }

  // The view page's back button and its recording's file dialog and errors go through the host.
  void viewAsksItsHost() {
    TViewForm page(Host);
    page.show();
    page.Enter();
    QVERIFY(page.ShownPanel());
    Control<QPushButton>(&page, "BackButton")->click();
    QCOMPARE(Host.Shown, QList<TPageKind>{pkMenu});

    QStringList asked;
    QString answer;
    Host.FileDialogHook = [&](bool save, const QString&, const QString& file, const QString&) {
      asked.append(save ? file : QString("(open) ") + file);
      return answer;
    };
    Control<QPushButton>(&page, "RecordButton")->click();  // cancelled
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked[0].startsWith("Tarn ") && asked[0].endsWith(".csv"), qPrintable(asked[0]));
    QVERIFY(!page.Recorder().Active());
    QVERIFY(Host.Boxes.isEmpty());

    answer = QString::fromStdString((Home / "no such folder" / "rec.csv").string());
    Control<QPushButton>(&page, "RecordButton")->click();
    QVERIFY(!page.Recorder().Active());
    QCOMPARE(Host.Boxes.size(), 1);
    QCOMPARE(Host.Boxes[0].Kind, mkError);
    QVERIFY2(Host.Boxes[0].Text.startsWith("The recording cannot be written."), qPrintable(Host.Boxes[0].Text));
    page.hide();
    Devices.StopVariablesLoop();
  }

private:
  template <class T>
  static T* Control(const QObject* parent, const char* name) {
    T* w = parent->findChild<T*>(name);
    if (!w) qFatal("no control %s", name);
    return w;
  }
};

QTEST_MAIN(HostedPagesTest)
#include "HostedPagesTest.moc"
