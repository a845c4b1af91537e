// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/settings/SettingsForm.h"

#include <QDesktopServices>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTabBar>
#include <QTextCursor>
#include <QVariantAnimation>

#include "app/shell/Globals.h"
#include "app/shell/PageHost.h"
#include "app/shell/Restyle.h"
#include "app/shell/TextFormat.h"
#include "ui_SettingsForm.h"

namespace {

// Cap on the bytes read from a release notes file (1 MiB); anything past it is cut off before the
// HTML is parsed.
constexpr qint64 kMaxNotesSize = 1 << 20;

// The page's icons, drawn rather than shipped: a busy arc, a tick, a cross and an information mark.
QPixmap DrawIcon(int size, const std::function<void(QPainter&)>& draw) {
  // The pixmap has twice the logical size in pixels with a device pixel ratio of 2, so the drawing
  // code uses logical coordinates and still looks sharp on dense screens: size 16 gives a 32×32
  // pixel image drawn as 16×16.
  QPixmap pixmap(size * 2, size * 2);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  draw(p);
  return pixmap;
}

QPixmap CheckingPixmap() {
  return DrawIcon(16, [](QPainter& p) {
    p.setPen(QPen(QColor("#2f75b5"), 2.5, Qt::SolidLine, Qt::RoundCap));
    // Qt arc angles are in sixteenths of a degree: the arc starts at twelve o'clock and runs 270°
    // counter-clockwise, leaving a quarter open so the rotation is visible.
    p.drawArc(QRectF(2, 2, 12, 12), 90 * 16, 270 * 16);
  });
}

QPixmap ResultPixmap(bool ok) {
  // A filled 22-unit circle inside the 24-unit icon, green with a tick when ok, red with a cross
  // otherwise.
  return DrawIcon(24, [ok](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(ok ? "#3c9a3c" : "#c83c3c"));
    p.drawEllipse(QRectF(1, 1, 22, 22));
    p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (ok) {
      p.drawPolyline(QPolygonF({QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 8.5)}));
    } else {
      p.drawLine(QPointF(8, 8), QPointF(16, 16));
      p.drawLine(QPointF(16, 8), QPointF(8, 16));
    }
  });
}

QPixmap FirmwarePixmap() {
  // An orange disc with a white vertical stroke and a dot under it.
  return DrawIcon(24, [](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#f0a830"));
    p.drawEllipse(QRectF(1, 1, 22, 22));
    p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(12, 6.5), QPointF(12, 13.5));
    p.drawPoint(QPointF(12, 17.5));
  });
}

}  // namespace

// Returns false only when the file cannot be opened; an empty file still returns true and shows an
// empty view.
bool TReleaseNotesBrowser::ShowNotes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  // The bytes are taken as UTF-8.
  setHtml(QString::fromUtf8(file.read(kMaxNotesSize)));
  // Verdana over the whole text, whatever the notes' own styles say.
  QTextCharFormat verdana;
  verdana.setFontFamilies({QStringLiteral("Verdana")});
  QTextCursor all(document());
  all.select(QTextCursor::Document);
  // mergeCharFormat replaces only the font family, so the notes keep their own bold, italics,
  // sizes and colours.
  all.mergeCharFormat(verdana);
  return true;
}

// Overrides QTextBrowser's resource loading: an empty QVariant leaves every image or stylesheet
// the notes refer to unloaded.
QVariant TReleaseNotesBrowser::loadResource(int, const QUrl&) {
  return {};  // the notes come from the service: nothing they name is fetched
}

TSettingsForm::TSettingsForm(TPageHost& host, QWidget* parent)
    : TPage(host, parent), ui(std::make_unique<Ui::SettingsForm>()) {
  ui->setupUi(this);
  // Adding a tab styles its widgets before the form has set their style properties (a page made while the window
  // shows keeps that): style them again.
  RestyleTree(ui->TabControl);
  // Lets the style sheet paint this widget's background.
  setAttribute(Qt::WA_StyledBackground);
  // The tabs are switched only from code (PreparePage); the header label shows the current tab's
  // title instead of the bar.
  ui->TabControl->tabBar()->hide();
  BindHeader(ui->HomeButton, ui->AppUpdateButton);
  Anchor(ui->TabControl, akRight | akBottom);
  Anchor(ui->SwInfoLayout, akRight | akBottom);
  Anchor(ui->SwUpdateNotesLayout, akRight | akBottom);
  Anchor(ui->SwInfoSaveButton, akMoveX | akMoveY);

  // FormCreate: the design-time lines, from which hidden lines are closed up.
  FwLineY = ui->FwUpdateLayout->y();
  BottomLineY = ui->SwInfoBottomLayout->y();

  // The unrotated icon is kept as the source of every animation frame, so rotations never add up.
  CheckingIcon = CheckingPixmap();
  ui->SwUpdateIconCheckingPanel->setPixmap(CheckingIcon);
  ui->SwUpdateIconResultOkPanel->setPixmap(ResultPixmap(true));
  ui->SwUpdateIconResultKoPanel->setPixmap(ResultPixmap(false));
  ui->FwUpdateStateIconPanel->setPixmap(FirmwarePixmap());
  // The angle runs from 0 to 359 in 3 seconds and loops forever (count -1); each value redraws the
  // icon.
  SwUpdateIconCheckingAnimation = new QVariantAnimation(this);
  SwUpdateIconCheckingAnimation->setObjectName("SwUpdateIconCheckingAnimation");
  SwUpdateIconCheckingAnimation->setStartValue(0.0);
  SwUpdateIconCheckingAnimation->setEndValue(359.0);
  SwUpdateIconCheckingAnimation->setDuration(3000);
  SwUpdateIconCheckingAnimation->setLoopCount(-1);
  connect(SwUpdateIconCheckingAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& angle) {
    // Each frame starts from a transparent pixmap of the same size and ratio; rotating about (8,
    // 8), the centre of the 16-unit icon in logical units, turns the arc in place.
    QPixmap rotated(CheckingIcon.size());
    rotated.setDevicePixelRatio(CheckingIcon.devicePixelRatio());
    rotated.fill(Qt::transparent);
    QPainter p(&rotated);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(8, 8);
    p.rotate(angle.toDouble());
    p.translate(-8, -8);
    p.drawPixmap(0, 0, CheckingIcon);
    p.end();
    ui->SwUpdateIconCheckingPanel->setPixmap(rotated);
  });

  // While the settings tab is shown, this polls the updater's state every 250 ms; a timer refresh
  // does nothing unless the state has changed.
  UpdateTimer.setParent(this);
  UpdateTimer.setObjectName("UpdateTimer");
  UpdateTimer.setInterval(250);
  connect(&UpdateTimer, &QTimer::timeout, this, [this] { Refresh(rcTimer); });

  connect(ui->TabControl, &QTabWidget::currentChanged, this, &TSettingsForm::TabControlChange);
  // Picking a language only enables Save; the language changes when it is saved.
  connect(ui->LanguageComboBox, &QComboBox::activated, this, [this] { ui->SwInfoSaveButton->setEnabled(true); });
  connect(ui->SwInfoSaveButton, &QPushButton::clicked, this, &TSettingsForm::SwInfoSaveButtonClick);
  connect(ui->SwUpdateInstallButton, &QPushButton::clicked, this, &TSettingsForm::SwUpdateInstallButtonClick);
  connect(ui->RestartButton, &QPushButton::clicked, this, &TSettingsForm::RestartButtonClick);
  connect(ui->BackButton, &QPushButton::clicked, this, &TSettingsForm::BackButtonClick);
  // The filter catches a mouse release on the label and treats it as a click.
  ui->SwUpdateNotesLabel->installEventFilter(this);
  connect(ui->SwUpdateNotesWebBrowser, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
    // Only web and mail links leave the page, and only to the desktop's own programs.
    if (url.scheme() == "https" || url.scheme() == "http" || url.scheme() == "mailto") QDesktopServices::openUrl(url);
  });
  // The notes label is a link: a click on it opens the notes.
  ui->SwUpdateNotesLabel->setTextInteractionFlags(Qt::NoTextInteraction);
  ui->SwUpdateNotesLabel->setAttribute(Qt::WA_Hover);
  ApplyTexts();
  // rcOther draws the current state without starting a check.
  Refresh(rcOther);
}

TSettingsForm::~TSettingsForm() = default;

namespace {

// The program is free software under the GPL: its licence stands beside its version.
QString VersionText() {
  return Q(Config.ClientName + ": " + Config.ProductVersionText) + " - " +
         Text("SW Info", "Licence", "licence GPL 3 or later");
}

}  // namespace

void TSettingsForm::ApplyTexts() {
  ui->BackButton->setText(Text("Common", "BackButton", "back"));
  ui->HomeButton->setText(Text("Common", "HomeButton", "home"));
  ui->AppUpdateButton->setToolTip(Text("Common", "AppUpdateButtonHint", "A software update is available"));
  ui->TabControl->setTabText(0, Text("SW Info", "HeaderTitle", "Software configuration"));
  ui->VersionTagLabel->setText(Text("SW Info", "Version", "Version :"));
  ui->VersionLabel->setText(VersionText());
  // The translated text is escaped before it goes into the HTML underline, so characters such as <
  // or & in a translation stay text.
  ui->SwUpdateNotesLabel->setText("<u>" + Text("SW Info", "SwUpdateNotes", "What's new").toHtmlEscaped() + "</u>");
  ui->SwUpdateInstallButton->setText(Text("SW Info", "SwUpdateInstall", "Install"));
  ui->FwUpdateStateLabel->setText(Text("SW Info", "FwUpdateAvailable", "New firmware available, please restart"));
  ui->RestartButton->setText(Text("SW Info", "RestartButton", "Restart"));
  ui->LanguageLabel->setText(Text("SW Info", "Language", "Language :"));
  ui->SwInfoSaveButton->setText(Text("SW Info", "SaveButton", "Save"));
  ui->HeaderTitleLabel->setText(ui->TabControl->tabText(ui->TabControl->currentIndex()));
}

void TSettingsForm::Enter() {
  // Shows the settings tab with CheckOnShow set, so entering the page starts an update check.
  PreparePage(0, false);
  FormShow();
}

void TSettingsForm::FormShow() {
  ui->VersionLabel->setText(VersionText());
  // The list is filled only once. Each "id=name" line shows the name and stores the id as item
  // data; lines without '=' are skipped.
  if (ui->LanguageComboBox->count() == 0) {
    for (const std::string& line : UiTexts.Languages) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      ui->LanguageComboBox->addItem(Q(line.substr(eq + 1)), Q(line.substr(0, eq)));
    }
  }
  // findData returns -1 when the current language id is not listed, which leaves the box with no
  // selection.
  ui->LanguageComboBox->setCurrentIndex(ui->LanguageComboBox->findData(Q(UiTexts.LanguageId)));
  ui->SwInfoSaveButton->setEnabled(false);
}

void TSettingsForm::showEvent(QShowEvent* e) {
  TPage::showEvent(e);
  // Restarts the spinner only if Refresh left it visible; hideEvent stops both the spinner and the
  // poll.
  if (!ui->SwUpdateIconCheckingPanel->isHidden()) SwUpdateIconCheckingAnimation->start();
}

void TSettingsForm::hideEvent(QHideEvent* e) {
  UpdateTimer.stop();
  SwUpdateIconCheckingAnimation->stop();
  TPage::hideEvent(e);
}

bool TSettingsForm::eventFilter(QObject* watched, QEvent* e) {
  if (watched == ui->SwUpdateNotesLabel && e->type() == QEvent::MouseButtonRelease) {
    SwUpdateNotesLabelClick();
    // Returning true consumes the release so the label does nothing else with it.
    return true;
  }
  return TPage::eventFilter(watched, e);
}

void TSettingsForm::mousePressEvent(QMouseEvent* e) {
  // A click on the page itself also saves, as its Save button does.
  if (ui->TabControl->currentWidget() == ui->SwInfoTabItem) SwInfoSaveButtonClick();
  TPage::mousePressEvent(e);
}

void TSettingsForm::PreparePage(int tab, bool quiet) {
  CheckOnShow = !quiet;
  // The blocker keeps setCurrentIndex from emitting currentChanged, so TabControlChange runs
  // exactly once, even when the index does not change.
  const QSignalBlocker block(ui->TabControl);
  ui->TabControl->setCurrentIndex(tab);
  TabControlChange();
}

void TSettingsForm::TabControlChange() {
  ui->HeaderTitleLabel->setText(ui->TabControl->tabText(ui->TabControl->currentIndex()));
  const bool settings = ui->TabControl->currentWidget() == ui->SwInfoTabItem;
  if (settings)
    UpdateTimer.start();
  else
    UpdateTimer.stop();
  // Refresh clears CheckOnShow, so a check is asked for at most once for each PreparePage.
  if (settings && CheckOnShow) Refresh(rcExplicitRequest);
}

void TSettingsForm::Refresh(TRefreshCause cause) {
  CheckOnShow = false;
  // An explicit request puts an enabled updater into state 3 (checking) and forgets the shown
  // state.
  if (cause == rcExplicitRequest) {
    if (SoftwareUpdater.Enabled) {
      SoftwareUpdater.Request = 2;
      SoftwareUpdater.NotifyFlags = 2;
      SoftwareUpdater.State = 3;
    }
    LastShownState = 0;
  }
  const int s = SoftwareUpdater.State;
  // Timer ticks only redraw when the state differs from the one last drawn.
  if (cause == rcTimer && s == LastShownState) return;
  LastShownState = s;
  const bool failed = SoftwareUpdater.CheckResult == 2;

  // State 0 hides the whole update line.
  ui->SwUpdate1Layout->setVisible(s != 0);
  const QString serviceError =
      Text("SW Info", "SwUpdateRemoteError", "An error occurred while connecting to the update server");
  QString state;
  if (s == 1) {
    state = Q(SoftwareUpdater.StateMessage());
  } else if (s == 2) {
    state = failed ? serviceError : Text("SW Info", "SwUpdateUpdated", "The current version is up to date");
  } else if (s == 3) {
    state = Text("SW Info", "SwUpdateChecking", "Checking...");
  } else if (s == 4) {
    const QString ready =
        failed ? Text("SW Info", "SwUpdateReadyInstallKo", "A pre-downloaded version %s is ready to be installed")
               : Text("SW Info", "SwUpdateReadyInstallOk", "Version %s is ready to be installed");
    state = (failed ? serviceError + "\n" : QString()) +
            FormatText(ready, {Q(SoftwareUpdater.InstallerVersionText("", 1))});
  } else if (s == 5) {
    // Installed by the package manager: it installs the new version, this program only tells about it.
    state = FormatText(
        Text("SW Info", "SwUpdatePackageManager", "Version %s is available: the system's package manager installs it"),
        {Q(SoftwareUpdater.AvailableVersionText())});
  } else if (s >= 100) {
    // States from 100 up hold the download percentage: state 142 gives "42" as the value in the
    // downloading text.
    state = FormatText(Text("SW Info", "SwUpdateDownloading", "Downloading... %u%%"), {QString::number(s - 100)});
  }
  ui->SwUpdateStateLabel->setText(state);

  // The spinner shows while checking (3) and while downloading (100 and up).
  const bool checking = s == 3 || s >= 100;
  ui->SwUpdateIconCheckingPanel->setVisible(checking);
  if (checking && isVisible()) {
    if (SwUpdateIconCheckingAnimation->state() != QAbstractAnimation::Running) SwUpdateIconCheckingAnimation->start();
  } else
    SwUpdateIconCheckingAnimation->stop();
  // With no spinner and no state message (state 1), one result icon shows: the cross when
  // CheckResult is 2, else the tick.
  ui->SwUpdateIconResultOkPanel->setVisible(!checking && s != 1 && !failed);
  ui->SwUpdateIconResultKoPanel->setVisible(!checking && s != 1 && failed);

  ui->SwUpdateInstallButton->setVisible(s == 4);
  ui->SwUpdate2Layout->setVisible(s == 4);
  // The notes link needs an installer ready (state 4) and a known notes path.
  ui->SwUpdateNotesLabel->setVisible(s == 4 && !SoftwareUpdater.ReleaseNotesPath("").empty());
  ui->FwUpdateLayout->setVisible(PackageUpdater.State == 2);

  // Hidden lines are closed up from the design-time positions: if the install line (30 high) and
  // the firmware line (40 high) are both hidden, the firmware line moves up 30 and the bottom line
  // moves up 70.
  const int installGap = ui->SwUpdate2Layout->isHidden() ? ui->SwUpdate2Layout->height() : 0;
  const int firmwareGap = ui->FwUpdateLayout->isHidden() ? ui->FwUpdateLayout->height() : 0;
  ui->FwUpdateLayout->move(ui->FwUpdateLayout->x(), FwLineY - installGap);
  ui->SwInfoBottomLayout->move(ui->SwInfoBottomLayout->x(), BottomLineY - installGap - firmwareGap);
}

void TSettingsForm::SwInfoSaveButtonClick() {
  const int index = ui->LanguageComboBox->currentIndex();
  // Index -1 (nothing chosen) leaves the language alone, and so does choosing the language already
  // in use.
  if (index >= 0) {
    const std::string id = S(ui->LanguageComboBox->itemData(index).toString());
    if (id != UiTexts.LanguageId) UiTexts.SetLanguage(id, true);
  }
  // Redraws the header title and the update state, so they appear in the language just chosen.
  TabControlChange();
  Refresh(rcOther);
  // If saving the preferences fails, Save stays enabled so the user can try again.
  if (Host.SavePreferences(true)) ui->SwInfoSaveButton->setEnabled(false);
}

void TSettingsForm::SwUpdateInstallButtonClick() {
  const int answer =
      Host.AskConfirmation(mbYes | mbNo,
                           Text("SW Info", "SwUpdateInstallHint",
                                "Program will be closed and %s %s will be installed. Would you like to continue?"),
                           {Q(Config.ClientName), Q(SoftwareUpdater.InstallerVersionText("", 0))});
  // Any answer other than Yes cancels the install.
  if (answer != ModalResult::Yes) return;
  // The program closes only when Install reports success.
  if (SoftwareUpdater.Install("", true)) Host.CloseProgram();  // the installer takes over
}

void TSettingsForm::SwUpdateNotesLabelClick() {
  // The notes tab is titled with the program name and the installer version, and the hidden tab
  // bar passes that title to the header.
  ui->TabControl->setTabText(1, Q(Config.ClientName + " " + SoftwareUpdater.InstallerVersionText("", 0) + " - ") +
                                    Text("SW Info", "SwUpdateNotes", "What's new"));
  ui->SwUpdateNotesWebBrowser->ShowNotes(Q(SoftwareUpdater.ReleaseNotesPath("")));
  PreparePage(1, false);
}

void TSettingsForm::RestartButtonClick() {
  // The flag is set before closing, so the restart request is in place when the program shuts
  // down.
  Data.RestartRequested = true;
  Host.CloseProgram();
}

void TSettingsForm::BackButtonClick() {
  // Back from the notes returns quietly to the settings tab, without a new check; from the
  // settings tab it goes home.
  if (ui->TabControl->currentWidget() == ui->SwUpdateNotesTabItem)
    PreparePage(0, true);
  else
    emit HomeRequested();
}
