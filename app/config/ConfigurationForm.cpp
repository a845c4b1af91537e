// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/config/ConfigurationForm.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "app/config/AcceptanceDialog.h"
#include "app/config/ConfigurationLegacyForm.h"
#include "app/config/ConfigurationModernForm.h"
#include "app/shell/AppEvents.h"
#include "app/shell/BusTask.h"
#include "app/shell/DeviceList.h"
#include "app/shell/Globals.h"
#include "app/shell/MessageDialog.h"
#include "app/shell/PageHost.h"
#include "app/shell/TextFormat.h"
#include "core/base/DeviceConstants.h"
#include "core/base/FmtException.h"
#include "core/devices/Device.h"
#include "core/devices/Models.h"
#include "ui_ConfigurationForm.h"

namespace {

// Poll mode set only while ReadDevicesConfiguration runs, and set back to 0 after it.
constexpr int32_t kConfigurationPollMode = 0x100;
}  // namespace

TConfigurationForm::TConfigurationForm(TPageHost& host, QWidget* parent)
    : TPage(host, parent), ui(std::make_unique<Ui::ConfigurationForm>()) {
  ui->setupUi(this);
  // Panels are never parented here. TLentPanel puts the shown panel's layout into RightLayout.
  Panel = TLentPanel(ui->RightLayout);
  setAttribute(Qt::WA_StyledBackground);
  BindHeader(ui->HomeButton, ui->AppUpdateButton);
  // Leaving goes through the question about unsaved edits in CanLeave.
  disconnect(ui->HomeButton, nullptr, this, nullptr);
  // Both buttons go through LeaveTo, so the unsaved-edits question in CanLeave is asked on either
  // way out.
  connect(ui->HomeButton, &QPushButton::clicked, this, [this] { LeaveTo(true); });
  connect(ui->BackButton, &QPushButton::clicked, this, [this] { LeaveTo(false); });
  connect(ui->ListBox, &QListWidget::currentRowChanged, this, &TConfigurationForm::ListBoxChange);
  connect(ui->SettingsButton, &QPushButton::clicked, this, [this] { TabButtonsClick(false); });
  connect(ui->AdvancedButton, &QPushButton::clicked, this, [this] { TabButtonsClick(true); });
  connect(ui->SaveButton, &QPushButton::clicked, this, &TConfigurationForm::SaveButtonClick);
  connect(ui->ReportButton, &QPushButton::clicked, this, &TConfigurationForm::ReportButtonClick);
  connect(ui->VerifyButton, &QPushButton::clicked, this, &TConfigurationForm::VerifyButtonClick);
  connect(ui->OpenReportButton, &QPushButton::clicked, this, [this] { OpenReport(false); });
  connect(ui->OpenReportFolderButton, &QPushButton::clicked, this, [this] { OpenReport(true); });
  // A larger window gives the device list and the panel's area their room.
  Anchor(ui->ListBox, akBottom);
  Anchor(ui->RightTitleLabel, akRight);
  Anchor(ui->RightLayout, akRight | akBottom);
  Anchor(ui->HintLabel, akRight | akMoveY);
  for (QWidget* w : {ui->ReportButton, ui->OpenReportButton, ui->OpenReportFolderButton}) Anchor(w, akMoveY);
  Anchor(ui->SaveButton, akMoveX | akMoveY);
  // Named as the page's other controls, so that they can be found by name.
  for (auto [timer, name] : {std::pair{&HintTimer, "HintTimer"}, std::pair{&UpdateTimer, "UpdateTimer"}}) {
    timer->setObjectName(name);
    // Parented to the page, so findChild reaches them by the names given above.
    timer->setParent(this);
  }
  HintTimer.setInterval(5000);
  HintTimer.setSingleShot(true);
  // A hint shown with autoHide disappears 5 seconds after it was set.
  connect(&HintTimer, &QTimer::timeout, this, [this] { ShowHint("", false); });
  connect(&UpdateTimer, &QTimer::timeout, this, &TConfigurationForm::UpdateTimerTimer);
  ApplyTexts();
}

TConfigurationPanel* TConfigurationForm::PanelOf(const QString& kind) {
  // A panel is made once per kind and found again by its object name. Example: "Legacy" looks for
  // "ConfigurationLegacyForm", the name the legacy panel's constructor gives itself.
  if (auto* made = findChild<TConfigurationPanel*>("Configuration" + kind + "Form", Qt::FindDirectChildrenOnly))
    return made;
  TConfigurationPanel* panel = nullptr;
  if (kind == "Legacy")
    panel = new TConfigurationLegacyForm(this);
  else if (kind == "Modern")
    panel = new TConfigurationModernForm(this);
  else
    return nullptr;
  // A panel lives as long as the page; only its MainLayout is lent to RightLayout. It applied the present language
  // when it was made, and the language changes reach it from now on.
  panel->hide();
  RegisterForm(panel);
  // An enabled Save button is the page's only record of unsaved edits. CanLeave and ListBoxChange
  // read it.
  connect(panel, &TConfigurationPanel::Edited, this, [this] { ui->SaveButton->setEnabled(true); });
  return panel;
}

TConfigurationForm::~TConfigurationForm() {
  // Only panels made by PanelOf are direct children of this type, so each registered panel is
  // unregistered here.
  for (auto* panel : findChildren<TConfigurationPanel*>(Qt::FindDirectChildrenOnly)) UnregisterForm(panel);
}

void TConfigurationForm::ApplyTexts() {
  ui->BackButton->setText(Text("Common", "BackButton", "back"));
  ui->HomeButton->setText(Text("Common", "HomeButton", "home"));
  ui->AppUpdateButton->setToolTip(Text("Common", "AppUpdateButtonHint", "A software update is available"));
  ui->HeaderTitleLabel->setText(Text("Configuration", "HeaderTitle", "Configuration"));
  ui->LeftTitleLabel->setText(Text("Configuration", "LeftTitle", "Devices"));
  ui->RightTitleLabel->setText(Text("Configuration", "RightTitle", "Device settings"));
  ui->SettingsButton->setText(Text("Configuration", "SettingsButton", "Settings"));
  ui->SettingsButton->setToolTip(Text("Configuration", "SettingsButtonHint", "Basic settings"));
  ui->AdvancedButton->setText(Text("Configuration", "AdvancedButton", "Advanced"));
  ui->AdvancedButton->setToolTip(Text("Configuration", "AdvancedButtonHint", "Advanced settings"));
  ui->ReportButton->setText(Text("Configuration", "ReportButton", "Report"));
  ui->SaveButton->setText(Text("Configuration", "SaveButton", "Save"));
  ui->VerifyButton->setText(Text("Configuration", "VerifyButton", "Verify site"));
  ui->VerifyButton->setToolTip(
      Text("Configuration", "VerifyButtonHint", "Checks every device of the project on its line and its live values"));
  ui->OpenReportButton->setText(Text("Configuration", "OpenReportButton", "Open report"));
  ui->OpenReportFolderButton->setText(Text("Configuration", "OpenReportFolderButton", "Open folder"));
}

bool TConfigurationForm::ReadDevicesConfiguration(QWidget* owner) {
  Devices.SetPollMode(nullptr, kConfigurationPollMode);
  // The first pass reads every device; stopping and starting the polling thread wait on the bus as well.
  const bool read =
      RunBusTask(owner,
                 [](const std::atomic<bool>& stop) {
                   // Restarting the loop makes its first pass begin fresh, so FirstPass reflects a
                   // complete read of every device.
                   if (Devices.LoopRunning()) Devices.StopVariablesLoop();
                   Devices.StartVariablesLoop(false, true);
                   while (Devices.FirstPass && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                   const bool done = !Devices.FirstPass;
                   // After a cancel the loop is stopped. After a complete pass it keeps running
                   // until hideEvent stops it.
                   if (!done) Devices.StopVariablesLoop();
                   return done;
                 },
                 Text("Configuration", "ReadingConfiguration", "Reading the configuration of the devices..."),
                 {bmProgressStop, "ReadConfigurationProgress", Text("Common", "ButtonCancel", "Cancel")});
  Devices.SetPollMode(nullptr, 0);
  return read;
}

void TConfigurationForm::Enter() {
  // A 1 ms interval gives the first status refresh right after entering. UpdateTimerTimer then
  // slows it to one second.
  UpdateTimer.setInterval(1);
  ui->OpenReportButton->hide();
  ui->OpenReportFolderButton->hide();
  ui->HintLabel->setToolTip(QString());
  TabButtonsClick(false);
  ShowHint("", false);
  // Forgetting the device shown on the previous visit keeps ListBoxChange from asking about edits
  // that no longer exist.
  ShownDevice = nullptr;
  {
    // The shared lock keeps the device list stable while the items are built. Blocking signals
    // keeps clear from calling ListBoxChange halfway.
    std::shared_lock lock(Devices.Lock);
    ui->ListBox->blockSignals(true);
    ui->ListBox->clear();
    ui->ListBox->blockSignals(false);
    for (int i = 0; i < Devices.Count(); ++i) AddOrRefreshDeviceItem(ui->ListBox, Devices.Item(i), nullptr);
  }
  ui->VerifyButton->setEnabled(ui->ListBox->count() > 0);  // a project without devices has nothing to check
  // After the clear no row is current, so selecting row 0 emits currentRowChanged, which runs
  // ListBoxChange. An empty list calls ListBoxChange directly to release the panel.
  if (ui->ListBox->count() > 0)
    ui->ListBox->setCurrentRow(0);
  else
    ListBoxChange();
  UpdateTimer.start();
}

void TConfigurationForm::hideEvent(QHideEvent* e) {
  UpdateTimer.stop();
  // Stops the polling loop that ReadDevicesConfiguration left running.
  Devices.StopVariablesLoop();
  TPage::hideEvent(e);
}

void TConfigurationForm::UpdateTimerTimer() {
  for (int i = 0; i < ui->ListBox->count(); ++i) RefreshDeviceStatusIcon(ui->ListBox, ui->ListBox->item(i));
  UpdateTimer.setInterval(1000);
}

TDevice* TConfigurationForm::SelectedDevice() const { return ItemDevice(ui->ListBox->currentItem()); }

void TConfigurationForm::ListBoxChange() {
  TDevice* selected = SelectedDevice();
  // The question is asked only when moving away from a shown device while Save is enabled.
  if (selected != ShownDevice && ShownDevice && ui->SaveButton->isEnabled() &&
      !AskDiscardChanges(Text("Configuration", "ConfirmChangeDevice",
                              "You have unsaved changes.\n\nAre you sure you want to select another device?"))) {
    // Back to the device whose edits are kept, without showing it again.
    const QSignalBlocker block(ui->ListBox);
    for (int i = 0; i < ui->ListBox->count(); ++i)
      if (ItemDevice(ui->ListBox->item(i)) == ShownDevice) ui->ListBox->setCurrentRow(i);
    return;
  }
  ShownDevice = selected;
  if (TDevice* device = selected) {
    // A model without a spec gives an empty kind, for which PanelOf returns null.
    Panel.Show(PanelOf(device->Model->Spec ? device->Model->Spec->PanelKind : ""));
    if (QWidget* form = Panel.Form()) {
      // The first message hands the panel the device pointer, the second the tab to show.
      SendToForm(form, WM_DEVICE_PANEL, 0, reinterpret_cast<qintptr>(device));
      SendToForm(form, WM_DEVICE_PANEL, 1, CurrentTab);
    }
  } else {
    Panel.Release();
  }
  // Disabled after the panel was loaded, so the edits that loading raised do not count as unsaved.
  ui->SaveButton->setEnabled(false);
}

void TConfigurationForm::TabButtonsClick(bool advanced) {
  CurrentTab = advanced ? 1 : 0;
  ui->SettingsButton->setChecked(CurrentTab == 0);
  ui->AdvancedButton->setChecked(CurrentTab == 1);
  // The chosen tab also reaches a panel shown later, through the message ListBoxChange sends.
  if (Panel.Form()) SendToForm(Panel.Form(), WM_DEVICE_PANEL, 1, CurrentTab);
}

void TConfigurationForm::SaveButtonClick() {
  TDevice* device = SelectedDevice();
  auto* panel = qobject_cast<TConfigurationPanel*>(Panel.Form());
  if (!device || !panel) return;
  // Drops whatever an earlier failed save left.
  ChangesToSave.clear();
  QApplication::setOverrideCursor(Qt::BusyCursor);
  try {
    // Each change the panel gives becomes a pending value on the device. Float values skip the
    // mask.
    for (const TPanelChange& c : panel->SaveDevice().Items)
      if (c.FloatValue)
        RegisterFloatChange(c.Label, c.Name, *c.FloatValue, c.OnlyIfChanged);
      else
        RegisterChange(c.Label, c.Name, c.Mask, c.Value, c.OnlyIfChanged);
    WriteChanges();
    QApplication::restoreOverrideCursor();
  } catch (const std::exception& error) {
    QApplication::restoreOverrideCursor();
    Host.ShowError(TConfigurationPanel::Caption("ErrorSaving", "An error occured saving device configuration.\n%s"),
                   {QString::fromUtf8(error.what())});
    return;
  }
  QListWidgetItem* item = ui->ListBox->currentItem();
  AddOrRefreshDeviceItem(ui->ListBox, device, item);
  ui->ListBox->setCurrentItem(item);
  // ShownDevice equals the selection, so no question is asked. The panel is reloaded with the
  // values just written.
  ListBoxChange();  // reloads the panel from the device
  ui->SaveButton->setEnabled(false);
  ShowHint(Text("Configuration", "Saved", "Device saved"), true);
  Devices.Modified = true;
}

void TConfigurationForm::ShowHint(const QString& text, bool autoHide) {
  ui->HintLabel->setText(text);
  // Stopping the timer keeps an earlier auto-hide from clearing a hint meant to stay.
  if (!text.isEmpty() && autoHide)
    HintTimer.start();
  else
    HintTimer.stop();
}

bool TConfigurationForm::CanLeave() {
  return !ui->SaveButton->isEnabled() ||
         AskDiscardChanges(Text("Configuration", "ConfirmLeavePage",
                                "You have unsaved changes.\n\nAre you sure you want to leave this page?"));
}

bool TConfigurationForm::AskDiscardChanges(const QString& question) {
  // No is the default: Enter keeps the edits.
  return Host.AskConfirmation(mbYes | mbNo, question, {}, mbNo) == ModalResult::Yes;
}

void TConfigurationForm::LeaveTo(bool home) {
  // ShowPage asks CanLeave; Back returns to the menu as it was left.
  if (home)
    Host.ShowHome();
  else
    Host.ShowPage(pkMenu);
}

void TConfigurationForm::RegisterChange(const QString& label, const std::string& name, uint32_t mask, uint32_t value,
                                        bool onlyIfChanged) {
  TDevice* device = SelectedDevice();
  TVariable* variable = device ? device->FindVariable(name) : nullptr;
  // Returns silently when there is no device or variable of that name, or when the variable's
  // register type is rtVirtual or above.
  if (!variable || variable->Spec->RegType >= rtVirtual) return;
  // Compared under the mask. Example: mask 0xFF with value 0x1234 compares only 0x34 with the
  // variable's masked raw value.
  if (onlyIfChanged && variable->GetRaw(mask) == (value & mask)) return;
  variable->SetPending(static_cast<int32_t>(value), static_cast<int32_t>(mask));
  AddVariableToSave(ChangesToSave, variable, label.toStdString());
}

void TConfigurationForm::RegisterFloatChange(const QString& label, const std::string& name, double value,
                                             bool onlyIfChanged) {
  TDevice* device = SelectedDevice();
  TVariable* variable = device ? device->FindVariable(name) : nullptr;
  if (!variable) return;
  // An exact comparison: a value that differs only by rounding is still written.
  if (onlyIfChanged && variable->GetValue() == value) return;
  variable->SetPending(value);
  AddVariableToSave(ChangesToSave, variable, label.toStdString());
}

bool TConfigurationForm::RunWrite(const std::function<bool()>& write) {
  // A quiet bus task with no text. The write runs off the user-interface thread.
  return RunBusTask(this, write, QString(), {bmQuiet});
}

void TConfigurationForm::WriteChanges() {
  if (ChangesToSave.empty()) return;
  // The list is taken out of the member. Clearing the moved-from vector leaves it empty for the
  // next save.
  std::vector<TVariableToSave> changes = std::move(ChangesToSave);
  ChangesToSave.clear();
  // The device needs seconds to store its memory: shown as progress, the window stays painted.
  std::unique_ptr<QProgressDialog> progress;
  // WriteConfiguration decides when to call this. The unique_ptr closes the progress window when
  // this function returns or throws.
  const auto showProgress = [&] {
    progress = std::make_unique<QProgressDialog>(
        Text("Configuration", "SavingEeprom", "Saving the parameters in the device..."), QString(), 0, 0, this);
    progress->setObjectName("SaveEepromProgress");
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(0);
    progress->show();
  };
  const auto step = [this](const std::function<bool()>& write) { return RunWrite(write); };
  // Dereferences the selection, so it must exist. SaveButtonClick checks this before calling.
  const TCommitResult commit = WriteConfiguration(*SelectedDevice(), changes, step, showProgress);
  // The first failed variable throws. The commit result is checked only when every variable was
  // written.
  for (const TVariableToSave& change : changes)
    if (change.State == TVariableToSave::vsFailed)
      throw FmtException(
          FormatText(Text("Configuration", "WriteErrorParameter", "Parameter '%s' cannot be written to the device."),
                     {CleanLabel(QString::fromStdString(change.Label))})
              .toStdString());
  if (commit == crFailed)
    throw FmtException(
        Text("Configuration", "WriteErrorSaveEeprom", "Parameters cannot be permanently saved in the device.")
            .toStdString());
}

void TConfigurationForm::ReportButtonClick() {
  // Nothing changes on the page when no report was made.
  if (!Host.MakeReport(this)) return;
  // Which file was made, and the way to it: the report and its folder open with the desktop's programs.
  const QFileInfo report(Q(Data.ReportFileName));
  ShowHint(Text("Configuration", "ReportCreated", "Report successfully generated") + ": " + report.fileName(), true);
  ui->HintLabel->setToolTip(report.absoluteFilePath());
  ui->OpenReportButton->show();
  ui->OpenReportFolderButton->show();
}

void TConfigurationForm::VerifyButtonClick() {
  // Never reached from the button, which Enter disables for an empty project.
  if (Devices.Count() == 0) return;
  // The run reads the devices on its own: the page's polling loop waits meanwhile, off the line.
  const bool polling = Devices.LoopRunning();
  // The polling loop is stopped so that only the run reads the devices.
  if (polling) Devices.StopVariablesLoop();
  {
    // The scope destroys the dialog, whose destructor joins its worker, before the loop is
    // restarted.
    TAcceptanceDialog dialog(Host, SiteProjectOf(Devices), TAcceptanceNominal{}, this);
    dialog.exec();
  }
  if (polling) Devices.StartVariablesLoop(false, true);
}

void TConfigurationForm::OpenReport(bool folder) {
  const QFileInfo report(Q(Data.ReportFileName));
  // Opens the report's folder or the report itself. The button shows only after a report was made.
  OpenUrl(QUrl::fromLocalFile(folder ? report.absolutePath() : report.absoluteFilePath()));
}
