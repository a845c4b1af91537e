// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings page ("Software configuration"): program version, the state of the software and firmware-package
// updates, installing a downloaded version, its release notes, the restart for new packages, and the language.
#include <QTextBrowser>
#include <QTimer>
#include <memory>

#include "app/shell/Page.h"

namespace Ui {
class SettingsForm;
}
class QVariantAnimation;

// The release notes: a local HTML file, without scripts and without loading anything (images included); links
// open in the desktop's browser.
class TReleaseNotesBrowser : public QTextBrowser {
  Q_OBJECT
public:
  using QTextBrowser::QTextBrowser;
  // Shows the file in Verdana whatever its own styles say; false when it cannot be read.
  bool ShowNotes(const QString& path);
  QVariant loadResource(int type, const QUrl& name) override;
};

class TSettingsForm : public TPage {
  Q_OBJECT
public:
  enum TRefreshCause { rcExplicitRequest, rcTimer, rcOther };

  explicit TSettingsForm(TPageHost& host, QWidget* parent = nullptr);
  ~TSettingsForm() override;

  void ApplyTexts() override;
  void Enter() override;  // the main window shows the page: a software check is requested
  // Selects a tab; quiet: no software check on the way.
  void PreparePage(int tab, bool quiet);
  void Refresh(TRefreshCause cause);

protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void FormShow();
  void TabControlChange();
  void SwInfoSaveButtonClick();
  void SwUpdateInstallButtonClick();
  void SwUpdateNotesLabelClick();
  void RestartButtonClick();
  void BackButtonClick();

  std::unique_ptr<Ui::SettingsForm> ui;
  QTimer UpdateTimer;
  QVariantAnimation* SwUpdateIconCheckingAnimation = nullptr;
  QPixmap CheckingIcon;
  bool CheckOnShow = false;
  int LastShownState = 0;
  int FwLineY = 0;
  int BottomLineY = 0;
};
