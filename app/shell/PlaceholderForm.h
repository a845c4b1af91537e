#pragma once
#include <QWidget>

namespace Ui { class PlaceholderForm; }

// Stands in for a page this version does not have yet; it only leads back to the menu.
class TPlaceholderForm : public QWidget {
  Q_OBJECT
public:
  TPlaceholderForm(const QString& name, const char* titleKey, const char* titleDefault, QWidget* parent = nullptr);
  ~TPlaceholderForm() override;

signals:
  void HomeRequested();

protected:
  bool event(QEvent* e) override;

private:
  void ApplyTexts();
  const char* TitleKey;
  const char* TitleDefault;
  Ui::PlaceholderForm* ui;
};
