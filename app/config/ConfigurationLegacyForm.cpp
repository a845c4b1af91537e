// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/config/ConfigurationLegacyForm.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>

#include "app/shell/BusTask.h"
#include "app/shell/Globals.h"
#include "app/shell/TextFormat.h"
#include "core/base/FmtException.h"
#include "core/comm/LineKinds.h"
#include "core/devices/ConfigurationRules.h"
#include "core/devices/LegacyDevice.h"
#include "core/devices/Models.h"
#include "core/devices/ParameterChoices.h"

// Builds every row once. Bind then shows only the rows the bound device has, and Save skips the
// hidden ones.
TConfigurationLegacyForm::TConfigurationLegacyForm(QWidget* parent)
    : TConfigurationPanel("ConfigurationLegacyForm", parent) {
  ConnectionLayout = AddRow(SettingsColumn, "ConnectionLayout");
  ConnectionLabel = AddField(ConnectionLayout, "ConnectionLabel", ConnectionComboBox = Combo("ConnectionComboBox"));

  CommunicationLayout = AddRow(SettingsColumn, "CommunicationLayout");
  UnitIdSpinBox = new QSpinBox;
  UnitIdSpinBox->setObjectName("UnitIdSpinBox");
  // The unit id is entered within kMinUnitId..kMaxUnitId.
  UnitIdSpinBox->setRange(kMinUnitId, kMaxUnitId);
  UnitIdLabel = AddField(CommunicationLayout, "UnitIdLabel", UnitIdSpinBox);
  BaudRateComboBox = Combo("BaudRateComboBox");
  // The item data is the code Save writes to "Baud rate", not the rate shown.
  BaudRateComboBox->addItem("4800", 3);
  BaudRateComboBox->addItem("9600", 4);
  BaudRateLabel = AddField(CommunicationLayout, "BaudRateLabel", BaudRateComboBox);
  BaudRateHintPanel = new QLabel("!");
  BaudRateHintPanel->setObjectName("BaudRateHintPanel");
  BaudRateHintPanel->setStyleSheet("background: #f39c12; color: white; font-weight: bold; padding: 0 6px;");
  BaudRateHintPanel->setFixedWidth(18);
  // A label-less row placed under the baud rate. Its explanation is the tooltip ApplyTexts sets.
  static_cast<QFormLayout*>(CommunicationLayout->layout())->addRow(QString(), BaudRateHintPanel);

  PulseOutputLayout = AddRow(SettingsColumn, "PulseOutputLayout");
  PulseOutputMeasureComboBox = Combo("PulseOutputMeasureComboBox");
  // Captions come in ApplyTexts, which indexes kLegacyPulseOutputMeasures by item position, so
  // items must stay in table order.
  for (const TParameterChoice& m : kLegacyPulseOutputMeasures)
    PulseOutputMeasureComboBox->addItem("", static_cast<int>(m.Code));
  PulseOutputMeasureLabel = AddField(PulseOutputLayout, "PulseOutputMeasureLabel", PulseOutputMeasureComboBox);
  // The weight items are filled per measure by PulseOutputMeasureComboBoxChange, and the duration
  // items by Bind.
  PulseOutputWeightLabel = AddField(PulseOutputLayout, "PulseOutputWeightLabel",
                                    PulseOutputWeightComboBox = Combo("PulseOutputWeightComboBox"));
  PulseOutputDurationLabel = AddField(PulseOutputLayout, "PulseOutputDurationLabel",
                                      PulseOutputDurationComboBox = Combo("PulseOutputDurationComboBox"));

  CountersLayout = new QWidget;
  CountersLayout->setObjectName("CountersLayout");
  auto* countersBox = new QVBoxLayout(CountersLayout);
  countersBox->setContentsMargins(0, 0, 0, 0);
  CountersTabControl = new QTabWidget;
  CountersTabControl->setObjectName("CountersTabControl");
  countersBox->addWidget(CountersTabControl);
  SettingsColumn->addWidget(CountersLayout);
  // Counters[n - 1] holds counter n. Names are built from n: for n = 3, "C3UnitComboBox" on page
  // "Counter3TabItem".
  for (int n = 1; n <= 12; ++n) {
    TCounter& c = Counters[n - 1];
    const QString p = QString("C%1").arg(n);
    auto* page = new QWidget;
    page->setObjectName(QString("Counter%1TabItem").arg(n));
    auto* column = new QVBoxLayout(page);
    column->setAlignment(Qt::AlignTop);
    c.Layout = AddRow(column, qPrintable(QString("Counter%1Layout").arg(n)));
    c.UnitLabel = AddField(c.Layout, qPrintable(p + "UnitLabel"), c.UnitComboBox = Combo(p + "UnitComboBox"));
    for (const TParameterChoice& u : kCounterUnits)
      c.UnitComboBox->addItem(QString::fromUtf8(u.Caption), static_cast<int>(u.Code));
    c.WeightLayout = AddRow(column, qPrintable(p + "WeightLayout"));
    c.WeightLabel =
        AddField(c.WeightLayout, qPrintable(p + "WeightLabel"), c.WeightComboBox = Combo(p + "WeightComboBox"));
    for (const TNumberChoice& w : kCounterWeights)
      c.WeightComboBox->addItem(QLocale().toString(w.Value, 'f', 3), static_cast<int>(w.Code));
    c.KtLayout = AddRow(column, qPrintable(p + "KtLayout"));
    c.KtaSpinBox = new QSpinBox;
    c.KtaSpinBox->setObjectName(p + "KtaSpinBox");
    c.KtaSpinBox->setRange(1, 9999);
    c.KtaLabel = AddField(c.KtLayout, qPrintable(p + "KtaLabel"), c.KtaSpinBox);
    c.KtvSpinBox = new QDoubleSpinBox;
    c.KtvSpinBox->setObjectName(p + "KtvSpinBox");
    c.KtvSpinBox->setRange(1, 3000);
    c.KtvSpinBox->setDecimals(1);
    c.KtvSpinBox->setSingleStep(0.1);
    c.KtvLabel = AddField(c.KtLayout, qPrintable(p + "KtvLabel"), c.KtvSpinBox);
    c.OffTimeLayout = AddRow(column, qPrintable(p + "OffTimeLayout"));
    c.OffTimeLabel =
        AddField(c.OffTimeLayout, qPrintable(p + "OffTimeLabel"), c.OffTimeComboBox = Combo(p + "OffTimeComboBox"));
    for (const TNumberChoice& t : kCounterOffTimes)
      c.OffTimeComboBox->addItem(QString::number(t.Value), static_cast<int>(t.Code));
    CountersTabControl->addTab(page, QString());
    // Changing a counter's unit decides whether its weight and ratio rows are shown.
    connect(c.UnitComboBox, &QComboBox::currentIndexChanged, this, [this, n] { CountersUnitComboBoxChange(n); });
  }

  PowerIntTimeLayout = AddRow(AdvancedColumn, "PowerIntTimeLayout");
  PowerIntTimeLabel =
      AddField(PowerIntTimeLayout, "PowerIntTimeLabel", PowerIntTimeComboBox = Combo("PowerIntTimeComboBox"));
  RunHoursThresholdLayout = AddRow(AdvancedColumn, "RunHoursThresholdLayout");
  RunHoursThresholdSpinBox = new QDoubleSpinBox;
  RunHoursThresholdSpinBox->setObjectName("RunHoursThresholdSpinBox");
  RunHoursThresholdSpinBox->setRange(0, 50);
  RunHoursThresholdSpinBox->setDecimals(2);
  RunHoursThresholdSpinBox->setSingleStep(0.01);
  RunHoursThresholdLabel = AddField(RunHoursThresholdLayout, "RunHoursThresholdLabel", RunHoursThresholdSpinBox);
  KtaLayout = AddRow(AdvancedColumn, "KtaLayout");
  KtaSpinBox = new QSpinBox;
  KtaSpinBox->setObjectName("KtaSpinBox");
  KtaSpinBox->setRange(1, 9999);
  KtaLabel = AddField(KtaLayout, "KtaLabel", KtaSpinBox);
  KtvLayout = AddRow(AdvancedColumn, "KtvLayout");
  KtvSpinBox = new QDoubleSpinBox;
  KtvSpinBox->setObjectName("KtvSpinBox");
  // The maximum and decimals set here are replaced by Bind for each device.
  KtvSpinBox->setRange(1, 300);
  KtvLabel = AddField(KtvLayout, "KtvLabel", KtvSpinBox);

  connect(PulseOutputMeasureComboBox, &QComboBox::currentIndexChanged, this,
          &TConfigurationLegacyForm::PulseOutputMeasureComboBoxChange);
  // Comes after every field is built, so all of them exist when it runs.
  TrackEdits();
  Tabs->setCurrentIndex(0);
  CountersTabControl->setCurrentIndex(0);
  ApplyTexts();
}

void TConfigurationLegacyForm::ApplyTexts() {
  NameLabel->setText(Caption("Name", "Name :"));
  ConnectionLabel->setText(Caption("Connection", "Connection :"));
  UnitIdLabel->setText(Caption("UnitId", "Unit ID :"));
  BaudRateLabel->setText(Caption("BaudRate", "Baud rate :"));
  BaudRateHintPanel->setToolTip(Caption("BaudRateHint",
                                        "After changing baud rate of the device, software will not be able to "
                                        "communicate with it.\nYou need to search it again on the bus."));
  PulseOutputMeasureLabel->setText(Caption("PulseOutputMeasure", "Pulse output measure :"));
  // Item i is the i-th entry of kLegacyPulseOutputMeasures, as added in the constructor.
  for (int i = 0; i < PulseOutputMeasureComboBox->count(); ++i)
    PulseOutputMeasureComboBox->setItemText(
        i, Caption(kLegacyPulseOutputMeasures[i].Key, kLegacyPulseOutputMeasures[i].Caption));
  PulseOutputWeightLabel->setText(Caption("PulseOutputWeight", "Pulse weight :"));
  PulseOutputDurationLabel->setText(Caption("PulseOutputDuration", "Pulse duration [ms] :"));
  for (int n = 1; n <= 12; ++n) {
    TCounter& c = Counters[n - 1];
    CountersTabControl->setTabText(n - 1, FormatText(Caption("CounterTabN", "C %u"), {QString::number(n)}));
    c.UnitLabel->setText(Caption("CounterUnit", "Unit :"));
    c.WeightLabel->setText(Caption("CounterWeight", "Pulse weight :"));
    c.KtaLabel->setText(Caption("CounterKta", "KTA :"));
    c.KtvLabel->setText(Caption("CounterKtv", "KTV :"));
    c.OffTimeLabel->setText(Caption("CounterOffTime", "Pulse OFF time [ms] :"));
  }
  PowerIntTimeLabel->setText(Caption("PowerIntTime", "Power integration time [min] :"));
  RunHoursThresholdLabel->setText(
      FormatText(Caption("RunHoursThreshold", "Threshold for hour counting start [%s] :"), {"%"}));
  KtaLabel->setText(Caption("KTA", "External CT ratio (KTA) :"));
  KtvLabel->setText(Caption("KTV", "External VT ratio (KTV) :"));
  // The connections filled for the model shown take the new language in place, keeping what the user chose.
  for (int i = 0; i < ConnectionComboBox->count(); ++i)
    for (const TConnectionChoice& r : kConnectionChoices)
      if (ConnectionComboBox->itemData(i).toInt() == r.LegacyCode)
        ConnectionComboBox->setItemText(i, Caption(r.Key, r.Caption));
}

void TConfigurationLegacyForm::Bind(TDevice* device) {
  // A device that is not legacy, or a model without a spec, leaves the fields as they were.
  auto* legacy = dynamic_cast<TLegacyDevice*>(device);
  const TModelSpec* spec = device->Model->Spec;
  if (!legacy || !spec) return;
  // Rebuilt only when the model's connection bits differ from the last device's. The blocker keeps
  // the clear from raising an edit.
  if (!CaptionsRead || CachedConnections != spec->Connections) {
    CaptionsRead = true;
    CachedConnections = spec->Connections;
    const QSignalBlocker block(ConnectionComboBox);
    ConnectionComboBox->clear();
    for (const TConnectionChoice& r : kConnectionChoices)
      if (spec->Connections & r.Bit)
        ConnectionComboBox->addItem(Caption(r.Key, r.Caption), static_cast<int>(r.LegacyCode));
  }
  const std::vector<int> durations = legacy->GetPulseDurations();
  if (durations != CachedDurations) {
    CachedDurations = durations;
    PulseOutputDurationComboBox->clear();
    // The list ends at the first negative entry. The item data is the position in the list.
    for (size_t i = 0; i < durations.size() && durations[i] >= 0; ++i)
      PulseOutputDurationComboBox->addItem(QString::number(durations[i]), static_cast<int>(i));
  }
  // Filled once per panel, from the first device bound.
  if (PowerIntTimeComboBox->count() == 0) {
    const std::vector<int> times = device->GetPowerIntTimes();
    // The device keeps minutes, not a position in this list: the code is the time itself.
    for (size_t i = 0; i < times.size() && times[i] >= 0; ++i)
      PowerIntTimeComboBox->addItem(QString::number(times[i]), times[i]);
  }
  // Kept for PulseOutputMeasureComboBoxChange, which builds the weight items from it.
  Weights = legacy->GetPulseWeights();
  // Every row is hidden first, so nothing from the previously bound device stays visible.
  for (QWidget* row : {CommunicationLayout, ConnectionLayout, PulseOutputLayout, CountersLayout, KtvLayout, KtaLayout,
                       RunHoursThresholdLayout, PowerIntTimeLayout})
    row->hide();
  NameTextBox->setText(QString::fromStdString(device->Name));
  const std::vector<TConfigurationParameter> parameters = ConfigurationParameters(*device);
  // A row is settable when ConfigurationParameters lists a parameter of that name for this device.
  const auto settable = [&](const char* name) { return FindParameter(parameters, name) != nullptr; };
  if (settable("Unit id")) {
    CommunicationLayout->show();
    UnitIdSpinBox->setValue(static_cast<int>(Raw(device, "Unit id")));
    SelectCode(BaudRateComboBox, static_cast<int>(Raw(device, "Baud rate")));
  }
  if (device->FindVariable("Connection")) {
    // The meters wired one way only keep their connection in the program: shown, but not to be changed.
    ConnectionLayout->show();
    ConnectionComboBox->setEnabled(settable("Connection"));
    SelectCode(ConnectionComboBox, static_cast<int>(Raw(device, "Connection")));
  }
  if (settable("Pulse measure")) {
    PulseOutputLayout->show();
    SelectCode(PulseOutputMeasureComboBox, static_cast<int>(Raw(device, "Pulse measure")));
    // The weight items depend on the measure, so they are rebuilt before the stored weight is
    // selected.
    PulseOutputMeasureComboBoxChange();
    SelectCode(PulseOutputWeightComboBox, static_cast<int>(Raw(device, "Pulse weight")));
    SelectCode(PulseOutputDurationComboBox, static_cast<int>(Raw(device, "Pulse duration")));
  }
  // Only TLegacyDeviceTarnImp devices have the counters. Their variables are "Unit 1" to "Off time
  // 12".
  if (dynamic_cast<TLegacyDeviceTarnImp*>(device)) {
    CountersLayout->show();
    for (int n = 1; n <= 12; ++n) {
      TCounter& c = Counters[n - 1];
      const std::string k = std::to_string(n);
      SelectCode(c.UnitComboBox, static_cast<int>(Raw(device, ("Unit " + k).c_str())));
      // Shows or hides this counter's weight and ratio rows for the unit just selected.
      CountersUnitComboBoxChange(n);
      SelectCode(c.WeightComboBox, static_cast<int>(Raw(device, ("Weight " + k).c_str())));
      c.KtaSpinBox->setValue(static_cast<int>(Raw(device, ("KTA " + k).c_str())));
      c.KtvSpinBox->setValue(Scaled(device, ("KTV " + k).c_str()));
      SelectCode(c.OffTimeComboBox, static_cast<int>(Raw(device, ("Off time " + k).c_str())));
    }
  }
  if (settable("Power int. time")) {
    PowerIntTimeLayout->show();
    SelectCode(PowerIntTimeComboBox, static_cast<int>(Raw(device, "Power int. time")));
  }
  if (settable("Run hours Thrsh")) {
    RunHoursThresholdLayout->show();
    // The minimum comes from the model before the value is set, so a low stored value is not
    // clamped by the constructor's range.
    RunHoursThresholdSpinBox->setMinimum(device->Model->RunHoursThresholdMin());
    RunHoursThresholdSpinBox->setValue(Scaled(device, "Run hours Thrsh"));
  }
  if (device->FindVariable("KTA")) {
    KtaLayout->show();
    KtaSpinBox->setEnabled(settable("KTA"));
    // Scaled gives a real number. It is rounded, because the box takes whole ratios.
    KtaSpinBox->setValue(static_cast<int>(std::lround(Scaled(device, "KTA"))));
  }
  if (device->FindVariable("KTV")) {
    KtvLayout->show();
    // Two bits of the spec's options choose the maximum: 10 when they equal 2, else 3000.
    const int kind = spec->Options & 0x06;
    KtvSpinBox->setMaximum(kind == 2 ? 10 : 3000);
    // The value is read from "KTV", while the box is enabled, and later written, through "*KTV".
    KtvSpinBox->setEnabled(settable("*KTV"));
    KtvSpinBox->setDecimals(spec->KtvHundredths ? 2 : 1);
    KtvSpinBox->setSingleStep(spec->KtvHundredths ? 0.01 : 0.1);
    KtvSpinBox->setValue(Scaled(device, "KTV"));
  }
}

void TConfigurationLegacyForm::PulseOutputMeasureComboBoxChange() {
  // The index is kept across the refill. When nothing was selected, kept is -1 and none is
  // selected afterwards.
  const int kept = PulseOutputWeightComboBox->currentIndex();
  PulseOutputWeightComboBox->clear();
  for (size_t i = 0; i < Weights.size() && Weights[i] >= 0; ++i)
    PulseOutputWeightComboBox->addItem(PulseWeightText(Weights[i], PulseOutputMeasureComboBox->currentIndex()),
                                       static_cast<int>(i));
  PulseOutputWeightComboBox->setCurrentIndex(kept);
  Changed();
}

void TConfigurationLegacyForm::CountersUnitComboBoxChange(int counter) {
  TCounter& c = Counters[counter - 1];
  // -1 when no unit is selected. Example: unit 2 shows the weight and ratio rows, unit 0 hides
  // both.
  const int unit = c.UnitComboBox->currentIndex() < 0 ? -1 : Code(c.UnitComboBox);
  c.WeightLayout->setVisible(unit > 0);
  c.KtLayout->setVisible(unit >= 1 && unit <= 3);
  Changed();
}

void TConfigurationLegacyForm::Save(TPanelChanges& changes) {
  // A row that is hidden or disabled, or a box with no selection, registers nothing.
  if (!ConnectionLayout->isHidden() && ConnectionComboBox->isEnabled() && ConnectionComboBox->currentIndex() >= 0)
    changes.RegisterChange(Caption("Connection", "Connection :"), "Connection", 0xFFFFFFFF, Code(ConnectionComboBox),
                           false);
  if (!CommunicationLayout->isHidden()) {
    const int unitId = UnitIdSpinBox->value();
    // Compared with the address the program talks to: a "Unit id" not read yet must not move the device.
    if (unitId != Device->UnitId) {
      // Thrown before any write, so the device keeps its address. Changes registered so far are
      // discarded by the caller.
      if (Devices.UnitIdTaken(unitId))
        throw FmtException(Caption("DuplicatedUnitId",
                                   "A device with the same unit id is already present.\nPlease select a different "
                                   "unit id.")
                               .toStdString());
      // The write is handed to the polling thread: waited for off the user-interface thread.
      const bool moved = Devices.MoveDevice(*Device, unitId, [this](const std::function<bool()>& write) {
        return RunBusTask(this, write, QString(), {bmQuiet});
      });
      // Thrown when the address could not be changed on the bus.
      if (!moved)
        throw FmtException(FormatText(Caption("WriteErrorParameter", "Parameter '%s' cannot be written to the device."),
                                      {CleanLabel(Caption("UnitId", "Unit ID :"))})
                               .toStdString());
    }
    // The baud rate is registered with the other changes and written with them.
    if (BaudRateComboBox->currentIndex() >= 0)
      changes.RegisterChange(Caption("BaudRate", "Baud rate :"), "Baud rate", 0xFFFFFFFF, Code(BaudRateComboBox),
                             false);
  }
  if (!PulseOutputLayout->isHidden()) {
    // The three pulse-output boxes with their caption keys and the variables they write.
    const struct {
      QComboBox* Box;
      const char *Key, *Caption, *Variable;
    } rows[] = {{PulseOutputMeasureComboBox, "PulseOutputMeasure", "Pulse output measure :", "Pulse measure"},
                {PulseOutputWeightComboBox, "PulseOutputWeight", "Pulse weight :", "Pulse weight"},
                {PulseOutputDurationComboBox, "PulseOutputDuration", "Pulse duration [ms] :", "Pulse duration"}};
    for (const auto& r : rows)
      if (r.Box->currentIndex() >= 0)
        changes.RegisterChange(Caption(r.Key, r.Caption), r.Variable, 0xFFFFFFFF, Code(r.Box), false);
  }
  if (!CountersLayout->isHidden()) {
    for (int n = 1; n <= 12; ++n) {
      const TCounter& c = Counters[n - 1];
      const QString name = FormatText(Caption("CounterN", "Counter %u"), {QString::number(n)});
      auto label = [&](const char* key, const char* text) {
        // Example: counter 3's unit is labelled "Counter 3 - Unit", the caption without its colon.
        return QString("%1 - %2").arg(name, CleanLabel(Caption(key, text)));
      };
      const std::string k = std::to_string(n);
      // Counter values pass onlyIfChanged, so only what differs from the device is written.
      if (c.UnitComboBox->currentIndex() >= 0)
        changes.RegisterChange(label("CounterUnit", "Unit :"), "Unit " + k, 0xFFFFFFFF, Code(c.UnitComboBox), true);
      if (!c.WeightLayout->isHidden() && c.WeightComboBox->currentIndex() >= 0)
        changes.RegisterChange(label("CounterWeight", "Pulse weight :"), "Weight " + k, 0xFFFFFFFF,
                               Code(c.WeightComboBox), true);
      if (!c.KtLayout->isHidden()) {
        changes.RegisterChange(label("CounterKta", "KTA :"), "KTA " + k, 0xFFFFFFFF, c.KtaSpinBox->value(), true);
        changes.RegisterFloatChange(label("CounterKtv", "KTV :"), "KTV " + k, c.KtvSpinBox->value(), true);
      }
      if (c.OffTimeComboBox->currentIndex() >= 0)
        changes.RegisterChange(label("CounterOffTime", "Pulse OFF time [ms] :"), "Off time " + k, 0xFFFFFFFF,
                               Code(c.OffTimeComboBox), true);
    }
  }
  if (!PowerIntTimeLayout->isHidden() && PowerIntTimeComboBox->currentIndex() >= 0)
    changes.RegisterChange(Caption("PowerIntTime", "Power integration time [min] :"), "Power int. time", 0xFFFFFFFF,
                           Code(PowerIntTimeComboBox), false);
  if (!RunHoursThresholdLayout->isHidden()) {
    // The label is the field's shown text, with the percent sign already in it.
    changes.RegisterFloatChange(RunHoursThresholdLabel->text(), "Run hours Thrsh", RunHoursThresholdSpinBox->value(),
                                false);
    // Written with its group, to which the threshold belongs.
    if (TVariable* measure = Device->FindVariable("Run hours Measure")) measure->SetPending(1);
  }
  // Whether an unchanged KTA is skipped is decided by the parameter's own OnlyIfChanged.
  if (!KtaLayout->isHidden() && KtaSpinBox->isEnabled())
    if (const TConfigurationParameter* kta = FindParameter(ConfigurationParameters(*Device), "KTA"))
      changes.RegisterChange(Caption("KTA", "External CT ratio (KTA) :"), "KTA", 0xFFFFFFFF, KtaSpinBox->value(),
                             kta->OnlyIfChanged);
  if (!KtvLayout->isHidden() && KtvSpinBox->isEnabled()) {
    const double step = KtvSpinBox->singleStep();
    // The value is first rounded to the shown decimals, then written as a count of steps. Example:
    // decimals 1, step 0.1, value 25.3 gives 253, with lround absorbing the division's floating
    // error.
    const double value =
        std::round(KtvSpinBox->value() * std::pow(10, KtvSpinBox->decimals())) / std::pow(10, KtvSpinBox->decimals());
    changes.RegisterChange(Caption("KTV", "External VT ratio (KTV) :"), "*KTV", 0xFFFFFFFF,
                           static_cast<uint32_t>(std::lround(value / step)), false);
  }
}
