// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/view/ViewLegacyForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>

#include "app/shell/Globals.h"
#include "app/shell/TextFormat.h"
#include "core/devices/Measures.h"
#include "core/devices/Models.h"

namespace {

constexpr int kCounters = 12;

}  // namespace

// Builds the tabs in a fixed order (energy, power, V/A/Hz, THD, harmonics, counters), so tab
// indexes follow this order. Each TTab holds its tab item, the variable whose presence shows the
// tab, its rows, the tariff tag patterns that Refresh highlights, and a routine run after its rows
// are written.
TViewLegacyForm::TViewLegacyForm(QWidget* parent) : TViewPanel("ViewLegacyForm", parent) {
  MainLayout->setMinimumSize(472, 572);

  {
    QWidget* layout = AddTab("EnergyTabItem", "EnergyLayout");
    // The tab is shown only when the device has "Ea+". Refresh fills "EaT%1TagLabel" with tariff
    // numbers 1, 2, ... to mark the active tariff's tag.
    TTab tab{LastTabItem(), "Ea+", {}, {"EaT%1TagLabel", "ErT%1TagLabel"}, [this] { ShowEnergyTitles(); }};
    QBoxLayout* row = Row(Column(layout));
    // The cell labels come from LabelOf, just as the row labels built by AddRows below do, so Show
    // can pair each row with its cell: "Ea+ T1" gives "EapT1Label" on both sides.
    AddTable(row, "ActiveEnergyTablePanel", "ActiveEnergyTableTitleLabel", {"EaPositiveLabel", "EaNegativeLabel"},
             EnergyCells("Ea", 2, false, false));
    AddTable(row, "ReactiveEnergyTablePanel", "ReactiveEnergyTableTitleLabel", {"ErPositiveLabel", "ErNegativeLabel"},
             EnergyCells("Er", 2, false, false));
    AddRows(tab, EnergyVariables("Ea", 2, false, false), rkEnergy);
    AddRows(tab, EnergyVariables("Er", 2, false, false), rkEnergy);
    Tabs.push_back(tab);
  }

  {
    QWidget* layout = AddTab("PowerTabItem", "PowerLayout");
    // The power tab is shown when the device has "P". Its tariff markers are the tag labels of the
    // "P T1" and "P T2" rows of the max power table.
    TTab tab{LastTabItem(), "P", {}, {"PmdPT%1TagLabel"}, [this] { PowerRoutine(); }};
    QBoxLayout* column = Column(layout);
    AddPowerTables(tab, column, false);
    QBoxLayout* middle = Row(column);
    AddTable(middle, "MaxPowerReqTablePanel", "MaxPowerReqTableTitleLabel", {},
             {{"Total", "", {"PmdLabel"}},
              {"P", "", {"PmdPLabel"}},
              {"Q", "", {"PmdQLabel"}},
              {"S", "", {"PmdSLabel"}},
              {"P T1", "PmdPT1TagLabel", {"PmdPT1Label"}},
              {"P T2", "PmdPT2TagLabel", {"PmdPT2Label"}}});
    // A second column beside the max power table stacks the two single-value tables at the top.
    auto* right = new QVBoxLayout;
    right->setAlignment(Qt::AlignTop);
    middle->addLayout(right);
    AddTable(right, "PowerReqTablePanel", "PowerReqTableTitleLabel", {}, {{"Total", "", {"MdLabel"}}});
    AddTable(right, "PowerDistortionTablePanel", "PowerDistortionTableTitleLabel", {}, {{"Total", "", {"PdLabel"}}});
    // The last argument is an index into the base class's unit table: 1 appends W, 2 var, 3 VA
    // after the device's power prefix. "PD" passes no index and gets no unit in its cell.
    AddRows(tab, {"PD"}, rkPower);
    AddRows(tab, {"PMD", "PMD P", "PMD P T1", "PMD P T2", "MD"}, rkPower, {}, 1);
    AddRows(tab, {"PMD Q"}, rkPower, {}, 2);
    AddRows(tab, {"PMD S"}, rkPower, {}, 3);
    Tabs.push_back(tab);
  }

  {
    QWidget* layout = AddTab("VifTabItem", "VifLayout");
    TTab tab{LastTabItem(), "V1", {}, {}, [this] { VifRoutine(); }};
    AddVifTables(
        tab, Column(layout),
        {"Phi V1V2", "Phi V2V3", "Phi V3V1", "Phi I1I2", "Phi I2I3", "Phi I3I1", "Phi V1I1", "Phi V2I2", "Phi V3I3"});
    auto* right = new QVBoxLayout;
    right->setAlignment(Qt::AlignTop);
    // RunHoursRow is the row AddVifTables left for the phase shift table, so the run hours table
    // sits beside it.
    RunHoursRow->addLayout(right);
    AddTable(right, "RunHoursTablePanel", "RunHoursTableTitleLabel", {}, {{"Total", "", {"RhLabel"}}});
    // RhLabel is no tab row (VifRoutine writes it), so its width is reserved here and set in Show.
    RoutineCells.push_back({"RhLabel", {"71582788.15"}});  // 2^32 - 1 minutes, or seconds / 60
    Tabs.push_back(tab);
  }

  AddThdTab();
  AddHarmonicsTab();

  {
    QWidget* layout = AddTab("CountersTabItem", "CountersLayout");
    // The tab is shown when the device has "Counter 1". Its rows only hold values; the units are
    // set by CountersRoutine.
    TTab tab{LastTabItem(), "Counter 1", {}, {}, [this] { CountersRoutine(); }};
    std::vector<TCells> rows;
    for (int i = 1; i <= kCounters; ++i)
      rows.push_back({QString("C %1").arg(i),
                      QString("Counter%1TagLabel").arg(i),
                      {QString("Counter%1Label").arg(i), QString("Counter%1UnitLabel").arg(i)}});
    AddTable(Row(Column(layout)), "CountersTablePanel", "CountersTableTitleLabel", {}, rows);
    std::vector<std::string> counters;
    for (int i = 1; i <= kCounters; ++i) counters.push_back("Counter " + std::to_string(i));
    // LabelOf turns "Counter 1" into "Counter1Label", the value cell named in the table above.
    AddRows(tab, counters, rkCounter);
    // The unit labels are no rows, so their width comes from the three unit texts listed here.
    // Left alignment keeps the unit next to the right-aligned number.
    for (int i = 1; i <= kCounters; ++i) {
      auto* unit = Find<QLabel>(QString("Counter%1UnitLabel").arg(i));
      unit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      RoutineCells.push_back({unit->objectName(), {" kvarh", " Nm³", " kVAh"}});
    }
    Tabs.push_back(tab);
  }
  TabControl->setCurrentIndex(0);
  // The same method runs again whenever the texts of the program change (see TViewPanel::event).
  ApplyTexts();
}

void TViewLegacyForm::ApplyTexts() {
  ApplySharedTexts();
  SetTabText("CountersTabItem", "CountersTab", "Counters");
  SetLabelsText("Counters", "Counters", {"CountersTableTitleLabel"});
  // Tag texts come from a format with the counter number, by default "C 1" to "C 12".
  const QString counter = Text("View", "CounterN", "C %u");
  for (int i = 1; i <= kCounters; ++i)
    if (auto* label = Find<QLabel>(QString("Counter%1TagLabel").arg(i)))
      label->setText(FormatText(counter, {QString::number(i)}));
}

// A zero-based tariff index; Refresh lights the tag of tariff k when k - 1 equals it, so -1 (no
// valid variable) lights none.
int TViewLegacyForm::ActiveTariff() const {
  const TVariable* tariff = Var("Active tariff 1/2");
  return tariff && tariff->Valid ? static_cast<int>(tariff->GetRaw(-1)) : -1;
}

// The distortion table is shown only when bit value 2 is set in the model's view options. The
// power requirement table is shown only while "MD" is valid.
void TViewLegacyForm::PowerRoutine() {
  ShowTable("PowerDistortionTablePanel", Device->Model->Spec && (Device->Model->Spec->ViewOptions & 2));
  ShowTable("PowerReqTablePanel", IsValid("MD"));
  ShowPfSigns();
  ShowPowerTitles();
}

// The phase shift table is hidden on devices without "Phi V1V2".
void TViewLegacyForm::VifRoutine() {
  ShowTable("PhaseShiftTablePanel", Var("Phi V1V2") != nullptr);
  int64_t minutes = -1;
  if (IsValid("Run hours")) minutes = RawOf("Run hours");
  // Checked after "Run hours", so the seconds register wins when both are valid: 7265 s gives 121
  // minutes, shown as "2.01".
  if (IsValid("Run hours (s)")) minutes = RawOf("Run hours (s)") / 60;
  SetText("RhLabel", minutes >= 0 ? RunHoursText(minutes) : NotAvailable());
}

// Fails only when the core gives no reading. The value keeps the decimals the reading carries.
bool TViewLegacyForm::CounterTexts(int64_t counter, int64_t unit, int64_t weight, QString* value, QString* unitText) {
  const std::optional<TCounterReading> reading = CounterReading(counter, unit, weight);
  if (!reading) return false;
  *value = QString::asprintf("%.*lf", reading->Decimals, reading->Number);
  // A plain count needs no unit: the label is emptied, so that it never keeps the unit of an earlier setting.
  *unitText = reading->Unit != kPulsesUnit ? " " + QString::fromUtf8(reading->Unit.c_str()) : QString();
  return true;
}

// Refresh writes the numbers through the tab rows. Only the unit cells are written here, emptied
// for a plain count of pulses or when the counter has no reading.
void TViewLegacyForm::CountersRoutine() {
  // The values are rows of the tab; their units follow each counter's settings.
  for (int i = 1; i <= kCounters; ++i) {
    const std::optional<TCounterReading> reading = DeviceCounterReading(*Device, "Counter " + std::to_string(i));
    SetText(Find<QLabel>(QString("Counter%1UnitLabel").arg(i)),
            reading && reading->Unit != kPulsesUnit ? " " + QString::fromUtf8(reading->Unit.c_str()) : QString());
  }
}
