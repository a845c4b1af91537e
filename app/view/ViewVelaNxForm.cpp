// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/view/ViewVelaNxForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/shell/Globals.h"
#include "core/devices/Device.h"

// Builds scrolling energy, power and V/A/Hz tabs, then the shared THD and harmonics tabs. Tabs are
// added in that order, so index 0 is energies.
TViewVelaNxForm::TViewVelaNxForm(QWidget* parent) : TViewPanel("ViewVelaNxForm", parent) {
  MainLayout->setMinimumSize(472, 572);

  // The energy, power and V/A/Hz tables are wider than the panel: their tabs scroll.
  {
    QWidget* layout = AddTab("EnergyTabItem", "EnergyLayout", "EnergyScrollBox");
    // Only primary energies exist here, so there are two marker patterns.
    TTab tab{LastTabItem(), nullptr, {}, {"EaT%1TagLabel", "ErT%1TagLabel"}, [this] { EnergyRoutine(); }};
    // The active, reactive and apparent energy tables sit side by side in one row.
    QBoxLayout* row = Row(Column(layout));
    AddTable(row, "ActiveEnergyTablePanel", "ActiveEnergyTableTitleLabel", {"EaPositiveLabel", "EaNegativeLabel"},
             EnergyCells("Ea", 4, true, false));
    AddTable(row, "ReactiveEnergyTablePanel", "ReactiveEnergyTableTitleLabel", {"ErPositiveLabel", "ErNegativeLabel"},
             EnergyCells("Er", 4, true, false));
    // Apparent energy has only a total. EnergyRoutine hides this table when the device has no
    // "Es".
    AddTable(row, "ApparentEnergyTablePanel", "ApparentEnergyTableTitleLabel", {"EsPositiveLabel"},
             {{"Total", "", {"EsLabel"}}});
    AddRows(tab, EnergyVariables("Ea", 4, true, false), rkEnergy);
    AddRows(tab, EnergyVariables("Er", 4, true, false), rkEnergy);
    AddRows(tab, {"Es"}, rkEnergy);
    Tabs.push_back(tab);
  }

  {
    QWidget* layout = AddTab("PowerTabItem", "PowerLayout", "PowerScrollBox");
    // One marker pattern for each of the three peak-demand measures.
    TTab tab{LastTabItem(), nullptr, {}, {"PmdPT%1TagLabel", "PmdQT%1TagLabel", "PmdST%1TagLabel"}, [this] {
               PowerRoutine();
             }};
    // With wide true, apparent power joins the first row and the distortion table is added beside
    // it. The peak and present demand tables take the second row.
    const TPowerRows rows = AddPowerTables(tab, Column(layout), true);
    AddTable(rows.First, "PowerDistortionTablePanel", "PowerDistortionTableTitleLabel", {},
             {{"Total", "", {"PdLabel"}}});
    QBoxLayout* bottom = rows.Second;
    std::vector<TCells> peaks;
    // P has four tariffs and Q and S have two each, giving 11 rows. For example, m "Q" with t 2
    // gives caption "Q T2", marker "PmdQT2TagLabel" and the label LabelOf("PMD Q T2").
    for (auto [m, tariffs] : {std::pair{"P", 4}, std::pair{"Q", 2}, std::pair{"S", 2}}) {
      peaks.push_back({m, "", {LabelOf(std::string("PMD ") + m)}});
      for (int t = 1; t <= tariffs; ++t)
        peaks.push_back({QString("%1 T%2").arg(m).arg(t),
                         QString("Pmd%1T%2TagLabel").arg(m).arg(t),
                         {LabelOf(std::string("PMD ") + m + " T" + std::to_string(t))}});
    }
    AddTable(bottom, "MaxPowerReqTablePanel", "MaxPowerReqTableTitleLabel", {}, peaks);
    AddTable(bottom, "PowerReqTablePanel", "PowerReqTableTitleLabel", {},
             {{"P", "", {"MdPLabel"}}, {"Q", "", {"MdQLabel"}}, {"S", "", {"MdSLabel"}}});
    AddRows(tab, {"PD"}, rkPower);
    // Units 1, 2 and 3 add W, var and VA after the prefix. PD keeps unit 0.
    AddRows(tab, {"PMD P", "PMD P T1", "PMD P T2", "PMD P T3", "PMD P T4", "MD P"}, rkPower, {}, 1);
    AddRows(tab, {"PMD Q", "PMD Q T1", "PMD Q T2", "MD Q"}, rkPower, {}, 2);
    AddRows(tab, {"PMD S", "PMD S T1", "PMD S T2", "MD S"}, rkPower, {}, 3);
    Tabs.push_back(tab);
  }

  {
    QWidget* layout = AddTab("VifTabItem", "VifLayout", "VifScrollBox");
    TTab tab{LastTabItem(), nullptr, {}, {"RhT%1TagLabel"}, [this] { VifRoutine(); }};
    AddVifTables(
        tab, Column(layout),
        {"Phi V1V2", "Phi V2V3", "Phi V3V1", "Phi I1I2", "Phi I2I3", "Phi I3I1", "Phi V1I1", "Phi V2I2", "Phi V3I3"});
    std::vector<TCells> hours{{"Total", "", {"RhLabel"}}};
    for (int t = 1; t <= 4; ++t)
      hours.push_back({QString("T%1").arg(t), QString("RhT%1TagLabel").arg(t), {QString("RhT%1Label").arg(t)}});
    // The run-hours table has four tariffs and goes straight into RunHoursRow, beside the phase
    // angles.
    AddTable(RunHoursRow, "RunHoursTablePanel", "RunHoursTableTitleLabel", {}, hours);
    AddRows(tab, {"Run hours", "Run hours T1", "Run hours T2", "Run hours T3", "Run hours T4"}, rkRunHours);
    Tabs.push_back(tab);
  }

  AddThdTab();
  AddHarmonicsTab();
  TabControl->setCurrentIndex(0);
  ApplyTexts();
}

void TViewVelaNxForm::ApplyTexts() { ApplySharedTexts(); }

int TViewVelaNxForm::ActiveTariff() const {
  // Two registers select tariff 1 to 4 as a two-bit number, "Active tariff 1/2" the low bit.
  if (!IsValid("Active tariff 1/2")) return -1;
  // Example: "1/2" raw 1 and "3/4" raw 1 give 3, which is T4. An invalid "3/4" leaves only the low
  // bit, so 0 or 1.
  int t = static_cast<int>(RawOf("Active tariff 1/2"));
  if (IsValid("Active tariff 3/4")) t += 2 * static_cast<int>(RawOf("Active tariff 3/4"));
  return t;
}

void TViewVelaNxForm::EnergyRoutine() {
  // Follows whether "Es" exists, while PD below follows whether its value is valid.
  ShowTable("ApparentEnergyTablePanel", Var("Es") != nullptr);
  ShowEnergyTitles();
}

void TViewVelaNxForm::PowerRoutine() {
  ShowTable("PowerDistortionTablePanel", IsValid("PD"));
  ShowPfSigns();
  ShowPowerTitles();
}

void TViewVelaNxForm::VifRoutine() { ShowTable("PhaseShiftTablePanel", Var("Phi V1V2") != nullptr); }
