#include "app/view/ViewLegacyForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>

#include "app/shell/Globals.h"
#include "app/shell/TextFormat.h"
#include "core/devices/Models.h"

namespace {

const char* const kCounterUnits[] = {"(pulses)", "kWh", "kvarh", "kVAh", "m³", "Nm³"};
const double kCounterWeights[] = {0.001, 0.01, 0.1, 1, 10, 100, 1000};
constexpr int kCounters = 12;

}  // namespace

TViewLegacyForm::TViewLegacyForm(QWidget* parent) : TViewPanel("ViewLegacyForm", parent) {
  MainLayout->setFixedSize(472, 572);

  {
    QWidget* layout = AddTab("EnergyTabItem", "EnergyLayout");
    TTab tab{LastTabItem(), "Ea+", {}, {"EaT%1TagLabel", "ErT%1TagLabel"}, [this] { ShowEnergyTitles(); }};
    QBoxLayout* row = Row(Column(layout));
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
    TTab tab{LastTabItem(), "P", {}, {"PmdPT%1TagLabel"}, [this] { PowerRoutine(); }};
    QBoxLayout* column = Column(layout);
    auto phases = [](const std::string& m) {
      std::vector<TCells> rows{{"Total", "", {LabelOf(m)}}};
      for (int k = 1; k <= 3; ++k) rows.push_back({QString("L%1").arg(k), "", {LabelOf(m + std::to_string(k))}});
      return rows;
    };
    // Two tables a row: the titles carry their units and must not be cut.
    QBoxLayout* top = Row(column);
    AddTable(top, "ActivePowerTablePanel", "ActivePowerTableTitleLabel", {}, phases("P"));
    AddTable(top, "ReactivePowerTablePanel", "ReactivePowerTableTitleLabel", {}, phases("Q"));
    QBoxLayout* second = Row(column);
    AddTable(second, "ApparentPowerTablePanel", "ApparentPowerTableTitleLabel", {}, phases("S"));
    AddTable(second, "PowerFactorTablePanel", "PowerFactorTableTitleLabel", {}, phases("PF"));
    QBoxLayout* middle = Row(column);
    AddTable(middle, "MaxPowerReqTablePanel", "MaxPowerReqTableTitleLabel", {},
             {{"Total", "", {"PmdLabel"}},
              {"P", "", {"PmdPLabel"}},
              {"Q", "", {"PmdQLabel"}},
              {"S", "", {"PmdSLabel"}},
              {"P T1", "PmdPT1TagLabel", {"PmdPT1Label"}},
              {"P T2", "PmdPT2TagLabel", {"PmdPT2Label"}}});
    auto* right = new QVBoxLayout;
    right->setAlignment(Qt::AlignTop);
    middle->addLayout(right);
    AddTable(right, "PowerReqTablePanel", "PowerReqTableTitleLabel", {}, {{"Total", "", {"MdLabel"}}});
    AddTable(right, "PowerDistortionTablePanel", "PowerDistortionTableTitleLabel", {}, {{"Total", "", {"PdLabel"}}});
    AddRows(tab, {"PF", "PF1", "PF2", "PF3"}, rkPlain);
    AddRows(tab, {"P", "P1", "P2", "P3", "Q", "Q1", "Q2", "Q3", "S", "S1", "S2", "S3", "PD"}, rkPower);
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
    RunHoursRow->addLayout(right);
    AddTable(right, "RunHoursTablePanel", "RunHoursTableTitleLabel", {}, {{"Total", "", {"RhLabel"}}});
    Tabs.push_back(tab);
  }

  AddThdTab();
  AddHarmonicsTab();

  {
    QWidget* layout = AddTab("CountersTabItem", "CountersLayout");
    TTab tab{LastTabItem(), "Counter 1", {}, {}, [this] { CountersRoutine(); }};
    std::vector<TCells> rows;
    for (int i = 1; i <= kCounters; ++i)
      rows.push_back({QString("C %1").arg(i),
                      QString("Counter%1TagLabel").arg(i),
                      {QString("Counter%1Label").arg(i), QString("Counter%1UnitLabel").arg(i)}});
    AddTable(Row(Column(layout)), "CountersTablePanel", "CountersTableTitleLabel", {}, rows);
    for (int i = 1; i <= kCounters; ++i) {
      auto* unit = Find<QLabel>(QString("Counter%1UnitLabel").arg(i));
      unit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      unit->setMinimumWidth(60);
    }
    Tabs.push_back(tab);
  }
  TabControl->setCurrentIndex(0);
  ApplyTexts();
}

void TViewLegacyForm::ApplyTexts() {
  SetTabText("EnergyTabItem", "EnergyTab", "Energy");
  SetTabText("PowerTabItem", "PowerTab", "Power");
  SetTabText("VifTabItem", "VIFTab", "V / A / Hz");
  SetTabText("ThdTabItem", "ThdTab", "THD");
  SetTabText("HarmonicsTabItem", "HarmonicsTab", "Harmonics");
  SetTabText("CountersTabItem", "CountersTab", "Counters");
  SetLabelsText("PositiveEnergy", "Positive", {"EaPositiveLabel", "ErPositiveLabel"});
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
  SetLabelsText("Counters", "Counters", {"CountersTableTitleLabel"});
  const QString counter = Text("View", "CounterN", "C %u");
  for (int i = 1; i <= kCounters; ++i)
    if (auto* label = Find<QLabel>(QString("Counter%1TagLabel").arg(i)))
      label->setText(FormatText(counter, {QString::number(i)}));
}

int TViewLegacyForm::ActiveTariff() const {
  const TVariable* tariff = Var("Active tariff 1/2");
  return tariff && tariff->Valid ? static_cast<int>(tariff->GetRaw(-1)) : -1;
}

void TViewLegacyForm::PowerRoutine() {
  auto show = [this](const char* name, bool shown) {
    auto* w = Find(name);
    if (w->isVisibleTo(MainLayout) != shown) w->setVisible(shown);
  };
  show("PowerDistortionTablePanel", Device->Model->Spec && (Device->Model->Spec->ViewOptions & 2));
  show("PowerReqTablePanel", IsValid("MD"));
  ShowPfSigns();
  ShowPowerTitles();
}

void TViewLegacyForm::VifRoutine() {
  auto* angles = Find("PhaseShiftTablePanel");
  const bool shown = Var("Phi V1V2") != nullptr;
  if (angles->isVisibleTo(MainLayout) != shown) angles->setVisible(shown);
  int64_t minutes = -1;
  if (IsValid("Run hours")) minutes = RawOf("Run hours");
  if (IsValid("Run hours (s)")) minutes = RawOf("Run hours (s)") / 60;
  SetText("RhLabel", minutes >= 0 ? RunHoursText(minutes) : NotAvailable());
}

bool TViewLegacyForm::CounterTexts(int64_t counter, int64_t unit, int64_t weight, QString* value, QString* unitText) {
  if (unit < 0 || unit >= 6 || weight < 0 || weight >= 7) return false;
  const double factor = unit != 0 ? std::round(kCounterWeights[weight] * 1000) / 1000 : 1;
  const int decimals = std::max(0, -static_cast<int>(std::log10(factor)));
  const double scaled = std::round(counter * factor * std::pow(10.0, decimals)) / std::pow(10.0, decimals);
  *value = QString::asprintf("%.*lf", decimals, scaled);
  const QString text = QString::fromUtf8(kCounterUnits[unit]);
  *unitText = !text.isEmpty() && !text.startsWith('(') ? " " + text : QString();
  return true;
}

void TViewLegacyForm::CountersRoutine() {
  for (int i = 1; i <= kCounters; ++i) {
    const std::string n = std::to_string(i);
    const TVariable* counter = Var(("Counter " + n).c_str());
    const TVariable* unit = Var(("Unit " + n).c_str());
    const TVariable* weight = Var(("Weight " + n).c_str());
    auto* valueLabel = Find<QLabel>(QString("Counter%1Label").arg(i));
    auto* unitLabel = Find<QLabel>(QString("Counter%1UnitLabel").arg(i));
    QString value, unitText;
    if (!counter || !unit || !weight || !counter->Valid || !unit->Valid || !weight->Valid ||
        !CounterTexts(counter->GetRaw(-1), unit->GetRaw(-1), weight->GetRaw(-1), &value, &unitText)) {
      SetText(valueLabel, NotAvailable());
      SetText(unitLabel, QString());
      continue;
    }
    SetText(valueLabel, value);
    if (!unitText.isEmpty()) SetText(unitLabel, unitText);  // pulses keep the unit label as it was
  }
}
