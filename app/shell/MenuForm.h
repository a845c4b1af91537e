#pragma once
#include <QWidget>

class QPushButton;
namespace Ui { class MenuForm; }

// The main menu page.
class TMenuForm : public QWidget {
  Q_OBJECT
public:
  explicit TMenuForm(QWidget* parent = nullptr);
  ~TMenuForm() override;

  // Runs the click handler of the menu button named value + "button" (case ignored); nothing for another name.
  void PressMenuButton(const QString& value);
  // The buttons that need a device are enabled exactly when the project holds one.
  void UpdateMenuButtons();
  QPushButton* Button(const char* name) const;

signals:
  // A menu button was pressed (or pressed through PressMenuButton): its control name.
  void MenuAction(const QString& buttonName);

protected:
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;

private:
  void ApplyTexts();
  Ui::MenuForm* ui;
};
