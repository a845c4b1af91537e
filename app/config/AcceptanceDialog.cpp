// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/config/AcceptanceDialog.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/shell/Globals.h"
#include "app/shell/TextFormat.h"
#include "core/acceptance/AcceptanceSheet.h"

namespace {

// Section under which every caption of this dialog is looked up with Text, each call giving its
// own default for when the section has no entry.
constexpr const char* kSection = "Site acceptance";
// Default for the "SaveDialogFilter" entry: caption and pattern pairs separated by '|', which
// DialogFilterFromText turns into the filter ChooseFile takes.
constexpr const char* kSaveDialogFilter = "Excel Workbook (*.xlsx)|*.xlsx|Any file (*.*)|*.*";
// The table's column order. The header labels in ApplyTexts and the cells array in ShowResults
// follow it, and colCount gives both the table's width and the array's size.
enum TColumn { colDevice, colAddress, colCheck, colResult, colReason, colCount };

}  // namespace

// Only builds the widgets. The run starts in showEvent, so the worker never reports to a window
// that is not yet shown.
TAcceptanceDialog::TAcceptanceDialog(TPageHost& host, TSiteProject project, const TAcceptanceNominal& nominal,
                                     QWidget* parent)
    : QDialog(parent), Host(host), Project(std::move(project)), Nominal(nominal) {
  setObjectName("AcceptanceDialog");
  setModal(true);
  resize(860, 520);
  auto* layout = new QVBoxLayout(this);
  StepLabel = new QLabel(this);
  StepLabel->setObjectName("StepLabel");
  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setRange(0, 0);  // busy until the first report tells how many devices
  Table = new QTableWidget(0, colCount, this);
  Table->setObjectName("ResultTable");
  Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Table->setSelectionBehavior(QAbstractItemView::SelectRows);
  Table->verticalHeader()->hide();
  Table->horizontalHeader()->setStretchLastSection(true);
  // The table and the summary stay hidden until ShowResults fills them.
  Table->hide();
  SummaryLabel = new QLabel(this);
  SummaryLabel->setObjectName("SummaryLabel");
  SummaryLabel->setStyleSheet("font-weight: bold;");
  SummaryLabel->setWordWrap(true);
  SummaryLabel->hide();
  layout->addWidget(StepLabel);
  layout->addWidget(ProgressBar);
  layout->addWidget(Table, 1);
  layout->addWidget(SummaryLabel);
  auto* buttons = new QHBoxLayout();
  StopButton = new QPushButton(this);
  StopButton->setObjectName("StopButton");
  SaveButton = new QPushButton(this);
  SaveButton->setObjectName("SaveButton");
  SaveButton->setEnabled(false);
  CloseButton = new QPushButton(this);
  CloseButton->setObjectName("CloseButton");
  // Save and Close wait for ShowResults. While the run goes, Escape or the window's close goes
  // through reject, which stops the run first.
  CloseButton->setEnabled(false);
  buttons->addWidget(StopButton);
  buttons->addStretch(1);
  buttons->addWidget(SaveButton);
  buttons->addWidget(CloseButton);
  layout->addLayout(buttons);
  // The worker reads StopFlag through settings.Stop. Disabling the button makes a second press
  // impossible, and reject tests that state so that it clicks only once.
  connect(StopButton, &QPushButton::clicked, this, [this] {
    StopFlag = true;
    StopButton->setEnabled(false);
    // PollRun leaves this text alone while StopFlag is set, so the worker's step text does not
    // replace it.
    StepLabel->setText(Text(kSection, "Stopping", "Stopping after the current check..."));
  });
  connect(SaveButton, &QPushButton::clicked, this, &TAcceptanceDialog::SaveButtonClick);
  connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
  // Every 50 ms the window takes what the worker left in the guarded fields, so the user-interface
  // thread never waits on the bus.
  PollTimer.setInterval(50);
  connect(&PollTimer, &QTimer::timeout, this, &TAcceptanceDialog::PollRun);
  ApplyTexts();
}

// The worker's lambda uses this object's members (Result, ProgressLock, StopFlag), so it must end
// before they are destroyed. Setting the flag makes a running check sequence end at its next
// check.
TAcceptanceDialog::~TAcceptanceDialog() {
  StopFlag = true;
  if (Worker.joinable()) Worker.join();
}

void TAcceptanceDialog::ApplyTexts() {
  setWindowTitle(Text(kSection, "DialogTitle", "Verify site"));
  StepLabel->setText(Text(kSection, "Starting", "Starting..."));
  StopButton->setText(Text(kSection, "StopButton", "Stop"));
  SaveButton->setText(Text(kSection, "SaveButton", "Save as workbook..."));
  CloseButton->setText(Text(kSection, "CloseButton", "Close"));
  Table->setHorizontalHeaderLabels({Text(kSection, "SheetDevice", "Device"), Text(kSection, "SheetAddress", "Address"),
                                    Text(kSection, "SheetCheck", "Check"), Text(kSection, "SheetResult", "Result"),
                                    Text(kSection, "SheetReason", "Reason")});
}

void TAcceptanceDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Start runs only when no thread is attached to Worker, which is the case on the first show.
  if (!Worker.joinable()) Start();
}

void TAcceptanceDialog::Start() {
  // The bus is waited on only by the worker; the window reads what it left on a timer.
  Worker = std::thread([this] {
    TAcceptanceSettings settings;
    settings.Nominal = Nominal;
    settings.Stop = &StopFlag;
    // Called on the worker thread. The lock keeps the three fields consistent for PollRun, and an
    // empty text keeps the previous step's text.
    settings.Progress = [this](int done, int total, const std::string& what) {
      std::lock_guard lock(ProgressLock);
      StepDone = done;
      StepTotal = total;
      if (!what.empty()) StepText = what;
    };
    // Result belongs to the worker until Done is set. Done is set after it, so once PollRun sees
    // Done, the finished Result is visible to the window.
    Result = RunSiteAcceptance(Project, Models, settings, UiTexts);
    Done = true;
  });
  PollTimer.start();
}

void TAcceptanceDialog::PollRun() {
  if (Done) {
    PollTimer.stop();
    // Done is the worker's last step, so the join returns at once.
    Worker.join();
    // The time the window saw the end. It is stored with the last acceptance and written into the
    // saved workbook.
    RunDateTime = AcceptanceDateTime();
    ShowResults();
    // A run that went through to its end is the one the project's report can add.
    if (!Result.Stopped && !Result.ChannelError) Data.LastAcceptance = TLastAcceptance{Result, Project, RunDateTime};
    // A close that came during the run now takes effect. QDialog::reject is called directly,
    // bypassing this class's reject.
    if (CloseWhenDone) QDialog::reject();
    return;
  }
  std::lock_guard lock(ProgressLock);
  // While StepTotal is 0 the bar keeps the busy range 0..0 set in the constructor.
  if (StepTotal > 0) {
    ProgressBar->setRange(0, StepTotal);
    ProgressBar->setValue(StepDone);
  }
  if (!StepText.empty() && !StopFlag) StepLabel->setText(Q(StepText));
}

void TAcceptanceDialog::ShowResults() {
  StopButton->setEnabled(false);
  CloseButton->setEnabled(true);
  CloseButton->setDefault(true);
  const TAcceptanceRun& run = Result;
  if (!run.Stopped && !run.ChannelError) {
    // A complete run shows a full bar whatever the last report said.
    ProgressBar->setRange(0, 1);
    ProgressBar->setValue(1);
  } else {
    // As far as the run got: the devices checked of all.
    std::lock_guard lock(ProgressLock);
    // The max keeps the range from being 0..0, which would show as busy. Example: stopped before
    // any report, the range becomes 0..1 with value 0.
    ProgressBar->setRange(0, std::max(StepTotal, 1));
    ProgressBar->setValue(StepTotal > 0 ? StepDone : 0);
  }
  if (run.ChannelError)
    StepLabel->setText(Text(kSection, "ChannelError", "The line of the project cannot be opened."));
  else if (run.Stopped)
    StepLabel->setText(Text(kSection, "Stopped", "Stopped: the devices after the last checked one were not checked."));
  else
    StepLabel->setText(Text(kSection, "Finished", "Every device of the project was checked."));
  Table->setRowCount(static_cast<int>(run.Rows.size()));
  for (int i = 0; i < static_cast<int>(run.Rows.size()); ++i) {
    const TAcceptanceRow& row = run.Rows[i];
    // Same order as TColumn. Unit is shown as its number under the Address header.
    const QString cells[colCount] = {Q(row.Device), QString::number(row.Unit), Q(row.Check),
                                     Q(AcceptanceResultText(row.Result, UiTexts)), Q(row.Reason)};
    for (int c = 0; c < colCount; ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      // The tooltip gives the whole text when a narrow column cuts it.
      item->setToolTip(cells[c]);
      // A failed check stands out over the whole row, a warning on its result.
      if (row.Result == arFail) {
        item->setBackground(QColor(255, 205, 205));
        if (c == colResult) item->setForeground(QColor(170, 0, 0));
      } else if (row.Result == arWarning && c == colResult) {
        item->setForeground(QColor(160, 100, 0));
      }
      // Every result other than a pass is bold, so a warning row also stands out without a
      // background.
      if (c == colResult && row.Result != arPass) {
        QFont font = item->font();
        font.setBold(true);
        item->setFont(font);
      }
      Table->setItem(i, c, item);
    }
  }
  Table->resizeColumnsToContents();
  Table->show();
  SummaryLabel->setText(Q(AcceptanceSummary(run, UiTexts)));
  SummaryLabel->show();
  // An empty run has nothing to save.
  SaveButton->setEnabled(!run.Rows.empty());
}

void TAcceptanceDialog::reject() {
  if (Running()) {
    // The run ends between two checks; the dialog closes then.
    CloseWhenDone = true;
    // When Stop was already pressed, only CloseWhenDone is set. PollRun closes the dialog once the
    // worker ends.
    if (StopButton->isEnabled()) StopButton->click();
    return;
  }
  QDialog::reject();
}

void TAcceptanceDialog::SaveButtonClick() {
  const QString filter = DialogFilterFromText(Text(kSection, "SaveDialogFilter", kSaveDialogFilter));
  const QString dir = Q(Preferences.ReportDestinationDir);
  const QString file = Text(kSection, "SaveFileName", "acceptance") + ".xlsx";
  // An empty path means the user cancelled the file dialog.
  const QString path = Host.ChooseFile(this, true, dir, file, filter, "xlsx");
  if (path.isEmpty()) return;
  // Who ran it: the editor the report form keeps in the preferences; the plant: the project's file name.
  TAcceptanceSheetInputs inputs;
  // Example: a project file "/x/plant.a.prj" gives the plant name "plant.a", because
  // completeBaseName drops only the last suffix.
  inputs.PlantName = S(QFileInfo(Q(Data.ProjectFileName)).completeBaseName());
  inputs.EditorCompany = Preferences.ReportCompany;
  inputs.EditorName = Preferences.ReportName;
  inputs.DateTime = RunDateTime;
  std::string error;
  // On failure, error carries the reason, which is shown in place of %s.
  if (!SaveAcceptanceWorkbook(S(path), Result, inputs, UiTexts, &error)) {
    Host.ShowError(Text(kSection, "SaveError", "The workbook cannot be saved.\n%s"), {Q(error)});
    return;
  }
  StepLabel->setText(FormatText(Text(kSection, "SavedTo", "Saved: %s"), {QDir::toNativeSeparators(path)}));
}
