// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A host for a page under test without the main window: it records what the page asked of it and answers its
// message boxes from a list.
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "app/shell/PageHost.h"

class TFakePageHost : public TPageHost {
public:
  struct TBox {
    TMsgDlgKind Kind;
    TMsgDlgButtons Buttons;
    QString Text;
    TMsgDlgButtons DefaultButton;
  };

  int MessageDialog(TMsgDlgKind kind, TMsgDlgButtons buttons, const QString& text,
                    TMsgDlgButtons defaultButton = 0) override {
    Boxes.append({kind, buttons, text, defaultButton});
    return Answers.isEmpty() ? ModalResult::None : Answers.takeFirst();
  }
  void ShowPage(TPageKind kind) override { Shown.append(kind); }
  void ShowHome() override { Shown.append(pkMenu); }
  bool SavePreferences(bool languageOnly) override {
    PreferencesSaved.append(languageOnly);
    return true;
  }
  bool ReadConfiguration(QWidget* owner) override {
    ReadOwners.append(owner);
    return ReadAnswer;
  }
  bool MakeReport(QWidget* owner) override {
    ReportOwners.append(owner);
    return ReportAnswer;
  }
  void CloseProgram() override { ++CloseRequests; }
  const TFileDialogHook& FileDialog() const override { return FileDialogHook; }

  QList<TBox> Boxes;   // every message box asked for, in order
  QList<int> Answers;  // the modal results of the next boxes; None once used up
  QList<TPageKind> Shown;
  QList<bool> PreferencesSaved;
  QList<QWidget*> ReadOwners, ReportOwners;
  bool ReadAnswer = true, ReportAnswer = false;
  int CloseRequests = 0;
  TFileDialogHook FileDialogHook;
};
