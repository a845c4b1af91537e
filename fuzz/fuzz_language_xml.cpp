// SPDX-License-Identifier: GPL-3.0-or-later
// Language files: the language list of "common.xml", the choice of a language from it, and the texts of one
// file in that language and in English, looked up as the pages do.
#include "core/base/UiTextHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string xml(reinterpret_cast<const char*>(data), size);
  TUiTextHandler texts;
  if (!texts.ParseLanguageList(xml)) return 0;
  texts.SetLanguage("1040", false);  // no language folder: only the choice runs
  for (const char* language : {"it-IT", "en-EN"}) texts.AddTexts(xml, language);
  texts.GetText("Main Menu", "Exit", "Exit");
  for (const std::string& line : texts.Languages) texts.GetText(line, line, "");
  return 0;
}
