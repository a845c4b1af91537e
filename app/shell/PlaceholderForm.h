// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <memory>

#include "app/shell/Page.h"

namespace Ui {
class PlaceholderForm;
}

// Stands in for a page this version does not have yet; it only leads back to the menu.
class TPlaceholderForm : public TPage {
  Q_OBJECT
public:
  TPlaceholderForm(TPageHost& host, const QString& name, const char* titleKey, const char* titleDefault,
                   QWidget* parent = nullptr);
  ~TPlaceholderForm() override;

  void ApplyTexts() override;

private:
  const char* TitleKey;
  const char* TitleDefault;
  std::unique_ptr<Ui::PlaceholderForm> ui;
};
