// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Localized UI texts: every visible text is looked up by (section, key) with the English default in the code.
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class TUiTextHandler {
public:
  // Chooses LanguageDir ("Language" beside the program file wins over defaultDir) and reads the language list
  // from its "common.xml". Throws when that file is missing.
  void LoadLanguages(const std::string& defaultDir, const std::string& programDir);
  // Selects the language (a name, or a Windows locale number) and loads its texts; true when it failed (every
  // text then shows its default). With notify, OnTextsChanged runs afterwards.
  bool SetLanguage(const std::string& identifier, bool notify);
  std::string GetText(const std::string& section, const std::string& key, const std::string& defaultText) const;
  // The language list from the text of a "common.xml"; false with a reason when it is not well-formed XML.
  bool ParseLanguageList(const std::string& xml, std::string* error = nullptr);
  // Adds the texts of one language file's text in that language (English where it has none); a file that is
  // not a translation list adds nothing.
  void AddTexts(const std::string& xml, const std::string& language);

  std::vector<std::string> Languages;  // "id=display name", in the order of the list file
  std::string LanguageId;
  std::string LanguageDir;
  std::function<void()> OnTextsChanged;

  // Removes every space, '.', '_' and '-' and folds case: the form sections and keys are compared in.
  static std::string NormalizeName(const std::string& name);

private:
  void LoadTexts(const std::string& language);
  void LoadTextFile(const std::string& path, const std::string& language);
  using TTable = std::map<std::string, std::map<std::string, std::string>>;
  std::unique_ptr<TTable> Texts;
};

// Backslash + n is a line feed, backslash + backslash one backslash; other backslashes stay.
std::string UnescapeUiText(const std::string& text);
