// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/config/ConfigurationModernForm.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>

#include "app/shell/TextFormat.h"
#include "core/devices/ConfigurationRules.h"
#include "core/devices/Models.h"
#include "core/devices/ModernDevice.h"
#include "core/devices/ParameterChoices.h"

namespace {

// Builds a named double spin box. With 2 decimals the step is 0.01; with 0 decimals it is 1, so
// whole-number boxes step by units.
QDoubleSpinBox* Spin(const char* name, double min, double max, int decimals) {
  auto* s = new QDoubleSpinBox;
  s->setObjectName(name);
  s->setRange(min, max);
  s->setDecimals(decimals);
  s->setSingleStep(decimals ? 0.01 : 1);
  return s;
}

}  // namespace

// Builds every row once. Bind later only fills, selects, shows and hides these widgets, so each
// pointer stays valid for the panel's life.
TConfigurationModernForm::TConfigurationModernForm(QWidget* parent)
    : TConfigurationPanel("ConfigurationModernForm", parent) {
  ConnectionLabel =
      AddField(SettingsDefaultLayout, "ConnectionLabel", ConnectionComboBox = Combo("ConnectionComboBox"));
  ExternalInputLayout = AddRow(SettingsColumn, "ExternalInputLayout");
  ExternalInputLabel =
      AddField(ExternalInputLayout, "ExternalInputLabel", ExternalInputComboBox = Combo("ExternalInputComboBox"));
  // The pulse fields get their own widget, added as a row under the external input row. One
  // setVisible call on PulseLayout then toggles unit and weight together.
  PulseLayout = new QWidget;
  PulseLayout->setObjectName("PulseLayout");
  auto* pulseForm = new QFormLayout(PulseLayout);
  pulseForm->setContentsMargins(0, 0, 0, 0);
  // The cast relies on AddRow having given ExternalInputLayout a QFormLayout.
  static_cast<QFormLayout*>(ExternalInputLayout->layout())->addRow(PulseLayout);
  PulseUnitLabel = AddField(PulseLayout, "PulseUnitLabel", PulseUnitComboBox = Combo("PulseUnitComboBox"));
  // Unit captions are used as given, not passed through Caption. Each item's data is its code.
  for (const TParameterChoice& u : kPulseUnits)
    PulseUnitComboBox->addItem(QString::fromUtf8(u.Caption), static_cast<int>(u.Code));
  PulseWeightLabel =
      AddField(PulseLayout, "PulseWeightLabel", PulseWeightSpinBox = Spin("PulseWeightSpinBox", 1, 100, 2));
  PulseOutputLayout = AddRow(SettingsColumn, "PulseOutputLayout");
  PulseOutputMeasureComboBox = Combo("PulseOutputMeasureComboBox");
  // Measure items start with empty text. ApplyTexts fills them by index, so this order must match
  // kModernPulseOutputMeasures.
  for (const TParameterChoice& m : kModernPulseOutputMeasures)
    PulseOutputMeasureComboBox->addItem("", static_cast<int>(m.Code));
  PulseOutputMeasureLabel = AddField(PulseOutputLayout, "PulseOutputMeasureLabel", PulseOutputMeasureComboBox);
  // The weight combo stays empty here. PulseOutputMeasureComboBoxChange fills it, because its
  // texts depend on the chosen measure.
  PulseOutputWeightLabel = AddField(PulseOutputLayout, "PulseOutputWeightLabel",
                                    PulseOutputWeightComboBox = Combo("PulseOutputWeightComboBox"));
  PulseOutputDurationLabel = AddField(PulseOutputLayout, "PulseOutputDurationLabel",
                                      PulseOutputDurationComboBox = Combo("PulseOutputDurationComboBox"));
  // Each duration shows its value and stores its code as item data.
  for (const TNumberChoice& d : kModernPulseOutputDurations)
    PulseOutputDurationComboBox->addItem(QString::number(d.Value), static_cast<int>(d.Code));
  MaxCurrentLayout = AddRow(SettingsColumn, "MaxCurrentLayout");
  MaxCurrentLabel = AddField(MaxCurrentLayout, "MaxCurrentLabel", MaxCurrentComboBox = Combo("MaxCurrentComboBox"));
  for (const TNumberChoice& a : kMaxCurrents)
    MaxCurrentComboBox->addItem(QString::number(a.Value), static_cast<int>(a.Code));

  QWidget* advanced = AddRow(AdvancedColumn, "AdvancedDefaultLayout");
  PowerIntTimeLabel = AddField(advanced, "PowerIntTimeLabel", PowerIntTimeComboBox = Combo("PowerIntTimeComboBox"));
  RunHoursThresholdLabel = AddField(advanced, "RunHoursThresholdLabel",
                                    RunHoursThresholdSpinBox = Spin("RunHoursThresholdSpinBox", 0, 50, 2));
  KtaLayout = AddRow(AdvancedColumn, "KtaLayout");
  // KTA is a whole number from 1 to 9999, so it uses a plain QSpinBox rather than Spin.
  KtaSpinBox = new QSpinBox;
  KtaSpinBox->setObjectName("KtaSpinBox");
  KtaSpinBox->setRange(1, 9999);
  KtaLabel = AddField(KtaLayout, "KtaLabel", KtaSpinBox);
  KtvLayout = AddRow(AdvancedColumn, "KtvLayout");
  KtvLabel = AddField(KtvLayout, "KtvLabel", KtvSpinBox = Spin("KtvSpinBox", 1, 300, 2));

  connect(ExternalInputComboBox, &QComboBox::currentIndexChanged, this,
          &TConfigurationModernForm::ExternalInputComboBoxChange);
  connect(PulseUnitComboBox, &QComboBox::currentIndexChanged, this, &TConfigurationModernForm::PulseUnitComboBoxChange);
  connect(PulseOutputMeasureComboBox, &QComboBox::currentIndexChanged, this,
          &TConfigurationModernForm::PulseOutputMeasureComboBoxChange);
  TrackEdits();
  // Stays hidden until ExternalInputComboBoxChange sees the pulse code selected.
  PulseLayout->hide();
  Tabs->setCurrentIndex(0);
  // Sets all captions now that every label exists.
  ApplyTexts();
}

// Re-reads every caption. Because it can run again for a new language, the lists are relabelled in
// place rather than rebuilt.
void TConfigurationModernForm::ApplyTexts() {
  NameLabel->setText(Caption("Name", "Name :"));
  ConnectionLabel->setText(Caption("Connection", "Connection :"));
  ExternalInputLabel->setText(Caption("ExternalInput", "External input :"));
  PulseUnitLabel->setText(Caption("PulseUnit", "Pulse unit :"));
  // Rebuilds the pulse weight label, because its text embeds the current unit.
  PulseUnitComboBoxChange();
  PulseOutputMeasureLabel->setText(Caption("PulseOutputMeasure", "Pulse output measure :"));
  // Item i was added from entry i of kModernPulseOutputMeasures, so the index alone finds its
  // caption.
  for (int i = 0; i < PulseOutputMeasureComboBox->count(); ++i)
    PulseOutputMeasureComboBox->setItemText(
        i, Caption(kModernPulseOutputMeasures[i].Key, kModernPulseOutputMeasures[i].Caption));
  PulseOutputWeightLabel->setText(Caption("PulseOutputWeight", "Pulse weight :"));
  PulseOutputDurationLabel->setText(Caption("PulseOutputDuration", "Pulse duration [ms] :"));
  MaxCurrentLabel->setText(Caption("Maximum current", "Maximum current [A] :"));
  PowerIntTimeLabel->setText(Caption("PowerIntTime", "Power integration time [min] :"));
  // ThresholdUnit holds the unit read by the last Bind, or "%" before any Bind.
  RunHoursThresholdLabel->setText(
      FormatText(Caption("RunHoursThreshold", "Threshold for hour counting start [%s] :"), {ThresholdUnit}));
  KtaLabel->setText(Caption("KTA", "External CT ratio (KTA) :"));
  KtvLabel->setText(Caption("KTV", "External VT ratio (KTV) :"));
  // The lists filled for the model shown take the new language in place, keeping what the user chose.
  for (int i = 0; i < ConnectionComboBox->count(); ++i)
    for (const TConnectionChoice& r : kConnectionChoices)
      if (ConnectionComboBox->itemData(i).toInt() == ModernConnectionCode(r.Wiring))
        ConnectionComboBox->setItemText(i, Caption(r.Key, r.Caption));
  // External inputs are matched the same way, by the code stored as item data.
  for (int i = 0; i < ExternalInputComboBox->count(); ++i)
    for (const TParameterChoice& r : kExternalInputs)
      if (ExternalInputComboBox->itemData(i).toInt() == r.Code)
        ExternalInputComboBox->setItemText(i, Caption(r.Key, r.Caption));
}

void TConfigurationModernForm::Bind(TDevice* device) {
  auto* modern = dynamic_cast<TModernDevice*>(device);
  const TModelSpec* spec = device->Model->Spec;
  // Other device types, or a model without a spec, leave the panel as it is.
  if (!modern || !spec) return;
  // The list is rebuilt only when the model's mask differs from the last one. Each choice whose
  // Bit is set is added, with the modern connection code of its wiring as data.
  if (CachedConnections != spec->Connections) {
    CachedConnections = spec->Connections;
    // Keeps the clearing and refilling from firing index-change notifications.
    const QSignalBlocker block(ConnectionComboBox);
    ConnectionComboBox->clear();
    for (const TConnectionChoice& r : kConnectionChoices)
      if (spec->Connections & r.Bit)
        ConnectionComboBox->addItem(Caption(r.Key, r.Caption), static_cast<int>(ModernConnectionCode(r.Wiring)));
  }
  if (CachedExternalInputs != spec->ExternalInputs) {
    CachedExternalInputs = spec->ExternalInputs;
    ExternalInputComboBox->clear();
    // Bit i of the mask selects entry i, so a mask of 0b101 lists entries 0 and 2.
    for (size_t i = 0; i < std::size(kExternalInputs); ++i)
      if (spec->ExternalInputs & (1 << i))
        ExternalInputComboBox->addItem(Caption(kExternalInputs[i].Key, kExternalInputs[i].Caption),
                                       static_cast<int>(kExternalInputs[i].Code));
  }
  // Filling stops at the first negative time: {5, 10, -1, 30} gives only 5 and 10.
  const std::vector<int> times = device->GetPowerIntTimes();
  if (times != CachedPowerIntTimes) {
    CachedPowerIntTimes = times;
    PowerIntTimeComboBox->clear();
    for (size_t i = 0; i < times.size() && times[i] >= 0; ++i)
      PowerIntTimeComboBox->addItem(QString::number(times[i]), times[i]);
  }
  ThresholdUnit = QString::fromStdString(modern->GetRunHoursThresholdUnit());
  RunHoursThresholdLabel->setText(
      FormatText(Caption("RunHoursThreshold", "Threshold for hour counting start [%s] :"), {ThresholdUnit}));
  // The device's maximum is set before the value below, since a spin box clamps values to its
  // range, and the constructor's maximum is 50.
  RunHoursThresholdSpinBox->setMaximum(modern->GetRunHoursThresholdMax());
  // Optional rows are hidden first and shown again only when the device has their variable, so
  // nothing lingers from a previously bound device.
  for (QWidget* row : {ExternalInputLayout, PulseOutputLayout, MaxCurrentLayout}) row->hide();
  NameTextBox->setText(QString::fromStdString(device->Name));
  const std::vector<TConfigurationParameter> parameters = ConfigurationParameters(*device);
  // A row counts as settable when its variable name is found in this device's configuration
  // parameters.
  const auto settable = [&](const char* name) { return FindParameter(parameters, name) != nullptr; };
  // Only the 0xFF00 byte carries the connection, so a raw 0x1234 selects code 0x1200.
  SelectCode(ConnectionComboBox, static_cast<int>(Raw(device, "Connection") & 0xFF00));
  if (settable("Ext input Cfg")) {
    ExternalInputLayout->show();
    SelectCode(ExternalInputComboBox, static_cast<int>(Raw(device, "Ext input Cfg") & kExternalInputPulse));
    const int64_t unit = Raw(device, "Pulse unit");
    // An unknown unit code leaves no selection (-1), and Save then skips the unit.
    PulseUnitComboBox->setCurrentIndex(
        FindChoice(kPulseUnits, unit) ? PulseUnitComboBox->findData(static_cast<int>(unit)) : -1);
    PulseWeightSpinBox->setValue(Scaled(device, "Pulse weight"));
  }
  if (settable("PulseOut measure")) {
    PulseOutputLayout->show();
    SelectCode(PulseOutputMeasureComboBox, static_cast<int>(Raw(device, "PulseOut measure")));
    // Refills the weight texts for the measure just selected, before the weight code is selected.
    PulseOutputMeasureComboBoxChange();
    SelectCode(PulseOutputWeightComboBox, static_cast<int>(Raw(device, "PulseOut weight")));
    SelectCode(PulseOutputDurationComboBox, static_cast<int>(Raw(device, "PulseOut duration")));
  }
  // With four transformers, KTA is picked from a list of maximum currents; with one or two, it is
  // typed into the KTA box below. Both rows write *KTA in Save, and their conditions never show
  // both at once.
  if (spec->Transformers == 4 && settable("*KTA")) {
    MaxCurrentLayout->show();
    SelectCode(MaxCurrentComboBox, static_cast<int>(Raw(device, "KTA")));
  }
  // The integration time is the upper 16 bits, so raw 0x000F0003 selects 15.
  SelectCode(PowerIntTimeComboBox, static_cast<int>(Raw(device, "MD calc settings") >> 16));
  RunHoursThresholdSpinBox->setValue(Scaled(device, "Run hours Thrsh"));
  KtaLayout->setVisible((spec->Transformers == 1 || spec->Transformers == 2) && settable("*KTA"));
  // The scaled KTA is rounded to the nearest integer: 2.5 becomes 3 and 2.4 becomes 2.
  KtaSpinBox->setValue(static_cast<int>(std::lround(Scaled(device, "KTA"))));
  KtvLayout->setVisible(settable("*KTV"));
  KtvSpinBox->setValue(Scaled(device, "KTV"));
}

void TConfigurationModernForm::ExternalInputComboBoxChange() {
  // The index is checked first so that Code is never read from an empty combo.
  PulseLayout->setVisible(ExternalInputComboBox->currentIndex() >= 0 &&
                          Code(ExternalInputComboBox) == kExternalInputPulse);
  Changed();
}

void TConfigurationModernForm::PulseUnitComboBoxChange() {
  QString caption = FormatText(Caption("PulseWeight", "Pulse weight [%s] :"), {PulseUnitComboBox->currentText()});
  // With an empty unit the fallback reads "Pulse weight [] :". Removing "[]" and the doubled space
  // gives "Pulse weight :".
  PulseWeightLabel->setText(caption.remove("[]").replace("  ", " "));
  Changed();
}

void TConfigurationModernForm::PulseOutputMeasureComboBoxChange() {
  // Every measure has a weight list of the same length, so the kept index still points at the same
  // code. On the first fill it is -1, and nothing is selected.
  const int kept = PulseOutputWeightComboBox->currentIndex();
  PulseOutputWeightComboBox->clear();
  for (const TNumberChoice& w : kModernPulseOutputWeights)
    PulseOutputWeightComboBox->addItem(PulseWeightText(w.Value, PulseOutputMeasureComboBox->currentIndex()),
                                       static_cast<int>(w.Code));
  PulseOutputWeightComboBox->setCurrentIndex(kept);
  Changed();
}

// Registers each shown and selected editor against its device variable, with a mask of the bits it
// writes. Rows hidden by Bind and combos with no selection are left out.
void TConfigurationModernForm::Save(TPanelChanges& changes) {
  // A full mask replaces the whole variable.
  const uint32_t all = 0xFFFFFFFF;
  if (ConnectionComboBox->currentIndex() >= 0)
    changes.RegisterChange(Caption("Connection", "Connection :"), "Connection", 0xFF00, Code(ConnectionComboBox),
                           false);
  // isHidden reflects the explicit show or hide from Bind, whether or not the panel is on screen;
  // isVisible would also depend on the parent widgets.
  if (!ExternalInputLayout->isHidden() && ExternalInputComboBox->currentIndex() >= 0) {
    changes.RegisterChange(Caption("ExternalInput", "External input :"), "Ext input Cfg", all,
                           Code(ExternalInputComboBox), false);
    // Pulse unit and pulse weight apply only to the pulse input.
    if (Code(ExternalInputComboBox) == kExternalInputPulse) {
      if (PulseUnitComboBox->currentIndex() >= 0)
        changes.RegisterChange(Caption("PulseUnit", "Pulse unit :"), "Pulse unit", all, Code(PulseUnitComboBox), false);
      // The weight's caption is the label text, so it carries the unit.
      changes.RegisterFloatChange(PulseWeightLabel->text(), "Pulse weight", PulseWeightSpinBox->value(), false);
    }
  }
  if (!PulseOutputLayout->isHidden()) {
    // Pairs each pulse output combo with its caption key, fallback text and device variable.
    const struct {
      QComboBox* Box;
      const char *Key, *Caption, *Variable;
    } rows[] = {{PulseOutputMeasureComboBox, "PulseOutputMeasure", "Pulse output measure :", "PulseOut measure"},
                {PulseOutputWeightComboBox, "PulseOutputWeight", "Pulse weight :", "PulseOut weight"},
                {PulseOutputDurationComboBox, "PulseOutputDuration", "Pulse duration [ms] :", "PulseOut duration"}};
    for (const auto& r : rows)
      if (r.Box->currentIndex() >= 0)
        changes.RegisterChange(Caption(r.Key, r.Caption), r.Variable, all, Code(r.Box), false);
  }
  if (!MaxCurrentLayout->isHidden() && MaxCurrentComboBox->currentIndex() >= 0)
    changes.RegisterChange(Caption("Maximum current", "Maximum current [A] :"), "*KTA", all, Code(MaxCurrentComboBox),
                           false);
  // The code goes back into the upper half: 15 becomes 0x000F0000. The mask 0xFFFF0000 leaves the
  // lower half as it was.
  if (PowerIntTimeComboBox->currentIndex() >= 0)
    changes.RegisterChange(Caption("PowerIntTime", "Power integration time [min] :"), "MD calc settings", 0xFFFF0000,
                           static_cast<uint32_t>(Code(PowerIntTimeComboBox)) << 16, false);
  // The threshold is registered for every model.
  changes.RegisterFloatChange(RunHoursThresholdLabel->text(), "Run hours Thrsh", RunHoursThresholdSpinBox->value(),
                              false);
  // Bind never shows this row together with the maximum-current row, so *KTA is registered at most
  // once.
  if (!KtaLayout->isHidden())
    changes.RegisterChange(Caption("KTA", "External CT ratio (KTA) :"), "*KTA", all, KtaSpinBox->value(), false);
  if (!KtvLayout->isHidden())
    changes.RegisterFloatChange(Caption("KTV", "External VT ratio (KTV) :"), "*KTV", KtvSpinBox->value(), false);
}
