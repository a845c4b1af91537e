// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class ProjectReportForm;
}

// The project report dialog: collects the plant, recipient (with logo) and editor texts, asks for the output file
// and fills the report template. Made when first needed; what is typed stays for the rest of the run, the editor's
// texts also across runs (through the preferences).
class TPageHost;
struct TLastAcceptance;

class TProjectReportForm : public QDialog {
  Q_OBJECT
public:
  explicit TProjectReportForm(TPageHost& host, QWidget* parent = nullptr);
  ~TProjectReportForm() override;

  void ApplyTexts();
  // The chosen logo file (the logo panel's tag); empty when none.
  QString LogoPath() const;

protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void showEvent(QShowEvent* e) override;  // FormShow
  void hideEvent(QHideEvent* e) override;  // FormHide
  void reject() override;                  // Escape acts as the close button

private:
  TPageHost& Host;
  void CloseButtonClick();
  void RecipientLogoPanelClick();
  void RecipientLogoDeleteButtonClick();
  void GenerateButtonClick();
  // Shows the picture of path in the logo panel; false (the hint shown instead) when it cannot be loaded.
  bool ShowLogo(const QString& path);
  // The file dialogs, or the main window's stand-in for them in tests.
  QString ChooseFile(bool save, const QString& dir, const QString& file, const QString& filter);
  // The last acceptance run when it checked the project open now; null otherwise.
  const TLastAcceptance* AcceptanceOfProject() const;

  std::unique_ptr<Ui::ProjectReportForm> ui;
};
