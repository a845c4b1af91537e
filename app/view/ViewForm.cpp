// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/view/ViewForm.h"

#include <QDateTime>
#include <QDir>
#include <QListWidget>
#include <mutex>
#include <shared_mutex>

#include "app/shell/AppEvents.h"
#include "app/shell/DeviceList.h"
#include "app/shell/Globals.h"
#include "app/shell/MenuForm.h"
#include "app/shell/PageHost.h"
#include "app/shell/TextFormat.h"
#include "app/view/ViewLegacyForm.h"
#include "app/view/ViewTarnForm.h"
#include "app/view/ViewVelaNxForm.h"
#include "core/devices/Device.h"
#include "core/devices/Models.h"
#include "core/devices/Readings.h"
#include "ui_ViewForm.h"

namespace {

constexpr int32_t kPollEverything = 0xFFFF;
constexpr int kRecordCheckMs = 5;  // how often a recording looks for a complete reading of the device

}  // namespace

TViewForm::TViewForm(TPageHost& host, QWidget* parent) : TPage(host, parent), ui(std::make_unique<Ui::ViewForm>()) {
  ui->setupUi(this);
  Panel = TLentPanel(ui->RightLayout);
  setAttribute(Qt::WA_StyledBackground);
  BindHeader(ui->HomeButton, ui->AppUpdateButton);
  // A larger window gives the list and the measurement panel's area their room.
  Anchor(ui->ListBox, akBottom);
  for (QWidget* w : {static_cast<QWidget*>(ui->RecordButton), static_cast<QWidget*>(ui->RecordFileLabel)})
    Anchor(w, akMoveY);
  Anchor(ui->RightLayout, akRight | akBottom);
  connect(ui->BackButton, &QPushButton::clicked, this, [this] { Host.ShowPage(pkMenu); });
  connect(ui->ListBox, &QListWidget::currentRowChanged, this, &TViewForm::ListBoxChange);
  connect(ui->RecordButton, &QPushButton::clicked, this, &TViewForm::RecordButtonClick);
  UpdateTimer.setObjectName("UpdateTimer");
  UpdateTimer.setParent(this);
  connect(&UpdateTimer, &QTimer::timeout, this, &TViewForm::UpdateTimerTimer);
  RecordTimer.setInterval(kRecordCheckMs);
  connect(&RecordTimer, &QTimer::timeout, this, &TViewForm::RecordTimerTimer);
  ApplyTexts();
}

TViewPanel* TViewForm::PanelOf(const QString& kind) {
  if (auto* made = findChild<TViewPanel*>("View" + kind + "Form", Qt::FindDirectChildrenOnly)) return made;
  TViewPanel* panel = nullptr;
  if (kind == "Tarn")
    panel = new TViewTarnForm(this);
  else if (kind == "Legacy")
    panel = new TViewLegacyForm(this);
  else if (kind == "VelaNx")
    panel = new TViewVelaNxForm(this);
  else
    return nullptr;
  // A panel lives as long as the page; only its MainLayout is lent to RightLayout. The language changes reach it
  // from now on; the present one it is told here, as its captions follow only that message.
  panel->hide();
  RegisterForm(panel);
  SendToForm(panel, WM_UITEXTS_CHANGED);
  return panel;
}

void TViewForm::resizeEvent(QResizeEvent* e) {
  TPage::resizeEvent(e);
  Panel.Fit();  // the measurement panel uses the room the window gives
}

TViewForm::~TViewForm() {
  for (auto* panel : findChildren<TViewPanel*>(Qt::FindDirectChildrenOnly)) UnregisterForm(panel);
}

void TViewForm::ApplyTexts() {
  ui->BackButton->setText(Text("Common", "BackButton", "back"));
  ui->HomeButton->setText(Text("Common", "HomeButton", "home"));
  ui->AppUpdateButton->setToolTip(Text("Common", "AppUpdateButtonHint", "A software update is available"));
  ui->HeaderTitleLabel->setText(Text("View", "HeaderTitle", "Devices"));
  ui->LeftTitleLabel->setText(Text("View", "LeftTitle", "Devices"));
  ui->RecordButton->setText(Recording.Active() ? Text("View", "RecordStopButton", "Stop recording")
                                               : Text("View", "RecordButton", "Record"));
  ui->RecordButton->setToolTip(
      Text("View", "RecordButtonHint", "Writes the values of the device shown to a CSV file, one row per reading"));
  if (Recording.Active())
    ui->RecordFileLabel->setText(QDir::toNativeSeparators(Recording.Path()));
  else if (!EmptyRecordingPath.isEmpty())
    ui->RecordFileLabel->setText(FormatText(
        Text("View", "RecordEmpty", "The recording stopped before its first row: %s holds only the column titles."),
        {EmptyRecordingPath}));
  else
    ui->RecordFileLabel->clear();
}

void TViewForm::Enter() {
  UpdateTimer.setInterval(1);
  Devices.StartVariablesLoop(false, true);
  {
    std::shared_lock lock(Devices.Lock);
    const QSignalBlocker block(ui->ListBox);
    ui->ListBox->clear();
    for (int i = 0; i < Devices.Count(); ++i) AddOrRefreshDeviceItem(ui->ListBox, Devices.Item(i), nullptr);
  }
  if (ui->ListBox->count() > 0) {
    ui->ListBox->setCurrentRow(-1);
    ui->ListBox->setCurrentRow(0);
  } else {
    ListBoxChange();
  }
}

void TViewForm::hideEvent(QHideEvent* e) {
  UpdateTimer.stop();
  StopRecording();
  Panel.Release();
  Devices.SetPollMode(nullptr, 0);
  Devices.StopVariablesLoop();
  TPage::hideEvent(e);
}

TDevice* TViewForm::SelectedDevice() const { return ItemDevice(ui->ListBox->currentItem()); }

TViewPanel* TViewForm::ShownPanel() const { return static_cast<TViewPanel*>(Panel.Form()); }

void TViewForm::ListBoxChange() {
  TDevice* device = SelectedDevice();
  if (Recording.Active()) StopRecording();  // a recording belongs to one device
  if (device) {
    Panel.Show(PanelOf(device->Model->Spec ? device->Model->Spec->ViewKind : ""));
    if (Panel.Form()) SendToForm(Panel.Form(), WM_DEVICE_PANEL, 0, reinterpret_cast<qintptr>(device));
    Devices.SetPollMode(device, kPollEverything);
  } else {
    Panel.Release();
    Devices.SetPollMode(nullptr, 0);
  }
  ui->RecordButton->setEnabled(Panel.Form() != nullptr);
  if (ui->ListBox->count() > 0)
    UpdateTimer.start();
  else
    UpdateTimer.stop();
}

void TViewForm::UpdateTimerTimer() {
  for (int i = 0; i < ui->ListBox->count(); ++i) RefreshDeviceStatusIcon(ui->ListBox, ui->ListBox->item(i));
  UpdateTimer.setInterval(1000);
}

void TViewForm::RecordButtonClick() {
  if (Recording.Active()) {
    StopRecording();
    return;
  }
  ui->RecordButton->setChecked(false);
  TDevice* device = SelectedDevice();
  if (!device || !ShownPanel()) return;
  QString dir = Q(Config.DocumentsDir);
  if (dir.isEmpty()) dir = QDir::homePath();
  QDir().mkpath(dir);
  QString file = QString("%1 %2.csv")
                     .arg(Q(device->Name), QDateTime::currentDateTime().toString("yyyy-MM-dd HH-mm-ss"))
                     .replace('/', '-');
  const QString filter =
      DialogFilterFromText(Text("View", "RecordFilter", "CSV files (*.csv)|*.csv|Any file (*.*)|*.*"));
  const QString path = Host.ChooseFile(this, true, dir, file, filter, "csv");
  if (path.isEmpty()) return;
  QString error;
  if (!Recording.Start(path, ShownPanel()->RecordHeader(), QLocale(), &error)) {
    Host.ShowError(Text("View", "RecordError", "The recording cannot be written.\n%s"), {error});
    return;
  }
  // The first row waits for a reading that starts after the header.
  RecordedReads = CompleteReadings(*device);
  RestartReading(*device);
  RecordedRows = 0;
  EmptyRecordingPath.clear();
  RecordTimer.start();
  ui->RecordButton->setChecked(true);
  ApplyTexts();
}

void TViewForm::RecordTimerTimer() {
  // One row for each complete reading of the device: its blocks fall due a few milliseconds apart, so a row for
  // every pass that read some of them would repeat most values and mix two readings.
  TViewPanel* panel = ShownPanel();
  if (!panel || !panel->ShownDevice()) return;
  const uint32_t complete = CompleteReadings(*panel->ShownDevice());
  if (complete == RecordedReads) return;
  RecordedReads = complete;
  if (!Recording.Row(QDateTime::currentDateTime(), panel->RecordValues())) {
    const QString path = Recording.Path();
    StopRecording();
    Host.ShowError(Text("View", "RecordError", "The recording cannot be written.\n%s"), {path});
    return;
  }
  ++RecordedRows;
}

void TViewForm::StopRecording() {
  const bool wasActive = Recording.Active();
  const QString path = Recording.Path();
  RecordTimer.stop();
  Recording.Stop();
  ui->RecordButton->setChecked(false);
  // A file with only its column titles is no recording: the label says so until the next one starts.
  EmptyRecordingPath = wasActive && RecordedRows == 0 ? QDir::toNativeSeparators(path) : QString();
  ApplyTexts();
}
