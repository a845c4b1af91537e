// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/view/ViewTarnForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/shell/Globals.h"
#include "core/devices/Device.h"
#include "core/devices/Measures.h"
#include "core/devices/Models.h"

namespace {

constexpr uint32_t kExtInputIsNotTariff = 0x40;  // "Ext input Cfg": the input does something else than tariffs

}  // namespace

// Builds three tabs in this order: energies, powers with demand, and voltages/currents/frequency
// with run hours. Each TTab is pushed onto Tabs only after its rows are added. Its null VisibleIf
// keeps the tab always shown.
TViewTarnForm::TViewTarnForm(QWidget* parent) : TViewPanel("ViewTarnForm", parent) {
  MainLayout->setMinimumSize(462, 562);

  // Energies: primary (scaled by the transformers), secondary, the pulse input.
  {
    // The tab itself must exist first, because LastTabItem in the TTab below is the item this call
    // just made.
    QWidget* layout = AddTab("EnergyTabItem", "EnergyLayout");
    // The four marker patterns name the tariff captions of both energy sets, primary and
    // secondary, so both can show the active tariff.
    TTab tab{
        LastTabItem(), nullptr, {}, {"EaT%1TagLabel", "ErT%1TagLabel", "EaT%1SecTagLabel", "ErT%1SecTagLabel"}, [this] {
          EnergyRoutine();
        }};
    QBoxLayout* column = Column(layout);
    // The same build runs twice, first for primary and then for secondary energies. With sec true
    // the suffix s is "Sec", which gives names such as "ActiveEnergySecTablePanel" and
    // "EaSecPositiveLabel".
    for (auto [name, sec] : {std::pair{"EnergyIndirectLayout", false}, std::pair{"EnergyDirectLayout", true}}) {
      auto* part = new QWidget;
      part->setObjectName(name);
      auto* row = new QHBoxLayout(part);
      row->setContentsMargins(0, 0, 0, 0);
      row->setAlignment(Qt::AlignLeft);
      const QString s = sec ? "Sec" : "";
      AddTable(row, "ActiveEnergy" + s + "TablePanel", "ActiveEnergy" + s + "TableTitleLabel",
               {"Ea" + s + "PositiveLabel", "Ea" + s + "NegativeLabel"}, EnergyCells("Ea", 2, false, sec));
      AddTable(row, "ReactiveEnergy" + s + "TablePanel", "ReactiveEnergy" + s + "TableTitleLabel",
               {"Er" + s + "PositiveLabel", "Er" + s + "NegativeLabel"}, EnergyCells("Er", 2, false, sec));
      column->addWidget(part);
      // Secondary registers are not scaled, so they are plain rows recorded in kWh and kvarh.
      // Primary rows are rkEnergy (raw / 10^d), and their recorded unit follows the prefix.
      if (sec) {
        AddRows(tab, EnergyVariables("Ea", 2, false, true), rkPlain, "kWh");
        AddRows(tab, EnergyVariables("Er", 2, false, true), rkPlain, "kvarh");
      } else {
        AddRows(tab, EnergyVariables("Ea", 2, false, false), rkEnergy);
        AddRows(tab, EnergyVariables("Er", 2, false, false), rkEnergy);
      }
    }
    auto* imported = new QWidget;
    imported->setObjectName("EnergyImportedLayout");
    auto* row = new QHBoxLayout(imported);
    row->setContentsMargins(0, 0, 0, 0);
    row->setAlignment(Qt::AlignLeft);
    // A single cell with no caption, filled by EnergyRoutine rather than by a row. For that reason
    // its widest texts must be listed in RoutineCells.
    AddTable(row, "ImportedValuesTablePanel", "ImportedValuesTableTitleLabel", {}, {{"", "", {"PulseLabel"}}});
    // "Pulse counter" (32 bits, hundredths) in the widest of its units.
    RoutineCells.push_back({"PulseLabel", {"42949672.95 kNm³", "42949672.95 Mvarh"}});
    column->addWidget(imported);
    Tabs.push_back(tab);
  }

  // Powers, power factors and demand.
  {
    QWidget* layout = AddTab("PowerTabItem", "PowerLayout");
    TTab tab{LastTabItem(), nullptr, {}, {"PmdT%1TagLabel"}, [this] { PowerRoutine(); }};
    QBoxLayout* column = Column(layout);
    // With wide false, apparent power and power factor share the second row.
    AddPowerTables(tab, column, false);
    // The demand tables go straight into the column, below the two rows of power tables.
    QBoxLayout* demand = column;
    AddTable(demand, "ActivePowerReqTablePanel", "ActivePowerReqTableTitleLabel", {}, {{"Total", "", {"MdLabel"}}});
    AddTable(demand, "MaxActivePowerReqTablePanel", "MaxActivePowerReqTableTitleLabel", {},
             {{"Total", "", {"PmdLabel"}},
              {"T1", "PmdT1TagLabel", {"PmdT1Label"}},
              {"T2", "PmdT2TagLabel", {"PmdT2Label"}}});
    // With unit 0 the cells carry no unit. The prefixed W is in the table titles that PowerRoutine
    // sets.
    AddRows(tab, {"MD", "PMD", "PMD T1", "PMD T2"}, rkPower);
    Tabs.push_back(tab);
  }

  // Voltages, currents, frequency, phase angles, run hours.
  {
    QWidget* layout = AddTab("VifTabItem", "VifLayout");
    TTab tab{LastTabItem(), nullptr, {}, {"RhT%1TagLabel"}, [this] { VifRoutine(); }};
    // Besides the phase voltage and current angles, this device has line-to-line voltage angles.
    AddVifTables(tab, Column(layout),
                 {"Phi V1V2", "Phi V2V3", "Phi V3V1", "Phi U12U23", "Phi U23U31", "Phi U31U12", "Phi I1I2", "Phi I2I3",
                  "Phi I3I1", "Phi V1I1", "Phi V2I2", "Phi V3I3"});
    // This must come after AddVifTables, because RunHoursRow is null until the panel's shared
    // tables are built.
    auto* right = new QVBoxLayout;
    right->setAlignment(Qt::AlignTop);
    RunHoursRow->addLayout(right);
    AddTable(
        right, "RunHoursTablePanel", "RunHoursTableTitleLabel", {},
        {{"Total", "", {"RhLabel"}}, {"T1", "RhT1TagLabel", {"RhT1Label"}}, {"T2", "RhT2TagLabel", {"RhT2Label"}}});
    AddRows(tab, {"Run hours", "Run hours T1", "Run hours T2"}, rkRunHours);
    Tabs.push_back(tab);
  }
  // Texts are applied last, once every named label they target exists.
  TabControl->setCurrentIndex(0);
  ApplyTexts();
}

// PulseUnitOf gives null for an unknown code, which becomes an empty string. EnergyRoutine then
// shows the not-available text.
QString TViewTarnForm::PulseUnitText(int64_t code) {
  const char* unit = PulseUnitOf(code);
  return unit ? QString::fromUtf8(unit) : QString();
}

void TViewTarnForm::ApplyTexts() {
  ApplySharedTexts();
  // The secondary titles have fixed units. The primary titles get their prefixes from
  // ShowEnergyTitles.
  SetLabelsText("ActiveEnergySec", "Active energy (secondary) [kWh]", {"ActiveEnergySecTableTitleLabel"});
  SetLabelsText("ReactiveEnergySec", "Reactive energy (secondary) [kvarh]", {"ReactiveEnergySecTableTitleLabel"});
  SetLabelsText("ImportedValues", "Imported values", {"ImportedValuesTableTitleLabel"});
}

// Gives -1 when either variable is missing or invalid, or when the config bit says the input is
// not a tariff input. Otherwise the raw value is the 0-based tariff. For example, cfg raw 0 with
// tariff raw 1 gives 1, which is T2.
int TViewTarnForm::ActiveTariff() const {
  const TVariable* cfg = Var("Ext input Cfg");
  const TVariable* tariff = Var("Active tariff 1/2");
  if (!cfg || !cfg->Valid || (cfg->GetRaw(-1) & kExtInputIsNotTariff) || !tariff || !tariff->Valid) return -1;
  return static_cast<int>(tariff->GetRaw(-1));
}

void TViewTarnForm::EnergyRoutine() {
  // The secondary tables are shown only when the model has a Spec with bit 0 of ViewOptions set. A
  // null Spec hides them.
  ShowTable("EnergyDirectLayout", Device->Model->Spec && (Device->Model->Spec->ViewOptions & 1));
  ShowEnergyTitles();
  const bool pulses = IsValid("Pulse counter");
  ShowTable("EnergyImportedLayout", pulses);
  // Without a valid counter the table stays hidden and its label is left as it is.
  if (!pulses) return;
  const TVariable* unit = Var("Pulse unit");
  // An invalid or unknown unit gives the not-available text rather than a number with no unit.
  const QString unitText = unit && unit->Valid ? PulseUnitText(unit->GetRaw(-1)) : QString();
  SetText("PulseLabel", unitText.isEmpty()
                            ? NotAvailable()
                            : QString::fromStdString(Var("Pulse counter")->FormatValue(unitText.toStdString())));
}

void TViewTarnForm::PowerRoutine() {
  ShowPfSigns();
  ShowPowerTitles();
  const QString prefix = PowerPrefix();
  // The demand titles use the same prefix as the power values, put in place of the %s.
  SetText("ActivePowerReqTableTitleLabel", FormatTitle("ActivePowerReq", "Active power requirement [%sW]", prefix));
  SetText("MaxActivePowerReqTableTitleLabel",
          FormatTitle("MaxActivePowerReq", "Max active power requirement [%sW]", prefix));
}

// The table follows whether the device has the variable at all, not whether its value is valid.
void TViewTarnForm::VifRoutine() { ShowTable("PhaseShiftTablePanel", Var("Phi V1V2") != nullptr); }
