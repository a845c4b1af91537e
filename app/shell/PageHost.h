// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a page may ask of the window that hosts it. Pages and their dialogs reach the window, and one another, only
// through this: they include no window and no other page, and a test hosts a page with a fake of its own.
#include <QString>
#include <QStringList>
#include <functional>

#include "app/shell/MessageDialog.h"

class QWidget;

// The pages the window shows, by kind: a page names the page it leads to, never its object.
enum TPageKind { pkMenu, pkSettings, pkSearch, pkConfiguration, pkView };

// Replaces the file dialogs (tests); returns the chosen path or an empty text for Cancel.
using TFileDialogHook =
    std::function<QString(bool save, const QString& dir, const QString& file, const QString& filter)>;

class TPageHost {
public:
  virtual ~TPageHost() = default;

  // The window's message box; defaultButton: the button Enter presses, where the usual one (Yes, OK) would drop the
  // user's work.
  virtual int MessageDialog(TMsgDlgKind kind, TMsgDlgButtons buttons, const QString& text,
                            TMsgDlgButtons defaultButton = 0) = 0;
  // An error box; format is a text with %s places filled from args (a language text is never the args).
  int ShowError(const QString& format, const QStringList& args = {});
  int AskConfirmation(TMsgDlgButtons buttons, const QString& format, const QStringList& args = {},
                      TMsgDlgButtons defaultButton = 0);

  // Shows the page of that kind once the shown page agreed to be left; the host makes a page when first needed.
  virtual void ShowPage(TPageKind kind) = 0;
  // The menu, with "Software configuration" focused and the menu's buttons brought up to date.
  virtual void ShowHome() = 0;
  // Writes the preferences (only the language when asked); false when they cannot be written.
  virtual bool SavePreferences(bool languageOnly) = 0;
  // Reads every device's configuration with one full polling pass, shown as progress over owner; false when the
  // user cancelled it. The loop keeps running until the page it led to is hidden.
  virtual bool ReadConfiguration(QWidget* owner) = 0;
  // The project report's dialog over owner (made once, so what is typed in it stays for the run); true when it
  // made a report (its file is Data.ReportFileName).
  virtual bool MakeReport(QWidget* owner) = 0;
  // Ends the program as the window's close button does (with its question about an unsaved project).
  virtual void CloseProgram() = 0;
  // Set by tests to answer the file dialogs; empty: the real dialogs.
  virtual const TFileDialogHook& FileDialog() const = 0;
  // A file to save (with suffix added to a name typed without it) or to open, through FileDialog() where set;
  // empty for Cancel.
  QString ChooseFile(QWidget* parent, bool save, const QString& dir, const QString& file, const QString& filter,
                     const QString& suffix);
};
