// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/search/SearchDevicesForm.h"

#include <QCloseEvent>
#include <QMetaObject>
#include <QThread>
#include <cerrno>

#include "app/shell/Globals.h"
#include "app/shell/MessageDialog.h"
#include "app/shell/TextFormat.h"
#include "core/comm/BusResult.h"
#include "core/platform/SerialPort.h"
#include "ui_SearchDevicesForm.h"

namespace {

// The secondary-addressing bar runs over the identification numbers, read as
// decimal.
constexpr int kSecondaryBarMaximum = 99999999;

// The search's parity code as a word: 1 is odd, 2 is even, and every other value, a negative one
// included, reads as none.
const char* ParityWord(int parity) { return parity == 1 ? "odd" : parity == 2 ? "even" : "none"; }

// Eight upper-case hex digits with leading zeros: 0x1234AB gives "001234AB".
QString Hex8(uint32_t value) { return QString("%1").arg(value, 8, 16, QChar('0')).toUpper(); }

// A wildcard mask as the bar position: its digits as a decimal number, each
// wildcard digit counted as 0.
int MaskPosition(uint32_t mask) {
  // Example: mask 0x12FFFFFF reads digits 1, 2 and then six wildcard nibbles counted as 0, giving
  // 12000000; a mask of all digits, 0x12345678, gives 12345678, at most 99999999, the bar's
  // maximum.
  int value = 0;
  for (int digit = 7; digit >= 0; --digit) {
    const uint32_t d = (mask >> (4 * digit)) & 0xF;
    value = value * 10 + (d > 9 ? 0 : static_cast<int>(d));
  }
  return value;
}

// Why the serial port of a failed search cannot be opened, asked of the port once more, in the user's language;
// empty when it opens now (the line failed later) or the system gives no reason worth explaining.
QString PortFailureReason(const std::string& portName) {
  // The port is opened again only to learn why it fails; the rate and parity passed here do not
  // matter for that.
  TSerialPort port;
  std::string text;
  // An empty port name, or any result other than a failed open, gives an empty reason, and
  // ShowReason then keeps the progress bar.
  if (portName.empty() || SerialLineResult(port.Open(portName, 9600, 0, &text), &port) != mrPortOpenFailed) return {};
  const TSerialOpenFailure& f = port.OpenFailure();
  switch (f.Error) {
    // A permission error: when the port's group is known, the text names it and the command that
    // adds the user to it.
    case EACCES:
    case EPERM:
      if (f.Group.empty())
        return FormatText(Text("Device search", "PortDeniedNoGroup",
                               "Permission denied: the user needs read and write access to %s."),
                          {Q(f.Path)});
      return FormatText(Text("Device search", "PortDenied",
                             "Permission denied: %s belongs to the group \"%s\"; the user must be a member of it "
                             "(sudo usermod -a -G %s $USER, then log in again)."),
                        {Q(f.Path), Q(f.Group), Q(f.Group)});
    // A busy port names the program holding it when one was found.
    case EBUSY:
      if (f.Holder.empty())
        return FormatText(Text("Device search", "PortBusy",
                               "Device or resource busy: another program holds %s; close it and try again."),
                          {Q(f.Path)});
      return FormatText(Text("Device search", "PortBusyHolder",
                             "Device or resource busy: another program holds %s (%s); close it and try again."),
                        {Q(f.Path), Q(f.Holder)});
    // Each of these three errors reads as an absent device.
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return FormatText(Text("Device search", "PortMissing",
                             "No such file or directory: there is no port %s; check that the adapter is plugged in, "
                             "then refresh the list of ports."),
                        {Q(f.Path)});
    // Any other error shows the text the open itself returned, which is untranslated.
    default: return Q(text);
  }
}

}  // namespace

TSearchDevicesForm::TSearchDevicesForm(QWidget* parent)
    : QDialog(parent),
      ui(std::make_unique<Ui::SearchDevicesForm>()),
      JobData(std::make_unique<TGetFieldStructureData>()) {
  ui->setupUi(this);
  // Only a title bar and a close button: the window cannot be resized, minimized or maximized.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(size());
  UpdateTimer.setObjectName("UpdateTimer");
  // With a name and the dialog as parent, the timer can be found among the dialog's children by
  // that name.
  UpdateTimer.setParent(this);
  // A single-shot tick of one millisecond: each tick performs one step of the scan, and the next
  // tick is started only when no search is running.
  UpdateTimer.setInterval(1);
  UpdateTimer.setSingleShot(true);
  connect(&UpdateTimer, &QTimer::timeout, this, &TSearchDevicesForm::UpdateTimerTimer);
  connect(ui->AbortButton, &QPushButton::clicked, this, &TSearchDevicesForm::AbortButtonClick);
  connect(ui->OkButton, &QPushButton::clicked, this, &TSearchDevicesForm::OkButtonClick);
  ApplyTexts();
}

TSearchDevicesForm::~TSearchDevicesForm() = default;

void TSearchDevicesForm::ApplyTexts() {
  setWindowTitle(Text("Device search", "Title", "Device search"));
  ui->OkButton->setText(Text("Device search", "OkButton", "OK"));
  ui->AbortButton->setText(Text("Device search", "AbortButton", "Abort"));
}

// Only pointers and copies are kept: Results must outlive the dialog's show, since Notify and
// ShowEnd write through it.
void TSearchDevicesForm::Prepare(const TSearchParams& params, TFieldStructure& results) {
  Params = params;
  Results = &results;
}

// Every show starts a fresh scan with all flags and displays reset, so the dialog can be reused
// for the next search.
void TSearchDevicesForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  ui->ParamsLabel->clear();
  ui->AddressLabel->clear();
  ui->ResultLabel->clear();
  ShowReason(QString());
  // Secondary addressing searches identification numbers, not an address list, so the bar runs
  // over the mask positions MaskPosition yields instead of the address count.
  const bool secondary = Params.Channel.Kind == ckMBus && Params.Channel.SecondaryAddressing;
  ui->AddressProgressBar->setRange(0, secondary ? kSecondaryBarMaximum : static_cast<int>(Params.Addresses.size()));
  ui->AddressProgressBar->setValue(0);
  ui->AbortButton->show();
  ui->OkButton->hide();
  ui->AbortButton->setFocus();
  Aborting = Ended = SearchRunning = false;
  // Every job field the search reads is set again here, since the same record is reused from the
  // previous search.
  JobData->Models = &Models;
  JobData->ForceFwUpgrade = Preferences.ForceFwUpgrade;
  JobData->Abort = false;
  JobData->State = stProbing;
  // The notification runs on the UI thread while the search thread waits for
  // it: the labels, the counters and the job record are never touched by both
  // threads at once.
  JobData->Notify = [this](TGetFieldStructureData& job) {
    // Called on the UI thread the notification runs directly; a blocking queued call from that
    // same thread would never return.
    if (QThread::currentThread() == thread())
      Notify(job);
    else
      QMetaObject::invokeMethod(
          this, [this, &job] { Notify(job); }, Qt::BlockingQueuedConnection);
  };
  // A new scan per show, bound to this show's parameters and results; the previous scan is
  // destroyed here.
  Scan = std::make_unique<TCombinationScan>(Params, *Results, *JobData);
  Scan->Start = [this](const TModbusClientParams& c, TGetFieldStructureData& j) { StartCombination(c, j); };
  // The first tick begins the scan; the dialog returns to the event loop at once.
  UpdateTimer.start();
}

void TSearchDevicesForm::StartCombination(const TModbusClientParams& c, TGetFieldStructureData& job) {
  const QString parity = ParityWord(c.Parity);
  // A value outside the channel kinds handled below, so a gateway channel takes its own case
  // whatever its kind.
  constexpr int kOverTcp = -1;  // a transparent gateway: the rate is its line's, the parity the gateway's business
  switch (c.OverTcp ? kOverTcp : c.Kind) {
    case kOverTcp:
      ui->ParamsLabel->setText(FormatText(
          c.Kind == ckMBus
              ? Text("Device search", "ChannelMBusTcp", "Searching M-Bus devices on gateway %s:%d (baud rate: %u bps)")
              : Text("Device search", "ChannelRtuTcp",
                     "Searching Modbus RTU devices on gateway %s:%d (baud rate: %u bps)"),
          {Q(c.Host), QString::number(c.Port), QString::number(c.BaudRate)}));
      break;
    case ckModbusTcp:
      ui->ParamsLabel->setText(
          FormatText(Text("Device search", "ChannelTcp", "Searching Modbus TCP devices on gateway %s:%d"),
                     {Q(c.Host), QString::number(c.Port)}));
      break;
    case ckMBus:
      ui->ParamsLabel->setText(FormatText(
          Text("Device search", "ChannelMBus", "Searching M-Bus devices on %s (baud rate: %u bps, parity: %s)"),
          {Q(c.ComPort), QString::number(c.BaudRate), parity}));
      break;
    case ckBacnet:
      ui->ParamsLabel->setText(FormatText(
          Text("Device search", "ChannelBac", "Searching BACnet devices on %s (baud rate: %u bps, parity: %s)"),
          {Q(c.ComPort), QString::number(c.BaudRate), parity}));
      break;
    default:
      ui->ParamsLabel->setText(FormatText(Text("Device search", "ChannelRtu",
                                               "Searching Modbus RTU devices on %s (baud rate: %u "
                                               "bps, parity: %s)"),
                                          {Q(c.ComPort), QString::number(c.BaudRate), parity}));
  }
  // Each combination restarts the bar and the processed count from zero.
  ui->AddressProgressBar->setValue(ui->AddressProgressBar->minimum());
  Processed = 0;
  // Set before StartSearch, so an end notification arriving during the start can already clear it.
  SearchRunning = true;
  StartSearch(c, job);
}

void TSearchDevicesForm::UpdateTimerTimer() {
  // After the end, a tick still queued does nothing, so the end is shown only once.
  if (Ended) return;
  // An abort while a search runs is handled through Notify; here no search is running, so the tick
  // ends the scan itself and reports it as aborted.
  if (Aborting && !SearchRunning) {
    // Abort between two combinations: nothing runs that could report it.
    JobData->State = stAborted;
    ShowEnd();
    return;
  }
  // Step returns false when the scan has nothing more to do, and the job's state then decides how
  // the end reads.
  if (!Scan->Step()) {
    ShowEnd();
    return;
  }
  // Skipped pairs, and the moment between a search's last notification and its
  // thread's end, cost one tick each; while a search runs its end notification
  // restarts the timer.
  if (!SearchRunning) UpdateTimer.start();
}

// The state the job ended in picks the caption and the dialog's result code.
void TSearchDevicesForm::ShowEnd() {
  Ended = true;
  ui->AbortButton->hide();
  ui->OkButton->show();
  ui->OkButton->setFocus();
  // A completed search returns Cancel; an aborted or failed one returns Abort, and OK hands this
  // code to done.
  switch (JobData->State) {
    case stEnded:
      OkResult = ModalResult::Cancel;
      ui->AddressLabel->setText(Text("Device search", "Completed", "Procedure completed"));
      ui->AddressProgressBar->setValue(ui->AddressProgressBar->maximum());
      break;
    case stAborted:
      OkResult = ModalResult::Abort;
      ui->AddressLabel->setText(Text("Device search", "Aborted", "Procedure aborted by user"));
      break;
    default:
      OkResult = ModalResult::Abort;
      // Any other end state is read as a failure to reach the line; only a plain serial channel is
      // asked for the reason of its port.
      if (Params.Channel.OverTcp) {
        ui->AddressLabel->setText(
            Text("Device search", "ErrorConnectingGateway", "An error occurred connecting to the gateway"));
      } else if (Params.Channel.Kind == ckModbusTcp) {
        ui->AddressLabel->setText(
            Text("Device search", "ErrorConnectingTcp", "An error occurred connecting to the Modbus TCP gateway"));
      } else {
        ui->AddressLabel->setText(
            Text("Device search", "ErrorOpeningComPort", "An error occurred accessing to COM port"));
        ShowReason(PortFailureReason(Params.Channel.ComPort));
      }
  }
  // The channel the scan ended on is written back to the caller's results in every case.
  Results->Channel = Scan->ResultChannel();
}

void TSearchDevicesForm::ShowReason(const QString& reason) {
  // The reason takes the place of the progress bar, which says nothing after a failure, and may wrap.
  if (!ResultGeometry.isValid()) ResultGeometry = ui->ResultLabel->geometry();
  ui->AddressProgressBar->setVisible(reason.isEmpty());
  ui->ResultLabel->setWordWrap(!reason.isEmpty());
  // Example: bar at y=100 and OK button at y=160 give a label from y=100 that is 56 pixels high,
  // leaving 4 pixels above the button.
  ui->ResultLabel->setGeometry(reason.isEmpty()
                                   ? ResultGeometry
                                   : QRect(ResultGeometry.x(), ui->AddressProgressBar->y(), ResultGeometry.width(),
                                           ui->OkButton->y() - ui->AddressProgressBar->y() - 4));
  // An empty reason leaves the label's text alone, so it can be cleared separately, as showEvent
  // does.
  if (!reason.isEmpty()) ui->ResultLabel->setText(reason);
}

void TSearchDevicesForm::Notify(TGetFieldStructureData& job) {
  // The states are compared by their numeric order: every state from stNoDevice to stNotIdentified
  // counts as one address done.
  const int state = job.State;
  if (state == stProbing) {
    // While aborting, the aborting caption stays instead of being overwritten by progress.
    if (!Aborting) {
      // Address 0 marks an identification by number (secondary addressing) instead of a primary
      // address; the remaining count is the job's address list minus those already reported.
      ui->AddressLabel->setText(
          job.Address != 0
              ? FormatText(Text("Device search", "DeviceProgress", "Searching device at address %u, remaining %u"),
                           {QString::number(job.Address), QString::number(int(job.Addresses.size()) - Processed)})
              : FormatText(Text("Device search", "DeviceProgressSec", "Indentifying device at address %08X"),
                           {Hex8(job.IdentificationNo)}));
    }
  } else if (state >= stNoDevice && state <= stNotIdentified) {
    ++Processed;
    // In secondary addressing the bar follows the wildcard positions instead, so processed
    // addresses do not move it.
    if (job.Address != 0) ui->AddressProgressBar->setValue(Processed);
    const TFieldStructure& r = *job.Results;
    QString text =
        FormatText(Text("Device search", "DevicesFound", "Devices found: %u"), {QString::number(r.IdentifiedCount)});
    // Example: 5 devices counted of which 3 identified reads "Devices found: 3, failed: 2".
    if (r.Count > r.IdentifiedCount)
      text += ", " + FormatText(Text("Device search", "DevicesFailed", "failed: %u"),
                                {QString::number(r.Count - r.IdentifiedCount)});
    ui->ResultLabel->setText(text);
  } else if (state == stWildcard) {
    if (!Aborting) {
      ui->AddressLabel->setText(
          FormatText(Text("Device search", "BusProgressSec", "Slave searching using wildcard %08X"),
                     {Hex8(job.IdentificationNo)}));
      const int position = MaskPosition(job.IdentificationNo);
      // The bar only moves forward, so a narrower mask that sorts lower does not set it back.
      if (position > ui->AddressProgressBar->value()) ui->AddressProgressBar->setValue(position);
    }
  } else {
    // The end of one search: the next tick starts the next combination or shows
    // the end.
    SearchRunning = false;
    UpdateTimer.start();
  }
  // The abort is handed to the search thread on each notification it waits for, so the search
  // stops at its next report, not at once.
  job.Abort = Aborting;
}

// Only sets the flag: the running search picks it up in Notify, and a pause between combinations
// is ended by the next timer tick.
void TSearchDevicesForm::AbortButtonClick() {
  if (Aborting) return;
  Aborting = true;
  ui->AddressLabel->setText(Text("Device search", "Aborting", "Aborting procedure, please wait..."));
}

// The abort button is visible until ShowEnd, so before the end a close means abort and after it
// means OK.
void TSearchDevicesForm::CloseButtonClick() {
  if (!ui->AbortButton->isHidden())
    AbortButtonClick();
  else
    OkButtonClick();
}

// The code ShowEnd chose becomes the result of exec.
void TSearchDevicesForm::OkButtonClick() { done(OkResult); }

void TSearchDevicesForm::closeEvent(QCloseEvent* e) {
  // The window's close button: it never closes a running search.
  e->ignore();
  CloseButtonClick();
}

void TSearchDevicesForm::reject() { CloseButtonClick(); }
