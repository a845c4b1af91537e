// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/view/ViewPanel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>
#include <cstring>

#include "app/shell/AppEvents.h"
#include "app/shell/Globals.h"
#include "app/shell/Restyle.h"
#include "app/shell/TextFormat.h"
#include "app/view/ViewHarmonicsChart.h"
#include "core/devices/Device.h"
#include "core/devices/Measures.h"

namespace {

// Indexed by TRow::Unit: 0 is no unit, then 1 for W, 2 for var and 3 for VA. ValueText,
// WidestTexts and RecordHeader read the same table.
const char* const kUnits[] = {"", "W", "var", "VA"};

// The unit of a power row without a unit index, by what the variable measures.
// Row captions that are texts of the program (the others are tariff, phase or counter names).
struct TCaptionText {
  // Compared with a table row's caption in AddTable.
  const char* Caption;
  // The key under "View" that event uses to translate the caption.
  const char* Key;
};
// Only these captions get a text key; others are left as written.
const TCaptionText kCaptionTexts[] = {{"Total", "TotalRow"}, {"Partial", "PartialRow"}};

// The texts of a register's extreme values as FormatValue writes them; a derived value (no register of its own)
// comes from a 32-bit magnitude with a sign.
QStringList ExtremeTexts(const TVariable* v) {
  // Missing, virtual and bit variables get one width sample: a signed 32-bit magnitude at two
  // decimals.
  if (!v || v->Spec->RegType >= rtVirtual || v->Spec->RegType == rtBit) return {"-42949672.95"};
  const TVariableSpec& s = *v->Spec;
  std::vector<double> raws;
  // The raw extremes of each register type; any other type falls back to a symmetric signed 32-bit
  // range.
  switch (s.RegType) {
    case rtU16: raws = {65535}; break;
    case rtS16: raws = {-32768, 32767}; break;
    case rtSM16: raws = {-32767, 32767}; break;
    case rtU32: raws = {4294967295.0}; break;
    case rtS32: raws = {-2147483648.0, 2147483647.0}; break;
    default: raws = {-2147483647.0, 2147483647.0}; break;
  }
  QStringList texts;
  for (double raw : raws) {
    // Real values are scaled and given the spec's decimals: an rtS16 with scale 0.1 and 1 decimal
    // gives "-3276.8" and "3276.7".
    if (s.Kind == vkReal)
      texts << QString::asprintf("%.*lf", s.Decimals, raw * s.Scale);
    else
      texts << QString::number(static_cast<long long>(raw));
  }
  return texts;
}

}  // namespace

// MainLayout holds the tab widget and the stale notice below it. Its "stale" property starts false
// so stylesheets can match it from the first paint.
TViewPanel::TViewPanel(const char* name, QWidget* parent) : QWidget(parent) {
  setObjectName(name);
  MainLayout = new QWidget(this);
  MainLayout->setObjectName("MainLayout");
  MainLayout->setProperty("stale", false);
  auto* root = new QVBoxLayout(MainLayout);
  root->setContentsMargins(0, 0, 0, 0);
  TabControl = new QTabWidget(MainLayout);
  TabControl->setObjectName("TabControl");
  root->addWidget(TabControl, 1);
  StaleLabel = new QLabel(MainLayout);
  StaleLabel->setObjectName("StaleLabel");
  StaleLabel->setWordWrap(true);
  StaleLabel->setProperty("vekStyle", "LabelStaleStyle");
  StaleLabel->hide();
  root->addWidget(StaleLabel);
  UpdateTimer.setObjectName("UpdateTimer");
  UpdateTimer.setParent(this);
  // At 1 ms the timer fires on almost every pass of the event loop. UpdateTimerTimer returns at
  // once unless the device read something or its status changed.
  UpdateTimer.setInterval(1);
  connect(&UpdateTimer, &QTimer::timeout, this, &TViewPanel::UpdateTimerTimer);
  // Refresh writes only the current tab, so each tab change must refresh.
  connect(TabControl, &QTabWidget::currentChanged, this, &TViewPanel::TabChange);
}

// The tab is item, then box, then scroll area, then content. The returned content widget is the
// one Column reads the layout from. The tab text stays empty until ApplySharedTexts names it.
QWidget* TViewPanel::AddTab(const char* itemName, const char* layoutName, const char* scrollName) {
  auto* item = new QWidget;
  item->setObjectName(itemName);
  auto* box = new QVBoxLayout(item);
  box->setContentsMargins(2, 2, 2, 2);
  auto* content = new QWidget;
  content->setObjectName(layoutName);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setAlignment(Qt::AlignTop);
  // The content grows at once when a longer text (a unit prefix, another language) widens a table; the scroll box
  // would otherwise keep it at its old width and squeeze the tables into each other.
  column->setSizeConstraint(QLayout::SetMinimumSize);
  // Every tab scrolls rather than cut a table that longer texts (another language, big numbers) widen.
  auto* scroll = new QScrollArea;
  if (scrollName) scroll->setObjectName(scrollName);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(content);
  box->addWidget(scroll);
  // Appended last, so LastTabItem called right after returns this item.
  TabControl->addTab(item, QString());
  return content;
}

// Maps a variable name to the object name of its value cell. The first matching head is shortened,
// " (sec)" becomes "Sec", + becomes p, - becomes m, and spaces go: "THD V1" gives "ThdV1Label",
// "Ea- Part (sec)" gives "EamPartSecLabel".
QString TViewPanel::LabelOf(const std::string& variable) {
  static const std::pair<const char*, const char*> heads[] = {{"Run hours", "Rh"}, {"THD ", "Thd"}, {"PMD", "Pmd"},
                                                              {"MD", "Md"},        {"PD", "Pd"},    {"PF", "Pf"}};
  QString name = QString::fromStdString(variable);
  for (auto [head, short_] : heads)
    if (name.startsWith(head)) {
      name = short_ + name.mid(static_cast<int>(strlen(head)));
      break;
    }
  if (name == "f") name = "F";
  name.replace(" (sec)", "Sec").replace('+', 'p').replace('-', 'm').remove(' ');
  // Power factor cells end in "TextLabel", the suffix AddTable looks for to add the sign panel:
  // "PF1" gives "Pf1TextLabel".
  return name + (name.startsWith("Pf") ? "TextLabel" : "Label");
}

// Only names and kinds are stored here. Show looks up the variable and the label for each row.
void TViewPanel::AddRows(TTab& tab, const std::vector<std::string>& variables, TRowKind kind, const QString& recordUnit,
                         int unit) {
  for (const std::string& v : variables) {
    TRow row;
    row.Variable = v;
    row.Label = LabelOf(v);
    row.Kind = kind;
    row.Unit = unit;
    row.RecordUnit = recordUnit;
    tab.Rows.push_back(row);
  }
}

// For "Ea" with 2 tariffs: Ea+, Ea+ T1, Ea+ T2, Ea+ Part, then the same four with "-". Phases add
// Ea1+ to Ea3+.
std::vector<std::string> TViewPanel::EnergyVariables(const std::string& measure, int tariffs, bool phases, bool sec) {
  const std::string s = sec ? " (sec)" : "";
  std::vector<std::string> names;
  for (const char* sign : {"+", "-"}) {
    names.push_back(measure + sign + s);
    for (int t = 1; t <= tariffs; ++t) names.push_back(measure + sign + " T" + std::to_string(t) + s);
    names.push_back(measure + sign + " Part" + s);
  }
  if (phases)
    for (int k = 1; k <= 3; ++k) names.push_back(measure + std::to_string(k) + "+");
  return names;
}

// The same names as EnergyVariables, laid out as one row per total, tariff and partial value, with
// + and - columns. Tariff tags are named like "EaT1TagLabel" (or "EaT1SecTagLabel"), the patterns
// the tabs' markers use.
std::vector<TViewPanel::TCells> TViewPanel::EnergyCells(const std::string& measure, int tariffs, bool phases,
                                                        bool sec) {
  const std::string s = sec ? " (sec)" : "";
  const QString m = QString::fromStdString(measure);
  auto pair = [&](const std::string& middle) {
    return QStringList{LabelOf(measure + "+" + middle + s), LabelOf(measure + "-" + middle + s)};
  };
  std::vector<TCells> rows{{"Total", "", pair("")}};
  for (int t = 1; t <= tariffs; ++t)
    rows.push_back({QString("T%1").arg(t), QString("%1T%2%3TagLabel").arg(m).arg(t).arg(sec ? "Sec" : ""),
                    pair(" T" + std::to_string(t))});
  rows.push_back({"Partial", "", pair(" Part")});
  if (phases)
    for (int k = 1; k <= 3; ++k)
      rows.push_back({QString("L%1").arg(k), "", {LabelOf(measure + std::to_string(k) + "+"), QString()}});
  return rows;
}

// Puts voltages in one table beside a column of current and frequency, and the angles in a row
// below. That row is left in RunHoursRow for the caller to add to.
void TViewPanel::AddVifTables(TTab& tab, QBoxLayout* column, const std::vector<std::string>& angles) {
  auto cells = [](const std::vector<std::string>& names) {
    std::vector<TCells> rows;
    for (const std::string& n : names) rows.push_back({QString::fromStdString(n), "", {LabelOf(n)}});
    return rows;
  };
  QBoxLayout* top = Row(column);
  AddTable(top, "VoltageTablePanel", "VoltageTableTitleLabel", {}, cells({"V1", "V2", "V3", "U12", "U23", "U31"}));
  auto* right = new QVBoxLayout;
  right->setAlignment(Qt::AlignTop);
  top->addLayout(right);
  AddTable(right, "CurrentTablePanel", "CurrentTableTitleLabel", {}, cells({"I1", "I2", "I3"}));
  AddTable(right, "FrequencyTablePanel", "FrequencyTableTitleLabel", {}, cells({"f"}));
  AddRows(tab, {"V1", "V2", "V3", "U12", "U23", "U31"}, rkPlain, "V");
  AddRows(tab, {"I1", "I2", "I3"}, rkPlain, "A");
  AddRows(tab, {"f"}, rkPlain, "Hz");
  AddRows(tab, angles, rkPlain, QString::fromUtf8("°"));
  std::vector<TCells> angleRows;
  // Each angle name must start with a four-character head such as "Phi ", which is cut for the
  // caption: "Phi V1V2" becomes "V1V2".
  for (const std::string& a : angles) angleRows.push_back({QString::fromStdString(a.substr(4)), "", {LabelOf(a)}});
  QBoxLayout* bottom = Row(column);
  AddTable(bottom, "PhaseShiftTablePanel", "PhaseShiftTableTitleLabel", {}, angleRows);
  RunHoursRow = bottom;
}

// With wide, P, Q and S share the first row and the power factor sits alone below. Otherwise S
// moves down beside the power factor. The two rows go back to the caller for more tables.
TViewPanel::TPowerRows TViewPanel::AddPowerTables(TTab& tab, QBoxLayout* column, bool wide) {
  auto phases = [](const std::string& m) {
    std::vector<TCells> rows{{"Total", "", {LabelOf(m)}}};
    for (int k = 1; k <= 3; ++k) rows.push_back({QString("L%1").arg(k), "", {LabelOf(m + std::to_string(k))}});
    return rows;
  };
  TPowerRows rows{Row(column), nullptr};
  AddTable(rows.First, "ActivePowerTablePanel", "ActivePowerTableTitleLabel", {}, phases("P"));
  AddTable(rows.First, "ReactivePowerTablePanel", "ReactivePowerTableTitleLabel", {}, phases("Q"));
  if (wide) AddTable(rows.First, "ApparentPowerTablePanel", "ApparentPowerTableTitleLabel", {}, phases("S"));
  rows.Second = Row(column);
  if (!wide) AddTable(rows.Second, "ApparentPowerTablePanel", "ApparentPowerTableTitleLabel", {}, phases("S"));
  AddTable(rows.Second, "PowerFactorTablePanel", "PowerFactorTableTitleLabel", {}, phases("PF"));
  AddRows(tab, {"PF", "PF1", "PF2", "PF3"}, rkPlain);
  // Unit index 0: ValueText shows these without a unit, and RecordHeader takes the unit from
  // PowerUnitOf.
  AddRows(tab, {"P", "P1", "P2", "P3", "Q", "Q1", "Q2", "Q3", "S", "S1", "S2", "S3"}, rkPower);
  return rows;
}

// The THD cell names are written directly; they equal what LabelOf makes of "THD V1" to "THD I3".
// The tab is shown only when the device has "THD I1".
void TViewPanel::AddThdTab() {
  QWidget* layout = AddTab("ThdTabItem", "ThdLayout");
  TTab tab{LastTabItem(), "THD I1", {}, {}, {}};
  QBoxLayout* row = Row(Column(layout));
  std::vector<TCells> v, i;
  for (const char* k : {"1", "2", "3"}) {
    v.push_back({QString("V%1").arg(k), "", {QString("ThdV%1Label").arg(k)}});
    i.push_back({QString("I%1").arg(k), "", {QString("ThdI%1Label").arg(k)}});
  }
  AddTable(row, "ThdVoltageTablePanel", "ThdVoltageTableTitleLabel", {}, v);
  AddTable(row, "ThdCurrentTablePanel", "ThdCurrentTableTitleLabel", {}, i);
  AddRows(tab, {"THD V1", "THD V2", "THD V3", "THD I1", "THD I2", "THD I3"}, rkPlain, "%");
  Tabs.push_back(tab);
}

void TViewPanel::AddHarmonicsTab() {
  // The callout floats over the whole panel; one timer serves both charts.
  auto* callout = new QFrame(MainLayout);
  callout->setObjectName("ChartCalloutPanel");
  callout->setProperty("vekStyle", "CalloutPanelChartStyle");
  auto* calloutBox = new QVBoxLayout(callout);
  calloutBox->setContentsMargins(6, 3, 6, 3);
  auto* calloutLabel = new QLabel;
  calloutLabel->setObjectName("ChartCalloutLabel");
  calloutBox->addWidget(calloutLabel);
  callout->hide();
  auto* calloutTimer = new QTimer(MainLayout);
  calloutTimer->setObjectName("ChartCalloutTimer");
  calloutTimer->setInterval(500);
  calloutTimer->setSingleShot(true);
  // The tab is shown only when the device has "H I1 r3". Its only content is the two charts,
  // refreshed by the routine.
  QWidget* layout = AddTab("HarmonicsTabItem", "HarmonicsLayout");
  VChart = new TViewHarmonicsChart("V", callout, layout);
  IChart = new TViewHarmonicsChart("I", callout, layout);
  Column(layout)->addWidget(VChart);
  Column(layout)->addWidget(IChart);
  TTab tab{LastTabItem(), "H I1 r3", {}, {}, [this] {
             VChart->Refresh(Device);
             IChart->Refresh(Device);
           }};
  Tabs.push_back(tab);
}

// Requires at least one tab.
QWidget* TViewPanel::LastTabItem() const { return TabControl->widget(TabControl->count() - 1); }

// Holds only for widgets made by AddTab, whose content layout is a QVBoxLayout.
QBoxLayout* TViewPanel::Column(QWidget* layout) { return static_cast<QBoxLayout*>(layout->layout()); }

QBoxLayout* TViewPanel::Row(QBoxLayout* column) {
  auto* row = new QHBoxLayout;
  row->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  column->addLayout(row);
  return row;
}

// Row 0 holds the title, spanning all columns. The column count is 1 plus the most labels of any
// row: two-label energy rows give 3. An optional header row follows, aligned with the value
// columns from column 1. Each row then puts its caption in column 0.
QWidget* TViewPanel::AddTable(QBoxLayout* into, const QString& panelName, const QString& titleName,
                              const QStringList& headers, const std::vector<TCells>& rows) {
  auto* panel = new QFrame;
  panel->setObjectName(panelName);
  panel->setProperty("vekStyle", "PanelTableStyle");
  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(3, 3, 3, 3);
  grid->setHorizontalSpacing(4);
  grid->setVerticalSpacing(2);
  int columns = 1;
  for (const TCells& r : rows) columns = std::max(columns, 1 + static_cast<int>(r.Labels.size()));
  auto* title = new QLabel;
  title->setObjectName(titleName);
  title->setProperty("vekStyle", "LabelTableTitle1Style");
  grid->addWidget(title, 0, 0, 1, columns);
  int line = 1;
  if (!headers.isEmpty()) {
    for (int c = 0; c < headers.size(); ++c) {
      auto* header = new QLabel;
      header->setObjectName(headers[c]);
      header->setProperty("vekStyle", "LabelTableCellOnStyle");
      header->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      grid->addWidget(header, line, c + 1);
    }
    ++line;
  }
  for (const TCells& r : rows) {
    auto* caption = new QLabel(r.Caption);
    for (const TCaptionText& t : kCaptionTexts)
      if (r.Caption == t.Caption) caption->setProperty("vekTextKey", t.Key);
    if (!r.CaptionName.isEmpty()) caption->setObjectName(r.CaptionName);
    caption->setProperty("vekStyle", "LabelTableCellOnStyle");
    // Captions start off. Refresh flips "on" on tariff tags and restyles them to mark the active
    // tariff.
    caption->setProperty("on", false);
    grid->addWidget(caption, line, 0);
    for (int c = 0; c < r.Labels.size(); ++c) {
      if (r.Labels[c].isEmpty()) continue;
      auto* value = new QLabel;
      value->setObjectName(r.Labels[c]);
      value->setProperty("vekStyle", "LabelTableCellStyle");
      value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      value->setMinimumWidth(48);
      if (r.Labels[c].endsWith("TextLabel")) {
        // A power factor: the value and its inductive / capacitive sign panel.
        auto* cell = new QWidget;
        auto* box = new QHBoxLayout(cell);
        box->setContentsMargins(0, 0, 0, 0);
        auto* sign = new QLabel;
        // "Pf1TextLabel" gives "Pf1SignPanel", the name ShowPfSigns looks for.
        sign->setObjectName(QString(r.Labels[c]).replace("TextLabel", "SignPanel"));
        // A fixed size, so the cell's width changes neither when the panel appears nor when it
        // switches between "L" and "C".
        sign->setFixedSize(22, 16);
        sign->setAlignment(Qt::AlignCenter);
        sign->hide();
        box->addWidget(value, 1);
        box->addWidget(sign);
        grid->addWidget(cell, line, c + 1);
      } else {
        grid->addWidget(value, line, c + 1);
      }
    }
    ++line;
  }
  into->addWidget(panel, 0, Qt::AlignTop);
  return panel;
}

// Two application messages are handled. Texts changed reloads every text and redraws. A device
// panel message with First 0 shows the device passed in Second. Any other event goes to QWidget.
bool TViewPanel::event(QEvent* e) {
  if (e->type() == WM_UITEXTS_CHANGED) {
    NaText = Text("Common", "MeasureNotAvailable", "-");
    StaleLabel->setText(Text("View", "Stale", "The device does not answer: the values shown are the last ones read."));
    // The charts exist only on panels that called AddHarmonicsTab.
    if (VChart) VChart->ApplyTexts(Text("View", "ChartNotAvailable", "Data not available"));
    if (IChart) IChart->ApplyTexts(Text("View", "ChartNotAvailable", "Data not available"));
    for (auto* label : MainLayout->findChildren<QLabel*>())
      if (const QByteArray key = label->property("vekTextKey").toByteArray(); !key.isEmpty())
        for (const TCaptionText& t : kCaptionTexts)
          if (key == t.Key) label->setText(Text("View", t.Key, t.Caption));
    ApplyTexts();
    // Value cells may hold the old "not available" text, so the current tab is written again.
    if (Device) Refresh();
    return true;
  }
  if (e->type() != WM_DEVICE_PANEL) return QWidget::event(e);
  auto* m = static_cast<TAppMessage*>(e);
  if (m->First == 0) {
    Show(reinterpret_cast<TDevice*>(m->Second));
    // True only when a device is shown and the current tab is visible, that is, when the panel has
    // something to show.
    m->Result = Device && TabControl->currentIndex() >= 0 && TabControl->isTabVisible(TabControl->currentIndex());
  }
  return true;
}

// A null device stops the timer and clears the stale look. Otherwise rows are bound to the
// device's variables, widths are reserved, tabs shown or hidden, values written once, and polling
// starts.
void TViewPanel::Show(TDevice* device) {
  Device = device;
  if (!Device) {
    UpdateTimer.stop();
    MarkStale(false);
    return;
  }
  // Variables and labels are looked up once per device: neither changes while the device is shown.
  for (TTab& tab : Tabs)
    for (TRow& row : tab.Rows) {
      row.Var = Device->FindVariable(row.Variable);
      // Labels are found once and kept for later devices, since labels do not change; variables
      // are looked up again for each device.
      if (!row.Found) row.Found = Find<QLabel>(row.Label);
      // The width of the widest possible value, so columns do not jump as values change.
      if (row.Found && row.Var) row.Found->setMinimumWidth(TextWidth(row.Found, WidestTexts(row)));
    }
  for (const auto& [name, texts] : RoutineCells)
    if (auto* label = Find<QLabel>(name)) label->setMinimumWidth(TextWidth(label, texts));
  // ApplyVisibility can change the current tab, and TabChange would refresh before the rows are
  // ready; Refresh runs once after.
  Suppress = true;
  ApplyVisibility();
  Suppress = false;
  Refresh();
  UpdateTimer.start();
}

// A tab is shown when it names no variable or the device has it. If the current tab ends up
// hidden, the first visible one is selected; with none visible the index is left as is.
void TViewPanel::ApplyVisibility() {
  const int active = TabControl->currentIndex();
  for (const TTab& tab : Tabs)
    TabControl->setTabVisible(TabControl->indexOf(tab.Item),
                              !tab.VisibleIf || Device->FindVariable(tab.VisibleIf) != nullptr);
  if (active < 0 || !TabControl->isTabVisible(active))
    for (int i = 0; i < TabControl->count(); ++i)
      if (TabControl->isTabVisible(i)) {
        TabControl->setCurrentIndex(i);
        break;
      }
}

void TViewPanel::TabChange() {
  if (!Suppress && Device) Refresh();
}

void TViewPanel::UpdateTimerTimer() {
  if (!Device) return;
  // Values change only when the polling loop read a block; the status only with a request.
  if (Device->Reads == SeenReads && Device->CommStatus == SeenStatus) return;
  Refresh();
}

void TViewPanel::MarkStale(bool stale) {
  // Early return, so the stylesheet is set only on a real change.
  if (Stale == stale) return;
  Stale = stale;
  MainLayout->setProperty("stale", stale);
  StaleLabel->setVisible(stale);
  // Greyed values: the last ones read, kept until the device answers again.
  MainLayout->setStyleSheet(stale ? "QLabel[vekStyle=\"LabelTableCellStyle\"] { color: #687380; font-style: italic; }"
                                  : QString());
}

// Null labels and unchanged text are skipped. Only real writes are counted, which is how Refresh
// notices texts that may have grown.
void TViewPanel::SetText(QLabel* label, const QString& text) {
  if (!label || label->text() == text) return;
  label->setText(text);
  ++LabelWriteCount;
}

void TViewPanel::SetText(const QString& labelName, const QString& text) { SetText(Find<QLabel>(labelName), text); }

TVariable* TViewPanel::Var(const char* name) const { return Device ? Device->FindVariable(name) : nullptr; }

bool TViewPanel::IsValid(const char* name) const {
  const TVariable* v = Var(name);
  return v && v->Valid;
}

// -1 for a missing variable; callers check IsValid first.
int64_t TViewPanel::RawOf(const char* name) const {
  const TVariable* v = Var(name);
  return v ? v->GetRaw(-1) : -1;
}

bool TViewPanel::Scaling(double* f) const {
  *f = 0;
  return Device && DeviceScaling(*Device, f);
}

void TViewPanel::EnergyScale(double f, QString* prefix, int* decimals) {
  std::string p;
  ::EnergyScale(f, &p, decimals);
  *prefix = QString::fromStdString(p);
}

// Minutes as hours and two-digit minutes: 125 gives "2.05".
QString TViewPanel::RunHoursText(int64_t minutes) {
  return QString::asprintf("%u.%02u", static_cast<unsigned>(minutes / 60), static_cast<unsigned>(minutes % 60));
}

QString TViewPanel::PowerPrefix() const { return Device ? QString::fromStdString(::PowerPrefix(*Device)) : QString(); }

// Missing variables show NaText. Energies need valid data and the device's scaling; powers need
// the scaling for the prefix; counters use the core's counter reading.
QString TViewPanel::ValueText(const TRow& row) const {
  const TVariable* v = row.Var;
  if (!v) return NaText;
  switch (row.Kind) {
    case rkPlain: return QString::fromStdString(v->FormatValue());
    case rkEnergy: {
      double f = 0;
      if (!v->Valid || !Scaling(&f)) return NaText;
      QString prefix;
      int d = 0;
      EnergyScale(f, &prefix, &d);
      // The raw value is read as an unsigned 32-bit counter and shifted by the scale's decimals:
      // raw 123456 at d = 2 gives "1234.56".
      return QString::asprintf("%.*lf", d, static_cast<uint32_t>(v->GetRaw(-1)) / std::pow(10.0, d));
    }
    case rkPower: {
      double f = 0;
      if (!Scaling(&f)) return NaText;
      // Unit index 0 leaves the unit off; otherwise the device prefix and the table's unit are
      // passed to FormatValue.
      const QString unit = row.Unit ? PowerPrefix() + kUnits[row.Unit] : QString();
      return QString::fromStdString(v->FormatValue(unit.toStdString()));
    }
    case rkRunHours: return v->Valid ? RunHoursText(v->GetRaw(-1)) : NaText;
    case rkCounter: {
      const std::optional<TCounterReading> reading = DeviceCounterReading(*Device, row.Variable);
      return reading ? QString::asprintf("%.*lf", reading->Decimals, reading->Number) : NaText;
    }
  }
  return NaText;
}

// Candidate texts for the widest value of each row kind; Show measures them with TextWidth. Power
// rows add " k" and the unit, as in "-2147483648 kW".
QStringList TViewPanel::WidestTexts(const TRow& row) {
  switch (row.Kind) {
    case rkEnergy: return {"4294967295", "429496729.5", "42949672.95"};  // a 32-bit counter at 0 to 2 decimals
    case rkRunHours: return {"71582788.15"};                             // 2^32 - 1 minutes
    case rkCounter: return {"4294967295000", "4294967.295"};             // at the largest and smallest weight
    case rkPower: {
      QStringList texts = ExtremeTexts(row.Var);
      if (row.Unit)
        for (QString& t : texts) t += QString(" k") + kUnits[row.Unit];
      return texts;
    }
    case rkPlain: return ExtremeTexts(row.Var);
  }
  return {};
}

// Puts each candidate in the label, keeps the widest size hint and puts the old text back.
// Polishing first lets the stylesheet's font apply before measuring. These writes bypass SetText,
// so LabelWriteCount is unchanged.
int TViewPanel::TextWidth(QLabel* label, const QStringList& texts) {
  label->ensurePolished();
  const QString kept = label->text();
  int width = 0;
  for (const QString& t : texts) {
    label->setText(t);
    width = std::max(width, label->sizeHint().width());
  }
  label->setText(kept);
  return width;
}

// Fills the translated title, whose default holds "%s", with a unit prefix.
QString TViewPanel::FormatTitle(const char* key, const char* defaultText, const QString& prefix) {
  return FormatText(Text("View", key, defaultText), {prefix});
}

// Without scaling the prefix stays empty. Panels lacking one of these tables lose nothing, since
// SetText skips missing labels.
void TViewPanel::ShowEnergyTitles() {
  double f = 0;
  QString prefix;
  int d = 0;
  if (Scaling(&f)) EnergyScale(f, &prefix, &d);
  SetText("ActiveEnergyTableTitleLabel", FormatTitle("ActiveEnergy", "Active energy [%sWh]", prefix));
  SetText("ReactiveEnergyTableTitleLabel", FormatTitle("ReactiveEnergy", "Reactive energy [%svarh]", prefix));
  SetText("ApparentEnergyTableTitleLabel", FormatTitle("ApparentEnergy", "Apparent energy [%sVAh]", prefix));
}

void TViewPanel::ShowPowerTitles() {
  const QString prefix = PowerPrefix();
  SetText("ActivePowerTableTitleLabel", FormatTitle("ActivePower", "Active power [%sW]", prefix));
  SetText("ReactivePowerTableTitleLabel", FormatTitle("ReactivePower", "Reactive power [%svar]", prefix));
  SetText("ApparentPowerTableTitleLabel", FormatTitle("ApparentPower", "Apparent power [%sVA]", prefix));
  SetText("PowerDistortionTableTitleLabel", FormatTitle("PowerDistortion", "Power distortion [%sVA]", prefix));
}

// Reads "PF±", "PF1±" and so on: 1 shows "L" in the inductive style, 2 shows "C" in the capacitive
// style, anything else or an invalid variable hides the panel. Style and text change only when the
// style differs.
void TViewPanel::ShowPfSigns() {
  for (const char* s : {"", "1", "2", "3"}) {
    auto* sign = Find<QLabel>(QString("Pf%1SignPanel").arg(s));
    if (!sign) continue;
    const TVariable* v = Var(QString("PF%1±").arg(s).toUtf8().constData());
    const int value = v && v->Valid ? static_cast<int>(v->GetRaw(-1)) : 0;
    const bool shown = value == 1 || value == 2;
    const QString style = value == 1 ? "PanelInductivePfStyle" : "PanelCapacitivePfStyle";
    if (shown && sign->property("vekStyle").toString() != style) {
      sign->setProperty("vekStyle", style);
      sign->setText(value == 1 ? "L" : "C");
      Restyle(sign);
    }
    if (sign->isVisible() != shown) sign->setVisible(shown);
  }
}

// Saves the read count and status so the timer can skip, and greys the values when the status is
// 2. Then only the current tab's rows, tariff markers and routine are written.
void TViewPanel::Refresh() {
  if (!Device) return;
  SeenReads = Device->Reads;
  SeenStatus = Device->CommStatus;
  MarkStale(SeenStatus == 2);
  const long writesBefore = LabelWriteCount;
  const int current = TabControl->currentIndex();
  for (TTab& tab : Tabs) {
    if (TabControl->indexOf(tab.Item) != current) continue;
    for (const TRow& row : tab.Rows) SetText(row.Found, ValueText(row));
    if (!tab.Markers.isEmpty()) {
      const int t = ActiveTariff();
      for (const QString& pattern : tab.Markers)
        for (int k = 1; k <= TariffCount(); ++k) {
          auto* marker = Find<QLabel>(pattern.arg(k));
          if (!marker) continue;  // not every table has every tariff
          // t is zero-based, k one-based.
          const bool on = k - 1 == t;
          if (marker->property("on").toBool() == on) continue;
          marker->setProperty("on", on);
          Restyle(marker);
        }
    }
    if (tab.Routine) tab.Routine();
  }
  // A table whose texts grew asks its row for room again: its row can keep the size it had when the tab was last
  // laid out, and then squeezes the table's cells into each other.
  if (LabelWriteCount != writesBefore && TabControl->currentWidget())
    for (auto* table : TabControl->currentWidget()->findChildren<QFrame*>())
      if (table->property("vekStyle").toString() == "PanelTableStyle" &&
          table->width() < table->minimumSizeHint().width())
        table->updateGeometry();
}

// One column per row of a visible tab with a variable. The filter and order match RecordValues, so
// the values line up with the header. Units follow the row kind, as in "Run hours [h.mm]"; a
// column with no unit is the bare name.
QStringList TViewPanel::RecordHeader() const {
  QStringList header;
  const QString energyPrefix = [this] {
    double f = 0;
    QString prefix;
    int d = 0;
    if (Scaling(&f)) EnergyScale(f, &prefix, &d);
    return prefix;
  }();
  for (const TTab& tab : Tabs) {
    if (!TabControl->isTabVisible(TabControl->indexOf(tab.Item))) continue;
    for (const TRow& row : tab.Rows) {
      if (!row.Var) continue;
      const QString name = QString::fromStdString(row.Variable);
      QString unit = row.RecordUnit;
      if (row.Kind == rkEnergy)
        unit = energyPrefix + EnergyUnitOf(row.Variable);
      else if (row.Kind == rkPower)
        unit = PowerPrefix() + (row.Unit ? kUnits[row.Unit] : PowerUnitOf(row.Variable));
      else if (row.Kind == rkRunHours)
        unit = "h.mm";
      else if (row.Kind == rkCounter)
        if (const std::optional<TCounterReading> reading = DeviceCounterReading(*Device, row.Variable))
          unit = QString::fromUtf8(reading->Unit.c_str());
      header << (unit.isEmpty() ? name : name + " [" + unit + "]");
    }
  }
  return header;
}

// Missing values become empty fields. section keeps what comes before the first space, dropping a
// unit that ValueText appended.
QStringList TViewPanel::RecordValues() const {
  QStringList values;
  for (const TTab& tab : Tabs) {
    if (!TabControl->isTabVisible(TabControl->indexOf(tab.Item))) continue;
    for (const TRow& row : tab.Rows) {
      if (!row.Var) continue;
      const QString text = ValueText(row);
      // The number only: the unit is in the header.
      const QString number = text == NaText ? QString() : text.section(' ', 0, 0);
      values << number;
    }
  }
  return values;
}

// Missing labels are skipped, so one list can name labels that only some panels have.
void TViewPanel::SetLabelsText(const char* key, const char* defaultText, std::initializer_list<const char*> labels) {
  const QString text = Text("View", key, defaultText);
  for (const char* name : labels)
    if (auto* label = Find<QLabel>(name)) label->setText(text);
}

// The item must exist; ApplySharedTexts checks for the optional tabs first.
void TViewPanel::SetTabText(const char* item, const char* key, const char* defaultText) {
  TabControl->setTabText(TabControl->indexOf(Find<QWidget>(item)), Text("View", key, defaultText));
}

void TViewPanel::ApplySharedTexts() {
  SetTabText("EnergyTabItem", "EnergyTab", "Energy");
  SetTabText("PowerTabItem", "PowerTab", "Power");
  SetTabText("VifTabItem", "VIFTab", "V / A / Hz");
  if (Find("ThdTabItem")) SetTabText("ThdTabItem", "ThdTab", "THD");
  if (Find("HarmonicsTabItem")) SetTabText("HarmonicsTabItem", "HarmonicsTab", "Harmonics");
  SetLabelsText("PositiveEnergy", "Positive",
                {"EaPositiveLabel", "ErPositiveLabel", "EsPositiveLabel", "EaSecPositiveLabel", "ErSecPositiveLabel"});
  SetLabelsText("NegativeEnergy", "Negative",
                {"EaNegativeLabel", "ErNegativeLabel", "EaSecNegativeLabel", "ErSecNegativeLabel"});
  SetLabelsText("PowerFactor", "Power factor", {"PowerFactorTableTitleLabel"});
  SetLabelsText("MaxPowerReq", "Max power requirement", {"MaxPowerReqTableTitleLabel"});
  SetLabelsText("PowerReq", "Power requirement", {"PowerReqTableTitleLabel"});
  SetLabelsText("Voltage", "Voltage [V]", {"VoltageTableTitleLabel"});
  SetLabelsText("Current", "Current [A]", {"CurrentTableTitleLabel"});
  SetLabelsText("Frequency", "Frequency [Hz]", {"FrequencyTableTitleLabel"});
  SetLabelsText("PhaseShift", "Phase shift [°]", {"PhaseShiftTableTitleLabel"});
  SetLabelsText("RunHours", "Run hours [hh.mm]", {"RunHoursTableTitleLabel"});
  SetLabelsText("ThdVoltage", "Voltage THD [%]", {"ThdVoltageTableTitleLabel"});
  SetLabelsText("ThdCurrent", "Current THD [%]", {"ThdCurrentTableTitleLabel"});
}

// isVisibleTo compares against MainLayout, so this works while the panel is hidden. The table must
// exist.
void TViewPanel::ShowTable(const char* name, bool shown) {
  QWidget* table = Find(name);
  if (table->isVisibleTo(MainLayout) != shown) table->setVisible(shown);
}
