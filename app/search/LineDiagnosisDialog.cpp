// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/search/LineDiagnosisDialog.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QMetaObject>
#include <QTableWidgetItem>

#include "app/shell/Globals.h"
#include "app/shell/TextFormat.h"
#include "core/comm/ModbusClient.h"
#include "ui_LineDiagnosisDialog.h"

namespace {

// The translation section every text of this page is looked up in; the finding table's keys are
// extended with "Finding", "Cause" or "Fix" within it.
constexpr const char* kSection = "Line diagnosis";

// The wording of each finding on this page ("%1", "%2" take the finding's values): the command line's own names its
// options, these name the page's controls. A finding not listed shows the core's words.
struct TFindingTexts {
  // Matched against the key FindingRow builds: code "no_crc" with variant "rate" looks for
  // "no_crc_rate"; with no variant, the code alone.
  const char* Key;  // the code, and "_" with the variant when it has one
  // The default English text; any "%n" in it is replaced by Fill with the finding's n-th value.
  const char* Finding;
  const char* Cause;
  const char* Fix;
};
// The lookup is a linear scan, so the order of the entries does not matter, but a key listed twice
// only ever uses its first entry.
const TFindingTexts kFindingTexts[] = {
    {"port_missing", "The port %1 does not exist", "The adapter is not plugged in, or it has another name",
     "Plug the adapter in and choose its port"},
    {"port_permission", "This account may not use %1", "The device's permissions",
     "Ask the administrator for access to the port"},
    {"port_permission_group", "This account may not use %1", "The port belongs to the group %2",
     "Join the group: sudo usermod -aG %2 $USER, then log in again"},
    {"port_busy", "The port %1 is in use", "Another program holds it",
     "Close the other program (or stop its service), then try again"},
    {"port_busy_holders", "The port %1 is in use", "Held by %2",
     "Close the other program (or stop its service), then try again"},
    {"port_error", "The port %1 cannot be opened: %2", "The driver refuses the port",
     "Unplug the adapter and plug it in again"},
    {"port_settings", "The port does not take %1 baud: %2", "The adapter does not support this rate",
     "Choose another rate"},
    {"no_answer", "Nothing at all comes back from addresses %1 to %2",
     "The wiring (A and B swapped or open), a missing termination, devices without power, or no device at these "
     "addresses or at this rate",
     "Check the A/B wiring and the 120 ohm termination at both ends of the line, that the devices are powered, and "
     "their address and baud rate; search all addresses"},
    {"no_answer_single", "Nothing at all comes back from address %1",
     "The wiring (A and B swapped or open), a missing termination, devices without power, or no device at this "
     "address or at this rate",
     "Check the A/B wiring and the 120 ohm termination at both ends of the line, that the devices are powered, and "
     "their address and baud rate; search all addresses"},
    {"echo", "The adapter echoes what it sends",
     "The adapter hears its own transmission (an RS-485 adapter with echo, or a two-wire line read back)",
     "Nothing is needed: the program skips the copy; switch the adapter's echo off if it has a switch"},
    {"echo_mbus", "The adapter echoes what it sends",
     "The adapter hears its own transmission (an RS-485 adapter with echo, or a two-wire line read back)",
     "Switch the adapter's echo off: M-Bus exchanges take the copy for an answer"},
    {"stray_bytes", "Stray bytes (0x00 or 0xFF) come before the answers",
     "The adapter or the driver switches the line's direction late and leaves a byte on the line",
     "Nothing is needed: the program finds the answer after them; a bias (fail-safe) resistor pair on the line, or "
     "RS-485 direction by RTS (advanced settings), removes them"},
    {"no_crc_gateway", "Bytes come back but no CRC holds",
     "The gateway's serial side runs at another baud rate or parity than the devices",
     "Set the gateway's serial port to the devices' rate and parity"},
    {"no_crc_rate", "Bytes come back but no CRC holds", "The devices run at %1 baud, not at %2",
     "Search at %1 baud (or with all combinations)"},
    {"no_crc_parity", "Bytes come back but no CRC holds", "The devices use parity %1",
     "Search with parity %1 (or with all combinations)"},
    {"no_crc_noise", "Bytes come back but no CRC holds at any rate",
     "Noise on the line: A and B swapped, a missing termination or ground, or another master talking",
     "Check the wiring, the termination and that no other master is on the line"},
    {"no_crc_mbus", "Bytes come back but no acknowledgement",
     "The devices run at another baud rate, or several answer at once",
     "Search at the devices' rate (M-Bus: 300, 2400 or 9600)"},
    {"unknown_host", "The name %1 is not known", "A typing error or no name service", "Give the gateway's IP address"},
    {"connection_refused", "Nothing listens at %1", "A wrong port, or the gateway's server is off",
     "Check the gateway's port (Modbus TCP: 502)"},
    {"unreachable", "The gateway at %1 cannot be reached: %2", "A wrong address, another network, or a firewall",
     "Check the address and the network"},
    {"one_connection", "The gateway closes the connection at once",
     "It accepts one connection only, and another master holds it",
     "Stop the other master (a SCADA, a second configurator) or allow more connections on the gateway"},
    {"gateway_no_device", "Exception 11 from every unit (%1 to %2)",
     "The gateway speaks Modbus TCP, but no device behind it answers at these addresses",
     "Check the gateway's serial settings and wiring, and the devices' addresses"},
    {"gateway_no_device_single", "Exception 11 from unit %1",
     "The gateway speaks Modbus TCP, but no device behind it answers at this address",
     "Check the gateway's serial settings and wiring, and the device's address"},
    {"speaks_rtu_over_tcp", "The gateway answers RTU frames, not Modbus TCP",
     "It is a transparent gateway: it passes serial frames as they are",
     "Choose the protocol Modbus RTU over TCP with the gateway %1"},
    {"gateway_silent", "The gateway answers nothing, neither Modbus TCP nor RTU frames",
     "A gateway in another mode (another protocol), or nothing behind it",
     "Check the gateway's mode (Modbus TCP to RTU) and its serial side"},
    {"speaks_modbus_tcp", "The gateway answers Modbus TCP, not RTU frames", "It is a Modbus TCP gateway",
     "Choose the protocol Modbus TCP with the gateway %1"},
};

// "%1".."%9" replaced by the values; a text from the language files is never a printf format.
QString Fill(const QString& text, const QStringList& args) {
  // Only a single digit after '%' is read: with two values, "%12" gives the first value followed
  // by "2", and "%3" or "%0" stay as written.
  QString out;
  for (int i = 0; i < text.size(); ++i) {
    // A '%' as the last character has no digit after it and is copied; a non-digit gives
    // digitValue -1 and the '%' is copied as well.
    const int n = i + 1 < text.size() && text[i] == '%' ? text[i + 1].digitValue() : -1;
    if (n >= 1 && n <= args.size()) {
      // Example: "Search at %1 baud" with the values {"9600"} gives "Search at 9600 baud"; the "1"
      // is then skipped by the extra increment.
      out += args[n - 1];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The finding, cause and fix in the language of the page.
QStringList FindingRow(const TLineFinding& f) {
  // The variant picks the more specific wording: code "port_busy" with variant "holders" is looked
  // up as "port_busy_holders".
  const std::string key = f.Variant.empty() ? f.Code : f.Code + "_" + f.Variant;
  QStringList args;
  for (const std::string& a : f.Args) args << Q(a);
  // The core reports the parity as "none", "odd" or "even"; replacing the first value here lets
  // the fix text name it as the search page's parity list does.
  if (f.Code == "no_crc" && f.Variant == "parity" && !args.isEmpty()) {
    // The parity in the words of the page's own list.
    const char* const names[][2] = {{"none", "ParityNone"}, {"odd", "ParityOdd"}, {"even", "ParityEven"}};
    // After a match the value is the page's word, so the remaining names no longer compare equal
    // to it (unless a translation is itself one of them).
    for (const auto& [name, textKey] : names)
      if (args[0] == name) args[0] = Text("Search List", textKey, name);
  }
  for (const TFindingTexts& t : kFindingTexts)
    if (key == t.Key) {
      // The keys of the translated texts: "no_answer" is looked up as "no_answerFinding",
      // "no_answerCause" and "no_answerFix", each with the table's English as its default.
      const std::string base = std::string(t.Key);
      return {Fill(Text(kSection, (base + "Finding").c_str(), t.Finding), args),
              Fill(Text(kSection, (base + "Cause").c_str(), t.Cause), args),
              Fill(Text(kSection, (base + "Fix").c_str(), t.Fix), args)};
    }
  // A finding with no entry in the table keeps the core's own finding, cause and fix, untranslated
  // and without placeholder filling.
  return {Q(f.Finding), Q(f.Cause), Q(f.Fix)};
}

}  // namespace

TLineDiagnosisDialog::TLineDiagnosisDialog(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::LineDiagnosisDialog>()) {
  ui->setupUi(this);
  // Only a title bar and a close button: the window cannot be resized, minimized or maximized.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // The dialog keeps the size it was designed at.
  setFixedSize(size());
  QHeaderView* header = ui->FindingsTable->horizontalHeader();
  // The three columns share the table's width instead of running past it.
  header->setSectionResizeMode(QHeaderView::Stretch);
  ui->FindingsTable->verticalHeader()->hide();
  connect(ui->AbortButton, &QPushButton::clicked, this, &TLineDiagnosisDialog::AbortButtonClick);
  connect(ui->CloseButton, &QPushButton::clicked, this, &QDialog::accept);
  // Called last, once the table and the buttons exist, so all captions are set before the first
  // show.
  ApplyTexts();
}

// Destroying the dialog mid-diagnosis: the abort flag makes the thread's abort callback return
// true, and the wait holds destruction until the thread's lambda, which captures this, has
// returned.
TLineDiagnosisDialog::~TLineDiagnosisDialog() {
  if (Thread) {
    Abort = true;
    Thread->wait();
    delete Thread;
  }
}

// Can be called at any time the page's language changes; the header labels replace those of the
// designed table.
void TLineDiagnosisDialog::ApplyTexts() {
  setWindowTitle(Text(kSection, "Title", "Line diagnosis"));
  ui->AbortButton->setText(Text(kSection, "AbortButton", "Abort"));
  ui->CloseButton->setText(Text(kSection, "CloseButton", "Close"));
  ui->FindingsTable->setHorizontalHeaderLabels({Text(kSection, "ColumnFinding", "Finding"),
                                                Text(kSection, "ColumnCause", "Cause"),
                                                Text(kSection, "ColumnFix", "Fix")});
  // While shown, the step line is redrawn in the new language, and once finished the findings are
  // rebuilt from Result, since their texts were translated when they were put in the table.
  if (isVisible()) {
    Progress(Probes);
    if (!Thread) ShowFindings();
  }
}

// Only stores; the diagnosis starts in showEvent, so Prepare must come before the show to take
// effect.
void TLineDiagnosisDialog::Prepare(const TModbusClientParams& channel, const std::vector<uint8_t>& addresses) {
  Channel = channel;
  Addresses = addresses;
}

void TLineDiagnosisDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // A show while the thread runs (the dialog hidden and shown again) keeps the running diagnosis
  // and its display.
  if (Thread) return;
  ui->ChannelLabel->setText(FormatText(Text(kSection, "Channel", "Diagnosing %s"), {Q(DescribeChannel(Channel))}));
  ui->FindingsTable->setRowCount(0);
  ui->ResultLabel->clear();
  ui->DiagnosisProgressBar->setRange(0, 0);  // the number of probes depends on what the line does
  ui->AbortButton->show();
  ui->CloseButton->hide();
  // Everything a previous run left is cleared, so the same dialog can diagnose again on each show.
  Result = {};
  Abort = false;
  Aborted = false;
  Probes = 0;
  Progress(0);
  // The probes wait on the line: they run on their own thread and report through queued calls, so the UI thread
  // never waits for them.
  Thread = QThread::create([this, channel = Channel, addresses = Addresses] {
    TLineDiagnosis d = DiagnoseLine(
        channel, addresses, [this] { return Abort.load(); },
        [this](const std::string&) {
          QMetaObject::invokeMethod(
              this, [this] { Progress(Probes + 1); }, Qt::QueuedConnection);
        });
    // The result is copied into the queued call, since d is gone once the thread's lambda returns.
    QMetaObject::invokeMethod(
        this, [this, d] { Finished(d); }, Qt::QueuedConnection);
  });
  Thread->start();
}

void TLineDiagnosisDialog::Progress(int probes) {
  // Probes is stored even when no thread runs, so ApplyTexts can pass it back; the label is left
  // alone after the end, when ShowFindings owns it.
  Probes = probes;
  if (!Thread) return;
  ui->StepLabel->setText(
      Aborted ? Text(kSection, "Aborting", "Aborting, please wait...")
              : FormatText(Text(kSection, "Probing", "Probing the line: %u probes run"), {QString::number(probes)}));
}

void TLineDiagnosisDialog::Finished(const TLineDiagnosis& diagnosis) {
  // The queued call to Finished is the thread's last action, so the wait only covers the return of
  // its lambda; Thread must be non-null here, which holds because only the thread posts this call.
  Thread->wait();  // its work is done: it only returns
  // Progress calls posted before this one have already run, in posting order, so none of them sees
  // the deleted thread.
  delete Thread;
  Thread = nullptr;
  Result = diagnosis;
  // A range of 0..1 at its maximum ends the busy indicator that the range 0..0 showed, and fills
  // the bar.
  ui->DiagnosisProgressBar->setRange(0, 1);
  ui->DiagnosisProgressBar->setValue(1);
  ui->AbortButton->hide();
  ui->CloseButton->show();
  ui->CloseButton->setFocus();
  ShowFindings();
}

// The count shown is the number of steps in the result, which can differ from the Probes counter
// of the running label.
void TLineDiagnosisDialog::ShowFindings() {
  ui->StepLabel->setText(Aborted ? Text(kSection, "Aborted", "Diagnosis aborted")
                                 : FormatText(Text(kSection, "Completed", "Diagnosis completed: %u probes run"),
                                              {QString::number(Result.Steps.size())}));
  QTableWidget* table = ui->FindingsTable;
  // Setting the row count first lets the loop bound follow the findings; rows from an earlier run
  // beyond the new count are dropped.
  table->setRowCount(static_cast<int>(Result.Findings.size()));
  for (int row = 0; row < table->rowCount(); ++row) {
    const QStringList texts = FindingRow(Result.Findings[static_cast<size_t>(row)]);
    for (int column = 0; column < 3; ++column) {
      auto* item = new QTableWidgetItem(texts[column]);
      // The tooltip carries the full text, which a narrow stretched column may cut short.
      item->setToolTip(texts[column]);
      table->setItem(row, column, item);
    }
  }
  // Rows grow to fit the texts, so a long cause or fix is not clipped to one line.
  table->resizeRowsToContents();
  // With no findings the result line gives the number of answering addresses instead of a count of
  // zero findings.
  ui->ResultLabel->setText(
      Result.Findings.empty()
          ? FormatText(Text(kSection, "NothingWrong", "Nothing wrong was found: %u addresses answered."),
                       {QString::number(Result.Answering)})
          : FormatText(Text(kSection, "FindingsCount", "Findings: %u"), {QString::number(Result.Findings.size())}));
}

void TLineDiagnosisDialog::AbortButtonClick() {
  // A second click, or a click after the end, changes nothing.
  if (!Thread || Aborted) return;
  // Aborted is the UI's record of the request, used for the labels; Abort is the flag the probe
  // thread polls.
  Aborted = true;
  Abort = true;
  // Redraws the step line with the aborting text at once, before the next probe reports.
  Progress(Probes);
}

void TLineDiagnosisDialog::closeEvent(QCloseEvent* e) {
  // The window's close button never leaves probes running.
  e->ignore();
  reject();
}

// While probes run, Esc and the close button only request an abort; the dialog stays until
// Finished, and a later Esc or close then accepts it.
void TLineDiagnosisDialog::reject() {
  if (Thread)
    AbortButtonClick();
  else
    accept();
}
