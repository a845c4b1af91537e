// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/view/ViewVelaNxForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/shell/Globals.h"
#include "core/devices/Device.h"

TViewVelaNxForm::TViewVelaNxForm(QWidget* parent) : TViewPanel("ViewVelaNxForm", parent) {
  MainLayout->setMinimumSize(472, 572);

  // The energy, power and V/A/Hz tables are wider than the panel: their tabs scroll.
  {
    QWidget* layout = AddTab("EnergyTabItem", "EnergyLayout", "EnergyScrollBox");
    TTab tab{LastTabItem(), nullptr, {}, {"EaT%1TagLabel", "ErT%1TagLabel"}, [this] { EnergyRoutine(); }};
    QBoxLayout* row = Row(Column(layout));
    AddTable(row, "ActiveEnergyTablePanel", "ActiveEnergyTableTitleLabel", {"EaPositiveLabel", "EaNegativeLabel"},
             EnergyCells("Ea", 4, true, false));
    AddTable(row, "ReactiveEnergyTablePanel", "ReactiveEnergyTableTitleLabel", {"ErPositiveLabel", "ErNegativeLabel"},
             EnergyCells("Er", 4, true, false));
    AddTable(row, "ApparentEnergyTablePanel", "ApparentEnergyTableTitleLabel", {"EsPositiveLabel"},
             {{"Total", "", {"EsLabel"}}});
    AddRows(tab, EnergyVariables("Ea", 4, true, false), rkEnergy);
    AddRows(tab, EnergyVariables("Er", 4, true, false), rkEnergy);
    AddRows(tab, {"Es"}, rkEnergy);
    Tabs.push_back(tab);
  }

  {
    QWidget* layout = AddTab("PowerTabItem", "PowerLayout", "PowerScrollBox");
    TTab tab{LastTabItem(), nullptr, {}, {"PmdPT%1TagLabel", "PmdQT%1TagLabel", "PmdST%1TagLabel"}, [this] {
               PowerRoutine();
             }};
    QBoxLayout* column = Column(layout);
    auto phases = [](const std::string& m) {
      std::vector<TCells> rows{{"Total", "", {LabelOf(m)}}};
      for (int k = 1; k <= 3; ++k) rows.push_back({QString("L%1").arg(k), "", {LabelOf(m + std::to_string(k))}});
      return rows;
    };
    QBoxLayout* top = Row(column);
    AddTable(top, "ActivePowerTablePanel", "ActivePowerTableTitleLabel", {}, phases("P"));
    AddTable(top, "ReactivePowerTablePanel", "ReactivePowerTableTitleLabel", {}, phases("Q"));
    AddTable(top, "ApparentPowerTablePanel", "ApparentPowerTableTitleLabel", {}, phases("S"));
    AddTable(top, "PowerDistortionTablePanel", "PowerDistortionTableTitleLabel", {}, {{"Total", "", {"PdLabel"}}});
    QBoxLayout* bottom = Row(column);
    AddTable(bottom, "PowerFactorTablePanel", "PowerFactorTableTitleLabel", {}, phases("PF"));
    std::vector<TCells> peaks;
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
    AddRows(tab, {"PF", "PF1", "PF2", "PF3"}, rkPlain);
    AddRows(tab, {"P", "P1", "P2", "P3", "Q", "Q1", "Q2", "Q3", "S", "S1", "S2", "S3", "PD"}, rkPower);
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
    AddTable(RunHoursRow, "RunHoursTablePanel", "RunHoursTableTitleLabel", {}, hours);
    AddRows(tab, {"Run hours", "Run hours T1", "Run hours T2", "Run hours T3", "Run hours T4"}, rkRunHours);
    Tabs.push_back(tab);
  }

  AddThdTab();
  AddHarmonicsTab();
  TabControl->setCurrentIndex(0);
  ApplyTexts();
}

void TViewVelaNxForm::ApplyTexts() {
  SetTabText("EnergyTabItem", "EnergyTab", "Energy");
  SetTabText("PowerTabItem", "PowerTab", "Power");
  SetTabText("VifTabItem", "VIFTab", "V / A / Hz");
  SetTabText("ThdTabItem", "ThdTab", "THD");
  SetTabText("HarmonicsTabItem", "HarmonicsTab", "Harmonics");
  SetLabelsText("PositiveEnergy", "Positive", {"EaPositiveLabel", "ErPositiveLabel", "EsPositiveLabel"});
  SetLabelsText("NegativeEnergy", "Negative", {"EaNegativeLabel", "ErNegativeLabel"});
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

int TViewVelaNxForm::ActiveTariff() const {
  // Two registers select tariff 1 to 4 as a two-bit number, "Active tariff 1/2" the low bit.
  if (!IsValid("Active tariff 1/2")) return -1;
  int t = static_cast<int>(RawOf("Active tariff 1/2"));
  if (IsValid("Active tariff 3/4")) t += 2 * static_cast<int>(RawOf("Active tariff 3/4"));
  return t;
}

void TViewVelaNxForm::EnergyRoutine() {
  auto* apparent = Find("ApparentEnergyTablePanel");
  const bool shown = Var("Es") != nullptr;
  if (apparent->isVisibleTo(MainLayout) != shown) apparent->setVisible(shown);
  ShowEnergyTitles();
}

void TViewVelaNxForm::PowerRoutine() {
  auto* distortion = Find("PowerDistortionTablePanel");
  const bool shown = IsValid("PD");
  if (distortion->isVisibleTo(MainLayout) != shown) distortion->setVisible(shown);
  ShowPfSigns();
  ShowPowerTitles();
}

void TViewVelaNxForm::VifRoutine() {
  auto* angles = Find("PhaseShiftTablePanel");
  const bool shown = Var("Phi V1V2") != nullptr;
  if (angles->isVisibleTo(MainLayout) != shown) angles->setVisible(shown);
}
