// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/report/ProjectReportForm.h"

#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QMouseEvent>
#include <QThread>
#include <filesystem>
#include <future>
#include <shared_mutex>

#include "app/shell/AppEvents.h"
#include "app/shell/Globals.h"
#include "app/shell/MessageDialog.h"
#include "app/shell/PageHost.h"
#include "app/shell/TextFormat.h"
#include "core/acceptance/AcceptanceSheet.h"
#include "core/base/FileUtil.h"
#include "core/report/ProjectReport.h"
#include "ui_ProjectReportForm.h"

namespace {

// Every Text lookup of this dialog uses this section name together with its own key and a literal
// default.
constexpr const char* kSection = "Project report";
// Pairs of description and pattern list separated by "|". The lookup under "OpenLogoDialogFilter"
// gets this as its default, and DialogFilterFromText turns the result into the file dialog's
// filter.
constexpr const char* kLogoDialogFilter =
    "All (*.png;*.gif;*.jpg;*.jpeg;*.bmp;*.tif;*.tiff;)|*.png;*.gif;*.jpg;*.jpeg;*.png;*.bmp;*.tif;*.tiff|Portable "
    "Network Graphics (*.png)|*.png|GIF Image (*.gif)|*.gif|JPEG Image File (*.jpg)|*.jpg|JPEG Image File "
    "(*.jpeg)|*.jpeg|Bitmaps (*.bmp)|*.bmp|TIFF Images (*.tif)|*.tif|TIFF Images (*.tiff)|*.tiff";
// The workbook entry comes first. This matches the ".xlsx" that GenerateButtonClick adds to a name
// typed without an extension.
constexpr const char* kSaveDialogFilter =
    "Excel Workbook (*.xlsx)|*.xlsx|Excel 97-2003 Workbook (*.xls)|*.xls|Any file (*.*)|*.*";

// The logo as the workbook takes it: any picture Qt reads, as PNG, with its size in pixels. Null when unreadable.
std::unique_ptr<TReportImage> LoadLogo(const QString& path) {
  // No logo chosen: null, and the report is built without a picture.
  if (path.isEmpty()) return nullptr;
  QImageReader reader(path);
  // Applies the orientation stored in the image's metadata, so a rotated photo reaches the
  // workbook upright, as ShowLogo displays it.
  reader.setAutoTransform(true);
  const QImage image = reader.read();
  // An unreadable or unsupported file also gives null, so generation goes on without a logo and
  // does not fail.
  if (image.isNull()) return nullptr;
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // Re-encoding means the workbook gets PNG whatever the source format was. Width and Height below
  // are those of the decoded, turned image.
  if (!image.save(&buffer, "PNG")) return nullptr;
  auto logo = std::make_unique<TReportImage>();
  // The struct gets its own copy of the bytes, so it outlives the local QByteArray and buffer.
  logo->Bytes.assign(png.constData(), static_cast<size_t>(png.size()));
  logo->Extension = "png";
  logo->Width = image.width();
  logo->Height = image.height();
  return logo;
}

}  // namespace

TProjectReportForm::TProjectReportForm(TPageHost& host, QWidget* parent)
    : QDialog(parent), Host(host), ui(std::make_unique<Ui::ProjectReportForm>()) {
  ui->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setFixedSize(534, 588);
  // The panel is a plain widget; eventFilter turns its left clicks into RecipientLogoPanelClick.
  ui->RecipientLogoPanel->installEventFilter(this);
  connect(ui->closebutton, &QPushButton::clicked, this, &TProjectReportForm::CloseButtonClick);
  connect(ui->deletebutton, &QToolButton::clicked, this, &TProjectReportForm::RecipientLogoDeleteButtonClick);
  connect(ui->GenerateButton, &QPushButton::clicked, this, &TProjectReportForm::GenerateButtonClick);
  // Enter in a text box neither starts a report nor closes the dialog: only the buttons do.
  ui->GenerateButton->setAutoDefault(false);
  ui->closebutton->setAutoDefault(false);
  // The chosen logo path lives in this dynamic "tag" property, read back through LogoPath. Empty
  // means no logo.
  ui->RecipientLogoPanel->setProperty("tag", QString());
  // With no logo, the hint text is shown and the picture and delete button are hidden.
  ShowLogo(QString());
  ApplyTexts();
}

TProjectReportForm::~TProjectReportForm() = default;

// Also runs on WM_UITEXTS_CHANGED, so every visible text of the dialog is set here from the text
// table.
void TProjectReportForm::ApplyTexts() {
  const QString title = Text(kSection, "Title", "Project report");
  setWindowTitle(title);
  ui->caption->setText(title);
  ui->PlantNameLabel->setText(Text(kSection, "PlantName", "Plant name :"));
  // Tabs are found by widget rather than fixed index, so their order in the form does not matter.
  ui->TabControl->setTabText(ui->TabControl->indexOf(ui->RecipientTabItem),
                             Text(kSection, "RecipientTab", "Recipient"));
  ui->TabControl->setTabText(ui->TabControl->indexOf(ui->EditorTabItem), Text(kSection, "EditorTab", "Editor"));
  ui->RecipientCompanyLabel->setText(Text(kSection, "RecipientCompany", "Company name :"));
  ui->RecipientNameLabel->setText(Text(kSection, "RecipientName", "Recipient name :"));
  ui->RecipientContactLabel->setText(Text(kSection, "RecipientContact", "Contact info :"));
  ui->RecipientAddressLabel->setText(Text(kSection, "RecipientAddress", "Address :"));
  ui->RecipientCountryLabel->setText(Text(kSection, "RecipientCountry", "Country :"));
  ui->RecipientLogoLabel->setText(Text(kSection, "RecipientLogo", "Logo :"));
  ui->text->setText(Text(kSection, "RecipientLogoHint", "Click to choose an image"));
  ui->EditorCompanyLabel->setText(Text(kSection, "EditorCompany", "Company name :"));
  ui->EditorNameLabel->setText(Text(kSection, "EditorName", "Editor name :"));
  ui->EditorContactLabel->setText(Text(kSection, "EditorContact", "Contact info :"));
  ui->EditorAddressLabel->setText(Text(kSection, "EditorAddress", "Address :"));
  ui->EditorCountryLabel->setText(Text(kSection, "EditorCountry", "Country :"));
  ui->GenerateButton->setText(Text(kSection, "GenerateButton", "Generate"));
  ui->AcceptanceCheckBox->setText(Text(kSection, "AddAcceptance", "Add the acceptance run"));
  ui->AcceptanceCheckBox->setToolTip(Text(kSection, "AddAcceptanceHint",
                                          "The checks of the last \"Verify site\" of this project, on a sheet of "
                                          "their own"));
}

const TLastAcceptance* TProjectReportForm::AcceptanceOfProject() const {
  // Null when no run was recorded, or when SameSiteDevices finds the run's project differs from
  // the site of the devices open now.
  if (!Data.LastAcceptance || !SameSiteDevices(Data.LastAcceptance->Project, SiteProjectOf(Devices))) return nullptr;
  return &*Data.LastAcceptance;
}

bool TProjectReportForm::event(QEvent* e) {
  // Handled here and consumed (true), so QDialog does not see it.
  if (e->type() == WM_UITEXTS_CHANGED) {
    ApplyTexts();
    return true;
  }
  return QDialog::event(e);
}

bool TProjectReportForm::eventFilter(QObject* watched, QEvent* e) {
  // Reacts on release, and only while the pointer is still inside the panel. A press dragged off
  // the panel therefore chooses nothing, as with a button.
  if (watched == ui->RecipientLogoPanel && e->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton &&
      ui->RecipientLogoPanel->rect().contains(static_cast<QMouseEvent*>(e)->position().toPoint())) {
    RecipientLogoPanelClick();
    return true;
  }
  return QDialog::eventFilter(watched, e);
}

QString TProjectReportForm::LogoPath() const { return ui->RecipientLogoPanel->property("tag").toString(); }

void TProjectReportForm::showEvent(QShowEvent* e) {
  // The editor fields are refilled from the preferences on every show, bringing back what
  // hideEvent stored. The recipient fields simply keep their text between shows.
  ui->EditorCompanyTextBox->setText(Q(Preferences.ReportCompany));
  ui->EditorNameTextBox->setText(Q(Preferences.ReportName));
  ui->EditorContactTextBox->setText(Q(Preferences.ReportContact));
  ui->EditorAddressTextBox->setText(Q(Preferences.ReportAddress));
  ui->EditorCountryTextBox->setText(Q(Preferences.ReportCountry));
  // A logo whose file went away shows the hint again; its path is kept.
  const QString path = LogoPath();
  // The tag keeps a path whose file vanished; the empty argument only switches the panel to the
  // hint.
  ShowLogo(!path.isEmpty() && QFileInfo(path).isFile() ? path : QString());
  // Offered only when the project open now went through a whole acceptance run in this program run.
  const bool acceptance = AcceptanceOfProject() != nullptr;
  ui->AcceptanceCheckBox->setEnabled(acceptance);
  // A disabled box is also unticked, so it never shows a choice it cannot honour.
  if (!acceptance) ui->AcceptanceCheckBox->setChecked(false);
  // Frameless, so no window manager places it: over the middle of the main window.
  if (parentWidget()) move(parentWidget()->window()->geometry().center() - rect().center());
  QDialog::showEvent(e);
}

void TProjectReportForm::hideEvent(QHideEvent* e) {
  // Only the editor texts are written back to the preferences; the recipient and plant texts are
  // not.
  Preferences.ReportCompany = S(ui->EditorCompanyTextBox->text());
  Preferences.ReportName = S(ui->EditorNameTextBox->text());
  Preferences.ReportContact = S(ui->EditorContactTextBox->text());
  Preferences.ReportAddress = S(ui->EditorAddressTextBox->text());
  Preferences.ReportCountry = S(ui->EditorCountryTextBox->text());
  QDialog::hideEvent(e);
}

// Escape and the window's close go through the close button, giving the Cancel result.
void TProjectReportForm::reject() { CloseButtonClick(); }

void TProjectReportForm::CloseButtonClick() { done(ModalResult::Cancel); }

bool TProjectReportForm::ShowLogo(const QString& path) {
  QPixmap picture;
  if (!path.isEmpty()) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // A missing or unreadable file gives a null pixmap, which selects the hint branch below.
    picture = QPixmap::fromImage(reader.read());
  }
  const bool shown = !picture.isNull();
  if (shown)
    ui->image->setPixmap(picture.scaled(ui->image->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  else
    ui->image->clear();
  ui->image->setVisible(shown);
  ui->deletebutton->setVisible(shown);
  ui->text->setVisible(!shown);
  return shown;
}

QString TProjectReportForm::ChooseFile(bool save, const QString& dir, const QString& file, const QString& filter) {
  return Host.ChooseFile(this, save, dir, file, filter, "xlsx");
}

void TProjectReportForm::RecipientLogoPanelClick() {
  // Starts in the last report folder unless a logo is already chosen; then it opens on that file's
  // folder and name.
  QString dir = Q(Preferences.ReportDestinationDir), file;
  if (!LogoPath().isEmpty()) {
    const QFileInfo info(LogoPath());
    dir = info.absolutePath();
    file = info.fileName();
  }
  const QString path =
      ChooseFile(false, dir, file, DialogFilterFromText(Text(kSection, "OpenLogoDialogFilter", kLogoDialogFilter)));
  // Cancelling keeps the current logo.
  if (path.isEmpty()) return;
  const QString full = QFileInfo(path).absoluteFilePath();
  // Stored absolute, so LoadLogo and later dialogs find it whatever the working folder.
  ui->RecipientLogoPanel->setProperty("tag", full);
  ShowLogo(full);
}

void TProjectReportForm::RecipientLogoDeleteButtonClick() {
  // An empty tag makes LoadLogo return null, so the next report has no logo.
  ui->RecipientLogoPanel->setProperty("tag", QString());
  ShowLogo(QString());
}

void TProjectReportForm::GenerateButtonClick() {
  // The last report's own folder and name win over the preferred folder.
  QString dir = Q(Preferences.ReportDestinationDir), file;
  if (!Data.ReportFileName.empty()) {
    const QFileInfo info(Q(Data.ReportFileName));
    dir = info.absolutePath();
    file = info.fileName();
  }
  const QString chosen =
      ChooseFile(true, dir, file, DialogFilterFromText(Text(kSection, "SaveDialogFilter", kSaveDialogFilter)));
  if (chosen.isEmpty()) return;
  // Remembered with a trailing "/" as soon as a file is chosen, before the save; "/data/r.xlsx"
  // gives "/data/".
  Preferences.ReportDestinationDir = S(QFileInfo(chosen).absolutePath()) + "/";
  // A name the dialog left without an extension is saved as the workbook the filter offers first.
  const std::string path = WithDefaultExtension(S(QFileInfo(chosen).absoluteFilePath()), ".xlsx");

  // Restored below on both the success and the error path.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::string error;
  TXlsxWorkbook workbook;
  TProjectReportInputs inputs;
  inputs.PlantName = S(ui->PlantNameTextBox->text());
  inputs.RecipientCompany = S(ui->RecipientCompanyTextBox->text());
  inputs.RecipientName = S(ui->RecipientNameTextBox->text());
  inputs.RecipientContact = S(ui->RecipientContactTextBox->text());
  inputs.RecipientAddress = S(ui->RecipientAddressTextBox->text());
  inputs.RecipientCountry = S(ui->RecipientCountryTextBox->text());
  inputs.EditorCompany = S(ui->EditorCompanyTextBox->text());
  inputs.EditorName = S(ui->EditorNameTextBox->text());
  inputs.EditorContact = S(ui->EditorContactTextBox->text());
  inputs.EditorAddress = S(ui->EditorAddressTextBox->text());
  inputs.EditorCountry = S(ui->EditorCountryTextBox->text());
  // Kept in this scope because inputs holds only a raw pointer to it until the build is done.
  const std::unique_ptr<TReportImage> logo = LoadLogo(LogoPath());
  inputs.Logo = logo.get();
  bool ok = BuildProjectReport(workbook, inputs, Devices, Config, UiTexts, &error);
  // The acceptance sheet after the report's: who made the report, when the run ended.
  const TLastAcceptance* acceptance = ui->AcceptanceCheckBox->isChecked() ? AcceptanceOfProject() : nullptr;
  if (ok && acceptance)
    ok = AddAcceptanceSheet(workbook, acceptance->Run,
                            {inputs.PlantName, inputs.EditorCompany, inputs.EditorName, acceptance->DateTime}, UiTexts,
                            &error);
  if (ok) {
    // Set before the save, so the next dialog starts from this name even when the save fails.
    Data.ReportFileName = path;
    // An .xls save runs the office converter for seconds: off this thread, the window kept painted.
    auto save = std::async(std::launch::async, [&] { return SaveReport(workbook, path, &error); });
    while (save.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
      QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    ok = save.get();
  }
  QApplication::restoreOverrideCursor();
  if (!ok) {
    // The builder's or saver's error text replaces "%s".
    Host.ShowError(Text(kSection, "CreationError", "An error occured creating Excel file.\n%s"),
                   {QString::fromStdString(error)});
    return;
  }
  // Ok only after the report was built and saved.
  done(ModalResult::Ok);
}
