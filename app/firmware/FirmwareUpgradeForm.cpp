// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/firmware/FirmwareUpgradeForm.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>
#include <QUuid>
#include <filesystem>

#include "app/shell/AppEvents.h"
#include "app/shell/BusTask.h"
#include "app/shell/ElideLabel.h"
#include "app/shell/Globals.h"
#include "app/shell/PageHost.h"
#include "app/shell/TextFormat.h"
#include "core/base/FileUtil.h"
#include "core/base/FmtException.h"
#include "core/base/UserDirs.h"
#include "core/base/ZipReader.h"
#include "core/comm/BusResult.h"
#include "core/comm/CommLog.h"
#include "core/devices/Models.h"
#include "core/firmware/MBusLineSteps.h"
#include "core/firmware/UPDFRW.h"
#include "ui_FirmwareUpgradeForm.h"

namespace fs = std::filesystem;

namespace {

// The device bar runs from 0 to 1 and the overall bar counts images with fractions: both are scaled to integers.
constexpr int kBarScale = 1000;
// The engine's end type that leaves the device running its old firmware, and the one of a verified success.
constexpr int kTraceFailRunning = 2, kTraceSuccess = 3;

// The fixed message tables of the steps (English, not looked up), by result code starting at 1.
const char* const kExtractTexts[] = {"Unable to open archive file", "Unable to locate firmware file",
                                     "Error opening firmware file", "Error reading firmware file"};
// These tables serve SelectDeviceStep, IncreaseBaudRateStep and RestoreBaudRateStep. A result code
// r picks entry r - 1, and code 0 means success and never reaches a table.
const char* const kSelectTexts[] = {"Unable to open COM port", "Unable to select device"};
const char* const kBaudTexts[] = {"Unable to open COM port", "Unable to set device baud rate",
                                  "Unable to change COM baud rate"};
// SwitchProtocolStep shows this one text whatever failure code it gets.
const char* const kSwitchText = "Unable to switch device protocol";
// RestoreProtocolStep's texts, by code.
const char* const kRestoreTexts[] = {"Unable to open COM port", "Unable to restoring device protocol"};
// These are StartTransfer's texts. StartText clamps the code to 9, so any code from 9 up gives the
// last entry.
const char* const kStartTexts[] = {"ID FRW not found", "Unable to open COM port",  "Mismatched firmware version",
                                   "Wrong ID FRW",     "Wrong bootloader version", "Wrong number of firmwares",
                                   "Wrong parameter",  ".MOT file not found",      "Unknown error"};
// These are Prepare's Init failures. The code is clamped to 8, so any code from 8 up gives the
// last entry.
const char* const kInitTexts[] = {"Invalid COM port",
                                  "Log directory does not exist",
                                  "Working directory does not exist",
                                  "XML file does not exist",
                                  "Error reading XML file",
                                  "Invalid IP address",
                                  "Unable to create temporary directory",
                                  "Unknow error"};

// Code 3 gives index 2, and code 12 is clamped to 9, giving index 8.
QString StartText(int r) { return kStartTexts[std::min(r, 9) - 1]; }

// Used for the COM log: 1 gives 'o', 2 gives 'e', and any other value gives 'n'.
char ParityChar(int parity) { return parity == 1 ? 'o' : parity == 2 ? 'e' : 'n'; }

}  // namespace

TFirmwareUpgradeForm::TFirmwareUpgradeForm(TPageHost& host, QWidget* parent)
    : QDialog(parent), Host(host), ui(std::make_unique<Ui::FirmwareUpgradeForm>()) {
  ui->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  ui->DeviceLabel2->SetElideMode(Qt::ElideMiddle);  // a long step keeps its percentage in view
  setFixedSize(size());
  UpgradeTimer = new QTimer(this);
  UpgradeTimer->setObjectName("UpgradeTimer");
  // The timer drives the state machine from the event loop. Each state runs in its own 1 ms
  // single-shot tick, so the dialog repaints between steps. A state that waits for the engine
  // simply does not restart the timer.
  UpgradeTimer->setInterval(1);
  UpgradeTimer->setSingleShot(true);
  connect(UpgradeTimer, &QTimer::timeout, this, &TFirmwareUpgradeForm::UpgradeTimerTimer);
  connect(ui->closebutton, &QPushButton::clicked, this, &TFirmwareUpgradeForm::CloseButtonClick);
  connect(ui->OkButton, &QPushButton::clicked, this, &TFirmwareUpgradeForm::OkButtonClick);
  connect(ui->AbortButton, &QPushButton::clicked, this, &TFirmwareUpgradeForm::AbortButtonClick);
  // The device bar counts thousandths of one image.
  ui->DeviceProgressBar->setRange(0, kBarScale);
  RegisterForm(this);
  ApplyTexts();
}

TFirmwareUpgradeForm::~TFirmwareUpgradeForm() {
  UnregisterForm(this);
  // FreeProcedure also runs here, for a dialog destroyed while a prepared procedure is still held.
  FreeProcedure();
}

void TFirmwareUpgradeForm::ApplyTexts() {
  // The caption depends on StartInRecovery, so showEvent applies the texts again after Prepare has
  // set it.
  ui->caption->setText(StartInRecovery ? Text("FW recover", "Title", "Firmware recovery")
                                       : Text("FW upgrade", "Title", "Firmware upgrade"));
  ui->OverallLabel1->setText(Text("FW upgrade", "OverallProgress1", "Overall progress"));
  ui->OkButton->setText(Text("FW upgrade", "OkButton", "OK"));
  ui->AbortButton->setText(Text("FW upgrade", "AbortButton", "Abort"));
}

bool TFirmwareUpgradeForm::event(QEvent* e) {
  if (e->type() == WM_UITEXTS_CHANGED) {
    ApplyTexts();
    return true;
  }
  return QDialog::event(e);
}

void TFirmwareUpgradeForm::Prepare(const TModbusClientParams& channel, bool force9600,
                                   const std::vector<TFirmwareToUpgrade>& firmwares, bool recovery) {
  Channel = channel;
  // A line-steps object from an earlier run holds the old channel. It is recreated by the next
  // M-Bus step.
  Line.reset();  // the line steps talk on this channel
  Force9600 = force9600;
  StartInRecovery = recovery;
  // The engine object is made once and reused until FreeProcedure drops it.
  if (!Component) Component = std::make_unique<TUPDFRW>();
  TUPDFRW& c = *Component;
  if (channel.Kind == ckModbusTcp) {
    c.MediaType = mtTcp;
    c.IPAddress = channel.Host;
    c.IPPortModBus = channel.Port;
  } else {
    c.MediaType = mtSerial;
    // The engine opens the port by its path (a name such as "COM7" has no number to give here).
    c.CommPort = channel.ComPort;
    // With force9600 the engine talks at 9600 whatever the channel says. IncreaseBaudRateStep
    // brings the device to that rate first.
    c.BaudRate = static_cast<enBaudRate>(force9600 ? 9600 : channel.BaudRate);
    c.Parity = static_cast<enParity>(channel.Parity);
  }
  c.ProtocolMode = pmModbus;
  // When DescriptionFile is set, it overrides the default description XML next to the parent of
  // the resource library path.
  c.FileXMLConf =
      !DescriptionFile.empty()
          ? DescriptionFile
          : (fs::path(Config.ResourceLibraryPath).parent_path() / "Ravel" / "DeviceDescription.xml").string();
  c.PathLogging = Config.AppDataDir;
  c.Logging = true;
  // The machine-wide data folder, or the user's own; created when it is the user's and missing yet.
  c.PathCommonApplicationData = CommonAppDataDir(Config.PublisherName);
  {
    // A failure to create the folder is not reported here.
    std::error_code ec;
    fs::create_directories(c.PathCommonApplicationData, ec);
  }
  c.UICulture = UiTexts.LanguageId;
  // A zero or negative EngineTimeout keeps the engine's own timeout.
  if (EngineTimeout > 0) c.Timeout = EngineTimeout;
  // The engine shares this dialog's Clock, which Pause and the progress timing also use.
  c.SetClock(*Clock);

  // Events come on the engine's worker thread: queued to this thread, dropped once the procedure is over.
  Alive = std::make_shared<int>(0);
  // A fresh token is made for each Prepare. Callbacks of an earlier run hold an old token, which
  // FreeProcedure already released, so their events stay dropped. Because the dialog is the
  // invokeMethod context, calls queued for a destroyed dialog are discarded as well.
  std::weak_ptr<int> alive = Alive;
  c.ProgressPackUpgrade = [this, alive](int32_t current, int32_t total) {
    QMetaObject::invokeMethod(
        this,
        [this, alive, current, total] {
          if (!alive.expired()) ProgressPackUpgrade(current, total);
        },
        Qt::QueuedConnection);
  };
  c.TraceActivity = [this, alive](const std::string& text, int32_t type) {
    QMetaObject::invokeMethod(
        this,
        [this, alive, text = Q(text), type] {
          if (!alive.expired()) TraceActivity(text, type);
        },
        Qt::QueuedConnection);
  };
  const int r = c.Init();
  if (r != 0) {
    // A component that failed Init is not kept.
    Component.reset();
    throw FmtException(std::string(kInitTexts[std::min(r, 8) - 1]));
  }

  Firmwares = firmwares;
  std::error_code ec;
  // Each procedure extracts into its own folder under the temp directory, named by a new UUID
  // written as 32 upper-case hex digits.
  TempDir = (fs::path(::TempDir()) / S(QUuid::createUuid().toString(QUuid::Id128).toUpper())).string();
  fs::create_directories(TempDir, ec);
  // The error code of create_directories is ignored; the is_directory check decides.
  if (!fs::is_directory(TempDir, ec)) throw FmtException(std::string("Unable to create temporary directory"));
}

void TFirmwareUpgradeForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  ApplyTexts();
  // Everything shown by a previous run is cleared before the new run starts.
  ui->DeviceLabel1->clear();
  ui->DeviceLabel2->clear();
  StepText.clear();
  ui->DeviceProgressBar->setValue(0);
  // A run started in recovery handles one image, so the overall progress is hidden.
  ui->OverallLabel1->setVisible(!StartInRecovery);
  ui->OverallLabel2->setVisible(!StartInRecovery);
  ui->OverallProgressBar->setVisible(!StartInRecovery);
  ui->OverallLabel2->clear();
  ui->OverallProgressBar->setValue(0);
  // Which button is visible tells CloseButtonClick whether a run is still going.
  ui->AbortButton->show();
  ui->OkButton->hide();
  ui->AbortButton->setFocus();
  // With StateNo 0 and the timer started, the first tick after the dialog appears resets the
  // counters and begins the run.
  StateNo = 0;
  UpgradeTimer->start();
}

void TFirmwareUpgradeForm::hideEvent(QHideEvent* e) {
  QDialog::hideEvent(e);
  // Hiding ends the procedure: the engine and the extracted images are gone. A dialog shown again
  // must be prepared again first.
  FreeProcedure();
}

void TFirmwareUpgradeForm::FreeProcedure() {
  UpgradeTimer->stop();
  // Releasing the token drops any engine event still queued.
  Alive.reset();
  if (!TempDir.empty()) {
    std::error_code ec;
    fs::remove_all(TempDir, ec);
    TempDir.clear();
  }
  if (Component) {
    // This runs from the destructor and from hideEvent, so a failing cleanup is swallowed.
    try {
      Component->CleanUp();
    } catch (...) {
    }
    Component.reset();
  }
  Line.reset();
}

void TFirmwareUpgradeForm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    CloseButtonClick();
    return;
  }
  QDialog::keyPressEvent(e);
}

void TFirmwareUpgradeForm::reject() { CloseButtonClick(); }

void TFirmwareUpgradeForm::CloseButtonClick() {
  // While the Abort button shows, closing means aborting; after the run it means OK.
  if (!ui->AbortButton->isHidden())
    AbortButtonClick();
  else
    OkButtonClick();
}

void TFirmwareUpgradeForm::OkButtonClick() {
  if (ui->OkButton->isHidden()) return;
  // OkResult was set by EndProcedure when the run ended.
  done(OkResult);
}

void TFirmwareUpgradeForm::AbortButtonClick() {
  if (Aborting) return;
  // Up to and during the transfer (states 0 to 6) the user confirms first. During the restore
  // states the flag is set at once. The restore steps run anyway, since their line calls are given
  // no abort flag.
  if (StateNo <= 6) {
    const QString question =
        RecoveryMode ? Text("FW recover", "ConfirmAbort", "Are you sure you want to abort recovery procedure?")
                     : Text("FW upgrade", "ConfirmAbort",
                            "Aborting firmware upgrading procedure may cause device failure.\n"
                            "Are you sure you want to abort upgrading procedure?");
    if (Ask(mkWarning, question) != ModalResult::Yes) return;
    if (Aborting) return;  // the procedure moved on while the question was open
  }
  Aborting = true;
  // Only a transfer running in the engine has to be stopped. The other states see the flag between
  // ticks, or through the pointer their line step was given.
  if (StateNo == 6 && Component) Component->StopUpgrade();
}

int TFirmwareUpgradeForm::Ask(int kind, const QString& text) {
  // The dialog's controls are disabled while the question is open. Events keep arriving meanwhile,
  // as AbortButtonClick allows for.
  ui->Background->setEnabled(false);
  const int answer = Host.MessageDialog(static_cast<TMsgDlgKind>(kind), mbYes | mbNo, text);
  ui->Background->setEnabled(true);
  return answer;
}

const char* TFirmwareUpgradeForm::Section() const { return RecoveryMode ? "FW recover" : "FW upgrade"; }

QString TFirmwareUpgradeForm::AddressText() const {
  const TFirmwareToUpgrade& f = Entry();
  // IdentificationNo 0x12AB gives "000012AB". Without one, the unit id is given in decimal, such
  // as "5".
  return f.IdentificationNo != 0 ? QString("%1").arg(f.IdentificationNo, 8, 16, QChar('0')).toUpper()
                                 : QString::number(f.UnitId);
}

void TFirmwareUpgradeForm::FailureQuestion(const QString& text) {
  ui->DeviceLabel2->setText(text);
  const QString question = FormatText(Text("FW upgrade", "UpgradeError1Fw",
                                           "An error occured upgrading firmware of %s at address %d.\nError: %s\n\n"
                                           "Would you like to continue to upgrade other devices?"),
                                      {Q(Entry().DeviceText), QString::number(Entry().UnitId), text});
  // When entries are left, No sets Abandon, which makes FinishEntry end the run after this entry's
  // restore states.
  if (Index + 1 < Firmwares.size()) {
    if (Ask(mkError, question) == ModalResult::No) Abandon = true;
    return;
  }
  // The last device: nothing is left to go on with, so the error is told, not asked about.
  ui->Background->setEnabled(false);
  Host.MessageDialog(mkError, mbOK,
                     FormatText(Text("FW upgrade", "UpgradeErrorLast",
                                     "An error occured upgrading firmware of %s at address %d.\nError: %s"),
                                {Q(Entry().DeviceText), QString::number(Entry().UnitId), text}));
  ui->Background->setEnabled(true);
}

void TFirmwareUpgradeForm::ShowOverall() {
  const int n = static_cast<int>(Firmwares.size());
  ui->OverallLabel2->setText(
      FormatText(Text("FW upgrade", "OverallProgress2", "Upgraded firmware: %d, failed: %d, remaining: %d"),
                 {QString::number(UpgradedCount), QString::number(FailedCount),
                  QString::number(n - UpgradedCount - FailedCount)}));
  // Each finished image, failed or not, adds one whole kBarScale. For example, 1 of 3 images done
  // gives 1000 of 3000.
  ui->OverallProgressBar->setValue((UpgradedCount + FailedCount) * kBarScale);
}

void TFirmwareUpgradeForm::UpgradeTimerTimer() {
  UpgradeTimer->stop();
  int next = StateNo;
  // Each state returns the state to run next, and a state with nothing to do returns its successor
  // at once. A failure before the transfer jumps to 8, past settings never changed. A transfer
  // that does not start goes to 7.
  switch (StateNo) {
    case 0:
      Abandon = Aborting = false;
      FailedCount = UpgradedCount = 0;
      Index = 0;
      RecoveryMode = StartInRecovery;
      ShowOverall();
      // The overall bar counts images in thousandths: n images give a range of 0 to n*1000.
      ui->OverallProgressBar->setRange(0, static_cast<int>(Firmwares.size()) * kBarScale);
      ui->OverallProgressBar->setValue(0);
      DoneBytes = 0;
      TotalBytes = 0;
      // TotalBytes is the sum of all image sizes, which the estimate measures against.
      for (const TFirmwareToUpgrade& f : Firmwares) TotalBytes += f.Size;
      DoneMs = 0;
      ResetEstimate();
      next = 1;
      break;
    case 1: next = PrepareEntry(); break;
    case 2: next = SelectDeviceStep(); break;
    case 3: next = IncreaseBaudRateStep(); break;
    case 4: next = SwitchProtocolStep(); break;
    case 5: next = SetComToRecoveryStep(); break;
    case 6: next = StartTransferStep(); break;
    case 7: next = RestoreComStep(); break;
    case 8: next = RestoreProtocolStep(); break;
    case 9: next = RestoreBaudRateStep(); break;
    // FinishEntry sets the state and restarts the timer itself, or ends the run.
    case 10: FinishEntry(); return;
    // Past 10 the machine stays idle until the next show.
    default: return;
  }
  if (next < 0) return;  // the engine runs; its end restarts the timer
  StateNo = next;
  UpgradeTimer->start();
}

int TFirmwareUpgradeForm::PrepareEntry() {
  const TFirmwareToUpgrade& f = Entry();
  ui->DeviceLabel1->setText(
      RecoveryMode
          ? FormatText(Text("FW recover", "DeviceProgress1Fw", "Recovering %s"), {Q(f.DeviceText), AddressText()})
          : FormatText(Text("FW upgrade", "DeviceProgress1Fw", "Upgrading %s at address %s"),
                       {Q(f.DeviceText), AddressText()}));
  StepText = Text("FW upgrade", "Preparing", "Preparing...");
  ui->DeviceLabel2->setText(StepText);
  ui->DeviceProgressBar->setValue(0);
  CurrentBytes = 0;
  // The per-entry flags are reset each time an entry starts, a recovery retry included.
  Success = RetryInRecovery = false;
  ProtocolSwitched = BaudRaised = ComInRecovery = false;
  if (RecoveryMode)
    CommLog("FIRMWARE RECOVERY");
  else
    CommLog("FIRMWARE UPGRADE (channel=%s)", DescribeChannel(Channel).c_str());
  CommLog("DEVICE %s at address %s", f.DeviceText.c_str(), S(AddressText()).c_str());
  const int r = ExtractImage();
  // ExtractImage's codes 1 to 4 pick their text. Nothing has been set up on the line yet, so the
  // restore states find nothing to do and the run moves on to the finish.
  if (r != 0) {
    FailureQuestion(kExtractTexts[r - 1]);
    return 8;
  }
  return 2;
}

int TFirmwareUpgradeForm::ExtractImage() {
  const TFirmwareToUpgrade& f = Entry();
  TZipReader zip;
  // The return codes follow kExtractTexts: 1 archive, 2 entry, 3 name or write, 4 read.
  if (!zip.Open(f.PackagePath)) return 1;
  const TZipEntry* entry = zip.Find(f.FileName);
  if (!entry) return 2;
  // The entry is read whole and checked (size and CRC) before anything is written; only its plain name is used.
  const std::string name = fs::path(f.FileName).filename().string();
  // filename() drops any folder part, so "fw/../x.mot" gives "x.mot" and the image lands directly
  // in TempDir. An empty or dot name is refused with code 3.
  if (name.empty() || name == "." || name == "..") return 3;
  std::string image;
  // The entry is read with the configured package password.
  if (!zip.Read(*entry, Config.PackagePassword, image)) return 4;
  ImagePath = (fs::path(TempDir) / name).string();
  // Whole or not there: the component never meets an image cut short by an earlier run that was killed.
  return AtomicWriteFile(ImagePath, image) ? 0 : 3;
}

int TFirmwareUpgradeForm::SelectDeviceStep() {
  // Device selection is needed only on an M-Bus line; other channels go straight to the baud step.
  if (Channel.Kind != ckMBus) return 3;
  ui->DeviceLabel2->setText(Text("FW upgrade", "SelectingDevice", "Selecting device..."));
  const TFirmwareToUpgrade& f = Entry();
  const int r = RunLineStep(
      [&](TMBusLineSteps& line) { return line.SelectDevice(f.IdentificationNo, f.UnitId, 250, &Aborting); });
  // An abort is checked before the result, so it skips the failure question and goes to the
  // restore states.
  if (Aborting) return 8;
  if (r != 0) {
    FailureQuestion(kSelectTexts[r - 1]);
    return 8;
  }
  return 3;
}

int TFirmwareUpgradeForm::IncreaseBaudRateStep() {
  // This step runs only when the run was prepared with force9600.
  if (!Force9600) return 4;
  ui->DeviceLabel2->setText(Text("FW upgrade", "IncreasingBaudRate", "Increasing baud rate..."));
  const int r = RunLineStep([&](TMBusLineSteps& line) { return line.ChangeBaudRate(Entry().UnitId, 9600, &Aborting); });
  if (Aborting) return 8;
  if (r != 0) {
    FailureQuestion(kBaudTexts[r - 1]);
    return 8;
  }
  // Recorded so RestoreBaudRateStep sets the device back.
  BaudRaised = true;
  return 4;
}

int TFirmwareUpgradeForm::SwitchProtocolStep() {
  if (Channel.Kind != ckMBus) return 5;
  ui->DeviceLabel2->setText(Text("FW upgrade", "SwitchingProtocol", "Switching protocol..."));
  const int r = RunLineStep([&](TMBusLineSteps& line) { return line.SwitchToModbus(Entry().UnitId, &Aborting); });
  if (Aborting) return 8;
  if (r != 0) {
    FailureQuestion(kSwitchText);
    return 8;
  }
  // Recorded so RestoreProtocolStep switches the device back.
  ProtocolSwitched = true;
  // The engine opens the port itself.
  if (Line) Line->Close();
  return 5;
}

int TFirmwareUpgradeForm::SetComToRecoveryStep() {
  // This runs only for a legacy entry being retried in recovery, within a run that started as an
  // upgrade. The engine is set to 9600 with no parity, and ComInRecovery makes RestoreComStep put
  // the channel's settings back.
  if (Entry().Legacy && RecoveryMode && !StartInRecovery) {
    ui->DeviceLabel2->setText(Text("FW upgrade", "SettingComToRecovery", "Setting COM port in recovery mode..."));
    Component->BaudRate = br9600;
    Component->Parity = paNone;
    CommLog("- Reconfigure COM: 9600,n");
    // An abort here goes to RestoreComStep before anything is transferred.
    if (Aborting) return 7;
    ComInRecovery = true;
  }
  return 6;
}

int TFirmwareUpgradeForm::StartTransferStep() {
  if (Aborting) return 7;
  QString startText;
  const int r = StartTransfer(startText);
  if (r != 0) {
    CommLog("  Result: (%d) %s", r, S(startText).c_str());
    ui->DeviceLabel2->setText(startText);
    FailureQuestion(startText);
    // A transfer that did not start goes to 7, so the settings changed before it are restored.
    return 7;
  }
  CommLog("  Result: (0) Running...");
  // The label's current text becomes the base to which ProgressPackUpgrade appends the percentage.
  StepText = ui->DeviceLabel2->text();
  // -1 leaves the timer stopped. TraceActivity moves the state on when the engine reports the end.
  return -1;
}

int TFirmwareUpgradeForm::StartTransfer(QString& startText) {
  const TFirmwareToUpgrade& f = Entry();
  int r = 0;
  try {
    if (f.Legacy) {
      // In recovery a legacy device is addressed at 255 rather than at its unit id.
      const int address = RecoveryMode ? 255 : f.UnitId;
      CommLog("- Start %s: address=%u, object code=%04X, part id=%02X, FW version=%s, current version=%s",
              RecoveryMode ? "recovery" : "upgrade", static_cast<unsigned>(address), f.ObjectCode, f.PartId,
              TModel::VersionText(f.NewVersion).c_str(), TModel::VersionText(f.CurrentVersion).c_str());
      r = Component->RunActionOldDeviceOru(f.PartId, ImagePath, f.ObjectCode, address, RecoveryMode);
    } else {
      CommLog(
          "- Start upgrade: address=%u, object code=%04X, part id=%02X, FW version=%s, current version=%s, "
          "boot version=%s",
          static_cast<unsigned>(f.UnitId), f.ObjectCode, f.PartId, TModel::VersionText(f.NewVersion).c_str(),
          TModel::VersionText(f.CurrentVersion).c_str(), TModel::VersionText(f.BootVersion).c_str());
      r = Component->RunActionWithBooloaderVersion(f.PartId, TModel::VersionText(f.CurrentVersion),
                                                   TModel::VersionText(f.BootVersion), ImagePath, f.ObjectCode,
                                                   f.UnitId, 0);
    }
  } catch (...) {
    // Any exception from the engine is reported as code 8 and goes through StartText like the
    // other codes.
    r = 8;
  }
  if (r != 0) startText = StartText(r);
  return r;
}

void TFirmwareUpgradeForm::ProgressPackUpgrade(int current, int total) {
  // Reports outside 1..total, including any with total 0, are ignored.
  if (current <= 0 || current > total) return;
  // For 250 of 1000, part is 0.25: the bar shows 250 and the label gets " (25 %)" added to
  // StepText.
  const double part = static_cast<double>(current) / total;
  ui->DeviceProgressBar->setValue(static_cast<int>(part * kBarScale));
  ui->DeviceLabel2->setText(StepText + QString(" (%1 %)").arg(part * 100, 0, 'f', 0));
  // Integer division keeps only the whole images already counted, and this image's fraction is
  // added. For example, 2730 becomes 2000 + 250 = 2250.
  ui->OverallProgressBar->setValue(ui->OverallProgressBar->value() / kBarScale * kBarScale +
                                   static_cast<int>(part * kBarScale));
  // This is in proportion to the image size: 200000 bytes at 250 of 1000 gives 50000.
  CurrentBytes = static_cast<uint64_t>(Entry().Size) * static_cast<uint64_t>(current) / static_cast<uint64_t>(total);
  // The first block starts the image's timing, and each later block measures the time elapsed
  // since then.
  if (current == 1)
    CurrentStartTick = Clock->Now();
  else
    CurrentMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock->Now() - CurrentStartTick).count();
  RefreshEstimate();
}

void TFirmwareUpgradeForm::TraceActivity(const QString& text, int type) {
  if (StateNo != 6) return;  // only a running transfer reports
  StepText = text;
  ui->DeviceLabel2->setText(text);
  // Type 1 only updates the step text; any other type ends the transfer.
  if (type == 1) return;
  // Only a verified success counts, and only when no abort was asked for.
  Success = type == kTraceSuccess && !Aborting;
  const TFirmwareToUpgrade& f = Entry();
  if (f.Legacy) {
    // A legacy device that failed but still runs its old firmware needs no recovery, so the error
    // is handled like any other. Any other failure, or any failure during recovery, offers to run
    // the same entry again in recovery; No abandons the run.
    if (type == kTraceFailRunning && !RecoveryMode && !Aborting) {
      FailureQuestion(text);
    } else if (type != kTraceSuccess && !Aborting) {
      const QString question =
          RecoveryMode
              ? FormatText(Text("FW recover", "UpgradeErrorLegacy",
                                "An error occured recovering firmware of %s.\nError: %s\n\n"
                                "Would you like to retry the recovery procedure?"),
                           {Q(f.DeviceText), text})
              : FormatText(Text("FW upgrade", "UpgradeErrorLegacy",
                                "An error occured upgrading firmware of %s at address %d.\nError: %s\n\n"
                                "Would you like to try to recover the device firmware?\n\n"
                                "Answering \u201CNo\u201D, the device remains in bootloader state and it cannot be "
                                "found by search function and its firmware can be restored only using "
                                "\u201CRecovery\u201D procedure."),
                           {Q(f.DeviceText), QString::number(f.UnitId), text});
      if (Ask(mkError, question) == ModalResult::No)
        Abandon = true;
      else
        RetryInRecovery = true;
    }
    // Either way the run continues at RestoreComStep.
    StateNo = 7;
  } else {
    if (type == kTraceFailRunning && !Aborting) FailureQuestion(text);
    // The device starts its firmware; give it time before the line is used again.
    Pause(2000);
    // After a success the device left its boot loader in the protocol it had before the switch.
    StateNo = Success ? 9 : 8;
  }
  // This restarts the machine, which StartTransferStep's -1 left stopped.
  UpgradeTimer->start();
}

int TFirmwareUpgradeForm::RestoreComStep() {
  if (ComInRecovery) {
    ui->DeviceLabel2->setText(Text("FW upgrade", "RestoringComFromRecovery", "Restoring original COM settings..."));
    // The rate goes back to the one the engine was prepared with.
    Component->BaudRate = static_cast<enBaudRate>(Force9600 ? 9600 : Channel.BaudRate);
    Component->Parity = static_cast<enParity>(Channel.Parity);
    CommLog("- Reconfigure COM: %d,%c", static_cast<int>(Component->BaudRate), ParityChar(Component->Parity));
    ComInRecovery = false;
  }
  return 8;
}

int TFirmwareUpgradeForm::RestoreProtocolStep() {
  if (ProtocolSwitched) {
    ui->DeviceLabel2->setText(Text("FW upgrade", "RestoringProtocol", "Restoring original protocol..."));
    // Put back even when aborting: the device must not be left speaking Modbus.
    const int r = RunLineStep([&](TMBusLineSteps& line) { return line.SwitchToMBus(Entry().UnitId, nullptr); });
    // While aborting, a failure is neither reported nor recorded, and the run ends anyway.
    if (!Aborting) {
      if (r != 0) {
        // After the user chose to abandon, the error is only shown, not asked about again.
        if (Abandon)
          ui->DeviceLabel2->setText(kRestoreTexts[r - 1]);
        else
          FailureQuestion(kRestoreTexts[r - 1]);
        // A device whose protocol could not be restored is not set back to its baud rate either;
        // the run goes straight to FinishEntry.
        return 10;
      }
      ProtocolSwitched = false;
    }
  }
  return 9;
}

int TFirmwareUpgradeForm::RestoreBaudRateStep() {
  if (BaudRaised) {
    ui->DeviceLabel2->setText(Text("FW upgrade", "RestoringBaudRate", "Restoring original baud rate..."));
    const TFirmwareToUpgrade& f = Entry();
    // The device has to be selected again before its rate can change. Neither call is given the
    // abort flag, so the rate is restored even when aborting.
    int r = RunLineStep(
        [&](TMBusLineSteps& line) { return line.SelectDevice(f.IdentificationNo, f.UnitId, 2000, nullptr); });
    const bool selected = r == 0;
    if (selected)
      r = RunLineStep([&](TMBusLineSteps& line) { return line.ChangeBaudRate(f.UnitId, Channel.BaudRate, nullptr); });
    if (!Aborting) {
      if (r != 0) {
        // The text table follows whichever of the two calls failed.
        const QString text = selected ? kBaudTexts[r - 1] : kSelectTexts[r - 1];
        if (Abandon)
          ui->DeviceLabel2->setText(text);
        else
          FailureQuestion(text);
        return 10;
      }
      BaudRaised = false;
    }
  }
  return 10;
}

void TFirmwareUpgradeForm::FinishEntry() {
  StateNo = 10;
  const TFirmwareToUpgrade& f = Entry();
  CommLog(RecoveryMode ? "END OF FIRMWARE RECOVERY: %s%s\n" : "END OF FIRMWARE UPGRADE: %s%s\n",
          Success ? "success" : "fail",
          Aborting  ? " (aborted)"
          : Abandon ? " (abandoned)"
                    : "");
  // The comm log is closed after each entry's end line.
  CloseCommLog();
  if (Success) {
    ++UpgradedCount;
    ui->DeviceLabel2->setText(
        BaudRaised     ? Text("FW upgrade", "DevicePartUpgraded",
                              "Device firmware has been upgraded, but it remained set to temporary baud rate")
        : RecoveryMode ? Text("FW recover", "DeviceUpgraded", "Device firmware has been successfully recovered")
                       : Text("FW upgrade", "DeviceUpgraded", "Device firmware has been successfully upgraded"));
  } else {
    // A failure followed by a recovery retry is not counted; the retry's own end counts the entry
    // once.
    if (!RetryInRecovery) ++FailedCount;
    ui->DeviceLabel2->setText(
        RecoveryMode ? Text("FW recover", "DeviceNotUpgraded", "An error occured during firmware recovery")
                     : Text("FW upgrade", "DeviceNotUpgraded", "An error occured during firmware upgrade"));
  }
  ShowOverall();
  if (Channel.Kind == ckMBus && Line) Line->Close();
  // The run ends after an abort, after the user abandoned, or after the last entry unless that
  // entry is about to be retried.
  if (Aborting || Abandon || (!RetryInRecovery && Index + 1 >= Firmwares.size())) {
    EndProcedure();
    return;
  }
  // A retry keeps Index and the byte totals, so the same entry runs again.
  if (!RetryInRecovery) {
    ++Index;
    if (Success) {
      DoneBytes += f.Size;
    } else {
      // A failure removes the part never transferred from the total. Size 100000 with 30000 sent
      // lowers TotalBytes by 70000 and adds 30000 to DoneBytes.
      TotalBytes -= f.Size - std::min<uint64_t>(CurrentBytes, f.Size);
      DoneBytes += CurrentBytes;
    }
    // Elapsed transfer time adds up across entries for the estimate.
    DoneMs += CurrentMs;
  }
  CurrentBytes = 0;
  CurrentMs = 0;
  RefreshEstimate();
  // The next entry runs in recovery only when this one is being retried.
  RecoveryMode = RetryInRecovery;
  StateNo = 1;
  UpgradeTimer->start();
}

void TFirmwareUpgradeForm::EndProcedure() {
  ui->EtcLabel->clear();
  ui->AbortButton->hide();
  ui->OkButton->show();
  ui->OkButton->setFocus();
  // Abort if aborted; Ok only when every image was upgraded; Cancel otherwise.
  OkResult = Aborting                                              ? ModalResult::Abort
             : UpgradedCount == static_cast<int>(Firmwares.size()) ? ModalResult::Ok
                                                                   : ModalResult::Cancel;
}

int TFirmwareUpgradeForm::RunLineStep(const std::function<int(TMBusLineSteps& line)>& step) {
  // The line object is made on the first line step after each Prepare or FreeProcedure, with the
  // current channel and clock.
  if (!Line) Line = std::make_unique<TMBusLineSteps>(Channel, *Clock);
  // The step's result comes back through RunBusTask, with this dialog as the task's owner.
  return RunBusTask(this, [&] { return step(*Line); }, QString(), {bmOwnerLive});
}

void TFirmwareUpgradeForm::Pause(int ms) {
  // The wait runs on Clock, the clock the engine was given.
  RunBusTask(this, [&] { Clock->SleepFor(std::chrono::milliseconds(ms)); }, QString(), {bmOwnerLive});
}

// Estimated time of completion.

void TFirmwareUpgradeForm::ResetEstimate() {
  ui->EtcLabel->clear();
  HaveEstimate = false;
  // -1 matches no elapsed second, so the next refresh computes an estimate.
  LastEstimateSecond = -1;
}

void TFirmwareUpgradeForm::RefreshEstimate() {
  const uint64_t transferred = DoneBytes + CurrentBytes;
  // There is nothing to estimate before the first byte, or once every byte is transferred.
  if (transferred == 0 || transferred == TotalBytes) return;
  const int64_t seconds = (DoneMs + CurrentMs) / 1000;
  // The estimate is recomputed at most once per elapsed second.
  if (seconds == LastEstimateSecond) return;
  LastEstimateSecond = seconds;
  // The remaining bytes are scaled by the rate so far. With a total of 400000, 100000 transferred
  // and 30 s elapsed, the estimate is 300000 * 30 / 100000 = 90 s.
  const int64_t estimate = static_cast<int64_t>((TotalBytes - std::min(transferred, TotalBytes)) *
                                                static_cast<uint64_t>(seconds) / transferred);
  QString text;
  const int64_t difference = estimate - LastEstimate;
  // A figure is shown only when it is within 4 s of the previous estimate. A first estimate, or
  // one that jumped, shows "calculating..." instead.
  if (HaveEstimate && difference > -5 && difference < 5) {
    const auto s = static_cast<unsigned>(estimate);
    // 90 s shows as "1 min, 30 s", 25 s as "25 s", and anything under 10 s as "< 10 s".
    if (s >= 60)
      text = QString(" %1 min, %2 s").arg(s / 60).arg(s % 60);
    else if (s < 10)
      text = " < 10 s";
    else
      text = QString(" %1 s").arg(s);
  } else {
    text = " " + Text("FW upgrade", "EtcCalculating", "calculating...");
  }
  HaveEstimate = true;
  LastEstimate = estimate;
  ui->EtcLabel->setText(Text("FW upgrade", "Etc", "Estimated time of completion:") + " " + text);
}
