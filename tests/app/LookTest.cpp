// SPDX-License-Identifier: GPL-3.0-or-later
// How the program looks to an installer: one header on every page, texts that can be read (WCAG AA contrast),
// disabled controls that look disabled, texts cut with "..." and whole in their tool tip, and a window that grows.
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <tuple>

#include "app/config/ConfigurationForm.h"
#include "app/firmware/FirmwareRecoverForm.h"
#include "app/firmware/FirmwareUpgradeForm.h"
#include "app/report/ProjectReportForm.h"
#include "app/search/SearchDevicesForm.h"
#include "app/search/SearchListForm.h"
#include "app/shell/AppEvents.h"
#include "app/shell/ElideLabel.h"
#include "app/shell/Globals.h"
#include "app/shell/Header.h"
#include "app/shell/MenuForm.h"
#include "app/shell/MessageDialog.h"
#include "app/shell/TextFormat.h"
#include "app/window/MainForm.h"
#include "core/devices/CreateDevice.h"
#include "core/devices/Models.h"
#include "tests/app/GuiTestHome.h"
#include "tests/app/GuiTestProgram.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = std::string(VEK_BIN_DIR) + "/VekCfg";
const char* const kPages[] = {"MenuForm", "SettingsForm", "SearchListForm", "ConfigurationForm", "ViewForm"};
constexpr double kWcagAa = 4.5;

// Relative luminance and contrast ratio as WCAG 2 defines them.
double Luminance(QRgb c) {
  auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double Contrast(QRgb a, QRgb b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of a text in a picture of it: the background is the picture's most frequent colour, the text the
// colour that stands out most from it (the full ink of the glyphs' stems, where anti-aliasing does not reach).
double TextContrast(const QImage& image, const QRect& area) {
  std::map<QRgb, int> counts;
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
  if (counts.empty()) return 0;
  QRgb background = counts.begin()->first;
  int most = 0;
  for (const auto& [c, n] : counts)
    if (n > most) most = n, background = c;
  double best = 1;
  for (const auto& [c, n] : counts) best = std::max(best, Contrast(c, background));
  return best;
}

// Where a control draws its text, so that frames, arrows and tick boxes do not count as text.
QRect TextArea(QWidget* w) {
  if (auto* combo = qobject_cast<QComboBox*>(w)) {
    QStyleOptionComboBox o;
    o.initFrom(combo);
    o.editable = combo->isEditable();
    return combo->style()->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, combo);
  }
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) {
    QStyleOptionSpinBox o;
    o.initFrom(spin);
    return spin->style()->subControlRect(QStyle::CC_SpinBox, &o, QStyle::SC_SpinBoxEditField, spin);
  }
  if (auto* box = qobject_cast<QCheckBox*>(w)) {
    QStyleOptionButton o;
    o.initFrom(box);
    o.text = box->text();
    return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &o, box);
  }
  if (qobject_cast<QPushButton*>(w)) return w->rect().adjusted(3, 3, -3, -3);
  return w->contentsRect();
}

bool HasText(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return !l->text().trimmed().isEmpty() && l->pixmap().isNull();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return !b->text().trimmed().isEmpty();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return !e->text().isEmpty();
  if (auto* c = qobject_cast<QComboBox*>(w)) return !c->currentText().isEmpty();
  if (auto* s = qobject_cast<QAbstractSpinBox*>(w)) return !s->text().isEmpty();
  return false;
}

struct TContrastRow {
  QString Where;
  double Ratio;
};

// Every shown, enabled text of a window, measured in a picture of the whole window. Disabled controls are left out:
// WCAG asks no contrast of them, and they are meant to look faint.
QList<TContrastRow> MeasureTexts(QWidget* window, const QString& name) {
  QList<TContrastRow> rows;
  window->ensurePolished();
  const QImage image = window->grab().toImage();
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window) || !w->isEnabled() || !HasText(w)) continue;
    if (w->objectName().startsWith("qt_")) continue;  // the style's own parts (spin box editors)
    // Only a text wholly on screen: one scrolled (partly) out of its view is measured where it is shown whole.
    const QRect area = TextArea(w);
    if (!QRegion(area).subtracted(w->visibleRegion()).isEmpty()) continue;
    const QRect inWindow(w->mapTo(window, area.topLeft()), area.size());
    if (inWindow.width() < 4 || inWindow.height() < 4) continue;
    rows.append({name + "/" + w->objectName(), TextContrast(image, inWindow)});
  }
  for (QTabBar* bar : window->findChildren<QTabBar*>()) {
    if (!bar->isVisibleTo(window)) continue;
    for (int i = 0; i < bar->count(); ++i) {
      if (!bar->isTabVisible(i) || !bar->isTabEnabled(i)) continue;
      const QRect tab = bar->tabRect(i).adjusted(4, 4, -4, -4);
      rows.append(
          {name + "/" + bar->tabText(i), TextContrast(image, QRect(bar->mapTo(window, tab.topLeft()), tab.size()))});
    }
  }
  return rows;
}

}  // namespace

class LookTest : public QObject {
  Q_OBJECT

  fs::path Home;
  std::unique_ptr<TMainForm> Main;

  TPage* ShowPage(const char* name) {
    TPage* page = Main->Page(name);
    Main->ShowPage(page);
    QApplication::processEvents();
    return page;
  }

  void AddProject() {
    const std::tuple<uint16_t, int, const char*> devices[] = {
        {0x71A2, 1, "Main board"}, {0x7000, 2, "Pump with a rather long name for its list item"}};
    for (auto [code, unit, name] : devices)
      Devices.AddDevice(CreateDevice(name, Models.Find(code), unit, 0, 0, 0), true);
  }

  // Every page and dialog, measured in the language shown; prints the table the check went through.
  QList<TContrastRow> MeasureEverything() {
    QList<TContrastRow> rows;
    for (const char* name : kPages) rows += MeasureTexts(ShowPage(name), name);
    Main->ShowHome();
    auto* report = Main->ReportDialog();
    report->show();
    QApplication::processEvents();
    rows += MeasureTexts(report, "ProjectReportForm");
    report->hide();
    auto* search = qobject_cast<TSearchListForm*>(Main->Page("SearchListForm"));
    auto* upgrade = search->FirmwareUpgradeForm();
    // Texts as a transfer shows them, without starting one.
    const char* const upgradeLabels[][2] = {{"caption", "Firmware upgrade"},
                                            {"DeviceLabel1", "Upgrading Tarn at address 1"},
                                            {"DeviceLabel2", "Preparing... (40 %)"},
                                            {"OverallLabel1", "Overall progress"},
                                            {"OverallLabel2", "Upgraded firmware: 1, failed: 0, remaining: 2"},
                                            {"EtcLabel", "Estimated time of completion: 1 min, 5 s"}};
    for (auto [control, text] : upgradeLabels) upgrade->findChild<QLabel*>(control)->setText(text);
    upgrade->findChild<QPushButton*>("AbortButton")->setText("Abort");
    rows += MeasureTexts(upgrade, "FirmwareUpgradeForm");
    search->SearchDevicesForm()->ApplyTexts();
    rows += MeasureTexts(search->SearchDevicesForm(), "SearchDevicesForm");
    rows += MeasureTexts(search->FirmwareRecoverForm(), "FirmwareRecoverForm");
    TMessageDialog box(Main.get(), mkConfirmation, mbYes | mbNo, "Do you want to export project to a file?");
    box.show();
    QApplication::processEvents();
    rows += MeasureTexts(&box, "MessageDialog");
    for (const TContrastRow& r : rows) qInfo("contrast %5.2f  %s", r.Ratio, qPrintable(r.Where));
    return rows;
  }

private slots:
  void initTestCase() { Home = MakeGuiTestHome("vek-look-gui"); }
  void cleanupTestCase() {
    StopProgram(Main);
    fs::remove_all(Home);
  }
  void init() { QVERIFY(StartProgram(Main, kProgram)); }
  void cleanup() { StopProgram(Main); }

  // Back, home, title and update button: the same header class, order and look on every page.
  void headerIsTheSameOnEveryPage() {
    for (const char* name : kPages) {
      TPage* page = ShowPage(name);
      auto* header = page->findChild<QWidget*>("HeaderLayout");
      QVERIFY2(header, name);
      QCOMPARE(header->metaObject()->className(), "THeader");
      auto* h = static_cast<THeader*>(header);
      QCOMPARE(h->width(), page->width());
      QVERIFY2(h->TitleLabel(), name);
      QVERIFY2(h->AppUpdateButton(), name);
      QCOMPARE(h->AppUpdateButton()->property("vekStyle").toString(), QString("AppUpdateButtonStyle"));
      QCOMPARE(h->TitleLabel()->property("vekStyle").toString(), QString("CaptionStyle"));
      int x = -1;
      for (QWidget* w : {static_cast<QWidget*>(h->BackButton()), static_cast<QWidget*>(h->HomeButton()),
                         static_cast<QWidget*>(h->TitleLabel()), static_cast<QWidget*>(h->AppUpdateButton())}) {
        if (!w) continue;
        QCOMPARE(w->parentWidget(), header);
        if (!w->isVisibleTo(header)) continue;  // the update button until an update is announced
        QVERIFY2(w->x() > x, qPrintable(QString("%1: %2 out of order").arg(name, w->objectName())));
        x = w->x();
      }
      if (h->BackButton()) QCOMPARE(h->BackButton()->property("vekStyle").toString(), QString("ButtonHeaderStyle"));
      if (h->HomeButton()) QCOMPARE(h->HomeButton()->property("vekStyle").toString(), QString("ButtonHeaderStyle"));
      // Every page but the menu leads back and home.
      if (QString(name) != "MenuForm") QVERIFY2(h->BackButton() && h->HomeButton(), name);
    }
  }

  // An announced update shows a drawn button, at the header's right end, on every page.
  void updateButtonIsDrawn() {
    SendToAllForms(WM_UPDATE_STATUS, 1, 1);
    for (const char* name : kPages) {
      TPage* page = ShowPage(name);
      auto* button = static_cast<THeader*>(page->findChild<QWidget*>("HeaderLayout"))->AppUpdateButton();
      QVERIFY2(button->isVisible(), name);
      const QImage image = button->grab().toImage();
      int orange = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
          if (Contrast(image.pixel(x, y), qRgb(0xf0, 0xa8, 0x30)) < 1.1) ++orange;
      QVERIFY2(orange > image.width() * image.height() / 3, qPrintable(QString("%1: %2 px").arg(name).arg(orange)));
      QVERIFY2(button->geometry().right() > page->width() - 30, name);
    }
  }

  // Each text of every page and dialog stands out from its background by at least 4.5:1, in both languages.
  void everyTextHasEnoughContrast_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "en-US";
    QTest::newRow("Italian") << "it-IT";
  }
  void everyTextHasEnoughContrast() {
    QFETCH(QString, language);
    UiTexts.SetLanguage(language.toStdString(), true);
    AddProject();
    QStringList failures;
    const QList<TContrastRow> rows = MeasureEverything();
    for (const TContrastRow& r : rows)
      if (r.Ratio < kWcagAa) failures << QString("%1 %2").arg(r.Where).arg(r.Ratio, 0, 'f', 2);
    QVERIFY(rows.size() > 100);  // the measure reached the pages' texts, not only a few
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join("; ")));
  }

  // A disabled control is drawn differently from the same control enabled, whatever its style.
  void disabledControlsLookDisabled() {
    AddProject();
    auto* config = ShowPage("ConfigurationForm");
    auto* search = Main->Page("SearchListForm");
    auto* menu = Main->MenuPage();
    QList<QWidget*> controls = {config->findChild<QPushButton*>("SaveButton"),
                                config->findChild<QPushButton*>("ReportButton"),
                                search->findChild<QPushButton*>("FirmwareButton"),
                                search->findChild<QPushButton*>("SearchButton"),
                                search->findChild<QComboBox*>("RtuBaudRateComboBox"),
                                search->findChild<QComboBox*>("RtuParityComboBox"),
                                search->findChild<QAbstractSpinBox*>("ModbusAddressFromSpinBox"),
                                search->findChild<QLineEdit*>("IpAddressTextBox"),
                                search->findChild<QCheckBox*>("RtuAllCombinationsCheckBox"),
                                menu->Button("ExportButton"),
                                Main->Page("SettingsForm")->findChild<QPushButton*>("SwInfoSaveButton"),
                                config->findChild<QPushButton*>("HomeButton")};
    for (QWidget* w : controls) {
      QVERIFY(w);
      const bool was = w->isEnabled();
      w->setEnabled(true);
      const QImage enabled = w->grab().toImage();
      w->setEnabled(false);
      const QImage disabled = w->grab().toImage();
      w->setEnabled(was);
      int differ = 0;
      for (int y = 0; y < enabled.height(); ++y)
        for (int x = 0; x < enabled.width(); ++x)
          if (enabled.pixel(x, y) != disabled.pixel(x, y)) ++differ;
      QVERIFY2(differ > 20, qPrintable(QString("%1: %2 px differ").arg(w->objectName()).arg(differ)));
    }
    // Pages are made after the window shows, yet their widgets take the rules their style properties select: the
    // settings page's disabled Save has the sheet's flat background for a disabled path button, not the plain style's.
    auto* save = Main->Page("SettingsForm")->findChild<QPushButton*>("SwInfoSaveButton");
    save->setEnabled(false);
    QCOMPARE(QColor(save->grab().toImage().pixel(save->width() / 2, 4)), QColor("#eef2f5"));
  }

  // A text too long for its label ends with "..." and shows whole in the tool tip; a short one has no tool tip of
  // its own, and a hint set on the label stays below the whole text.
  void longTextsAreCutWithAToolTip() {
    TElideLabel label;
    label.resize(120, 24);
    label.setText("VelaNx three-phase meter with a long description");
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    QVERIFY(label.Elided());
    QCOMPARE(label.toolTip(), label.text());
    QCOMPARE(label.text(), QString("VelaNx three-phase meter with a long description"));  // text() stays whole
    label.setToolTip("Please check current version of the firmware on the device.");
    QCOMPARE(label.toolTip(), label.text() + "\nPlease check current version of the firmware on the device.");
    label.setText("Tarn");
    label.repaint();
    QVERIFY(!label.Elided());
    QCOMPARE(label.toolTip(), QString("Please check current version of the firmware on the device."));
    // The cells and the upgrade's step line cut their texts so.
    auto* search = qobject_cast<TSearchListForm*>(Main->Page("SearchListForm"));
    QVERIFY(qobject_cast<TElideLabel*>(search->FirmwareUpgradeForm()->findChild<QLabel*>("DeviceLabel2")));
    QVERIFY(qobject_cast<TElideLabel*>(search->FirmwareUpgradeForm()->findChild<QLabel*>("DeviceLabel1")));
  }

  // The window starts at the pages' size, can be maximised, and a larger window gives the tables, lists and value
  // areas the room; the header spans it.
  void windowGrowsWithItsPages() {
    QCOMPARE(Main->size(), QSize(890, 640));
    QCOMPARE(Main->minimumSize(), QSize(890, 640));
    QVERIFY(Main->maximumWidth() > 890 && Main->maximumHeight() > 640);
    QVERIFY(Main->windowFlags() & Qt::WindowMaximizeButtonHint);
    struct TGrowing {
      const char* Page;
      const char* Control;
      bool Wider, Taller;
    };
    const TGrowing growing[] = {
        {"SearchListForm", "ScrollBox", true, true},   {"ConfigurationForm", "RightLayout", true, true},
        {"ConfigurationForm", "ListBox", false, true}, {"ViewForm", "RightLayout", true, true},
        {"ViewForm", "ListBox", false, true},          {"SettingsForm", "TabControl", true, true}};
    std::map<QString, QSize> before;
    for (const TGrowing& g : growing)
      before[QString(g.Page) + g.Control] = Main->Page(g.Page)->findChild<QWidget*>(g.Control)->size();
    Main->resize(1280, 900);
    QApplication::processEvents();
    for (const TGrowing& g : growing) {
      TPage* page = ShowPage(g.Page);
      QCOMPARE(page->size(), QSize(1280, 900));
      const QSize was = before[QString(g.Page) + g.Control];
      const QSize now = page->findChild<QWidget*>(g.Control)->size();
      if (g.Wider)
        QVERIFY2(now.width() == was.width() + 390, qPrintable(QString("%1 %2").arg(g.Control).arg(now.width())));
      if (g.Taller)
        QVERIFY2(now.height() == was.height() + 260, qPrintable(QString("%1 %2").arg(g.Control).arg(now.height())));
      QCOMPARE(page->findChild<QWidget*>("HeaderLayout")->width(), 1280);
      // Controls kept at the bottom right stay inside the page.
      for (QWidget* w : page->findChildren<QPushButton*>())
        if (w->isVisibleTo(page))
          QVERIFY2(page->rect().contains(QRect(w->mapTo(page, QPoint(0, 0)), w->size())), qPrintable(w->objectName()));
    }
    // Back to the design size, every control is where the form put it.
    Main->resize(890, 640);
    ShowPage("ConfigurationForm");
    QCOMPARE(Main->Page("ConfigurationForm")->findChild<QWidget*>("SaveButton")->geometry(), QRect(750, 585, 120, 36));
  }

  // With VEK_SCREENSHOT_DIR set: a picture of every page and dialog in English and Italian, for looking at them (run
  // again with QT_SCALE_FACTOR=2 for the doubled scale; the names carry the factor).
  void screenshots() {
    const QString dir = qEnvironmentVariable("VEK_SCREENSHOT_DIR");
    if (dir.isEmpty()) QSKIP("VEK_SCREENSHOT_DIR not set");
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", "1");
    AddProject();
    for (const char* language : {"en-US", "it-IT"}) {
      UiTexts.SetLanguage(language, true);
      auto save = [&](QWidget* w, const QString& name) {
        QApplication::processEvents();
        w->grab().save(QString("%1/%2-%3-x%4.png").arg(dir, name, language, scale));
      };
      for (const char* name : kPages) save(ShowPage(name), name);
      Main->ShowHome();
      auto* report = Main->ReportDialog();
      report->show();
      save(report, "ProjectReportForm");
      report->hide();
      auto* search = qobject_cast<TSearchListForm*>(Main->Page("SearchListForm"));
      auto* upgrade = search->FirmwareUpgradeForm();
      upgrade->findChild<QLabel*>("DeviceLabel1")->setText("Upgrading VelaNx three-phase meter at address 17");
      upgrade->findChild<QLabel*>("DeviceLabel2")
          ->setText("Restoring original COM settings after the transfer of the firmware image... (40 %)");
      save(upgrade, "FirmwareUpgradeForm");
      search->SearchDevicesForm()->ApplyTexts();
      save(search->SearchDevicesForm(), "SearchDevicesForm");
      save(search->FirmwareRecoverForm(), "FirmwareRecoverForm");
      TMessageDialog box(Main.get(), mkError, mbYes | mbNo,
                         FormatText(Text("FW upgrade", "UpgradeErrorLegacy", "%s %d %s"),
                                    {"VelaNx 3P", "17", "Timeout waiting for the boot loader"}));
      box.show();
      save(&box, "MessageDialog");
      box.hide();
      // A larger window: the tables, lists and value areas take the room.
      Main->resize(1280, 860);
      for (const char* name : {"SearchListForm", "ConfigurationForm", "ViewForm"})
        save(ShowPage(name), QString(name) + "-large");
      Main->resize(890, 640);
    }
  }

  // The caption names the project's file and marks unsaved changes; it still begins with the publisher's name.
  void captionNamesTheProject() {
    Main->RefreshCaption();
    QCOMPARE(Main->windowTitle(), QString("Vek - Vek configurator"));
    Data.ProjectFileName = (Home / "north site.xml").string();
    Devices.Modified = true;
    Main->RefreshCaption();
    QCOMPARE(Main->windowTitle(), QString("Vek - Vek configurator - north site.xml *"));
    Devices.Modified = false;
    Main->RefreshCaption();
    QCOMPARE(Main->windowTitle(), QString("Vek - Vek configurator - north site.xml"));
  }

  // An export says where it went, under the menu's buttons.
  void exportSaysWhereItWent() {
    AddProject();
    const QString path = QString::fromStdString((Home / "exported").string());
    Main->FileDialogHook = [path](bool, const QString&, const QString&, const QString&) { return path; };
    QVERIFY(Main->ExportProject());
    QVERIFY(fs::is_regular_file(Home / "exported.xml"));
    auto* hint = Main->MenuPage()->findChild<QLabel*>("HintLabel");
    QCOMPARE(hint->text(), QString("Project exported to %1.xml").arg(path));
    QVERIFY(hint->isVisible());
    QCOMPARE(Main->windowTitle(), QString("Vek - Vek configurator - exported.xml"));
  }
};

QTEST_MAIN(LookTest)
#include "LookTest.moc"
