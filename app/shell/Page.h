#pragma once
// What every page of the main window offers it: texts applied on a language change, preparing before it is shown,
// the question before it is left, and the header's home and update buttons.
#include <QWidget>

class QAbstractButton;

class TPage : public QWidget {
  Q_OBJECT
public:
  using QWidget::QWidget;

  // Applies every visible text of the page; run on each language change. A page also calls it once after setupUi.
  virtual void ApplyTexts() = 0;
  // Prepares the page just before the main window shows it.
  virtual void Enter() {}
  // Asked before another page is shown; false keeps this one (a page with unsaved changes asks its question here).
  virtual bool CanLeave() { return true; }

signals:
  void HomeRequested();      // the header's home button
  void SettingsRequested();  // the header's update button

protected:
  // The header buttons of the page's generated UI (either may be null): home leads to the menu, the update button
  // to the settings page and is shown while an update is available.
  void BindHeader(QAbstractButton* home, QAbstractButton* update);
  bool event(QEvent* e) override;

private:
  QAbstractButton* UpdateButton = nullptr;
};
