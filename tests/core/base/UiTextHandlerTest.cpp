// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/base/UiTextHandler.h"
#include "tests/TestUtil.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary folder whose lang subfolder holds common.xml, with the language
// names and an OK text, and menu.xml with the menu texts. It also holds broken.xml, which is not
// well-formed.
struct UiTexts : ::testing::Test {
  TTempDir tmp;
  fs::path dir = tmp.path;
  TUiTextHandler texts;

  void SetUp() override {
    fs::create_directories(dir / "lang");
    Write("common.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<LST_TRANSLATIONS lst_translations_name="Common">
  <TRANSLATION translation_ids="IDS_LANGUAGE_NAME"><LST_VALUES>
    <VALUE value_language="en-EN" value_string="English"/>
    <VALUE value_language="it-IT" value_string="Italiano"/>
    <VALUE value_language="xx-XX" value_string=""/>
  </LST_VALUES></TRANSLATION>
  <TRANSLATION translation_ids="IDS_BUTTON_OK"><LST_VALUES>
    <VALUE value_language="en-EN" value_string="OK"/>
  </LST_VALUES></TRANSLATION>
</LST_TRANSLATIONS>)");
    Write("menu.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<LST_TRANSLATIONS lst_translations_name="Main_menu">
  <TRANSLATION translation_ids="IDS_SEARCH_BUTTON"><LST_VALUES>
    <VALUE value_language="en-EN" value_string="Search devices"/>
    <VALUE value_language="it-IT" value_string="Cerca dispositivi"/>
  </LST_VALUES></TRANSLATION>
  <TRANSLATION translation_ids="IDS_TWO_LINES"><LST_VALUES>
    <VALUE value_language="it-IT" value_string=""/>
    <VALUE value_language="en-EN" value_string="first\nsecond \\ \x"/>
  </LST_VALUES></TRANSLATION>
</LST_TRANSLATIONS>)");
    // The tests below still load this folder with the unclosed file present.
    Write("broken.xml", "<LST_TRANSLATIONS><unclosed>");
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir / "lang" / name) << text; }
};

}  // namespace

// The language list is built from IDS_LANGUAGE_NAME as "id=name" pairs, and xx-XX is left out
// because its name is empty. SetLanguage returns false whenever a listed language is chosen. An id
// in other case, the same language in another region, or the number 1040 all choose it-IT. An
// unlisted or empty id gets en-EN.
TEST_F(UiTexts, LanguageListAndSelection) {
  texts.LoadLanguages((dir / "lang").string(), "");
  ASSERT_EQ(texts.Languages, (std::vector<std::string>{"en-EN=English", "it-IT=Italiano"}));
  struct Case {
    const char* asked;
    const char* chosen;
  } cases[] = {{"it-IT", "it-IT"}, {"IT-it", "it-IT"}, {"it-CH", "it-IT"}, {"1040", "it-IT"}, {"fr-FR", "en-EN"},
               {"", "en-EN"}};
  for (const auto& c : cases) {
    EXPECT_FALSE(texts.SetLanguage(c.asked, false)) << c.asked;
    EXPECT_EQ(texts.LanguageId, c.chosen) << c.asked;
  }
}

// Passing true to SetLanguage calls OnTextsChanged exactly once.
TEST_F(UiTexts, LookupNormalisesNamesAndFallsBack) {
  texts.LoadLanguages((dir / "lang").string(), "");
  int notified = 0;
  texts.OnTextsChanged = [&] { ++notified; };
  texts.SetLanguage("it-IT", true);
  EXPECT_EQ(notified, 1);
  // The section is matched against lst_translations_name regardless of case and of space or
  // underscore. "SearchButton" finds IDS_SEARCH_BUTTON.
  EXPECT_EQ(texts.GetText("Main menu", "SearchButton", "Search devices"), "Cerca dispositivi");
  EXPECT_EQ(texts.GetText("MAIN_MENU", "Search_Button", "x"), "Cerca dispositivi");
  // Empty Italian text: the English one of the file.
  EXPECT_EQ(texts.GetText("Main menu", "TwoLines", "x"), "first\nsecond \\ \\x");
  EXPECT_EQ(texts.GetText("Common", "ButtonOk", "x"), "OK");
  // A missing key or section returns the caller's default.
  EXPECT_EQ(texts.GetText("Main menu", "Missing", "default"), "default");
  EXPECT_EQ(texts.GetText("No section", "SearchButton", "default"), "default");
  // de-DE is not listed, so the first listed language, en-EN, is chosen.
  texts.SetLanguage("de-DE", false);  // first line: English
  EXPECT_EQ(texts.GetText("Main menu", "SearchButton", "x"), "Search devices");
}

// Without common.xml, LoadLanguages throws. SetLanguage then returns true because no language is
// known, and GetText returns the caller's default.
TEST_F(UiTexts, MissingListFileFailsAndNoLanguagesGiveDefaults) {
  fs::remove(dir / "lang" / "common.xml");
  EXPECT_THROW(texts.LoadLanguages((dir / "lang").string(), ""), std::exception);
  EXPECT_TRUE(texts.SetLanguage("it-IT", false));
  EXPECT_EQ(texts.GetText("Main menu", "SearchButton", "Search devices"), "Search devices");
}

// A Language subfolder beside the program that holds common.xml is used in place of the given
// folder, and its list replaces the other.
TEST_F(UiTexts, FolderBesideProgramWins) {
  fs::create_directories(dir / "prog" / "Language");
  std::ofstream(dir / "prog" / "Language" / "common.xml")
      << R"(<LST_TRANSLATIONS lst_translations_name="Common"><TRANSLATION translation_ids="IDS_LANGUAGE_NAME">
<LST_VALUES><VALUE value_language="de-DE" value_string="Deutsch"/></LST_VALUES></TRANSLATION></LST_TRANSLATIONS>)";
  texts.LoadLanguages((dir / "lang").string(), (dir / "prog").string());
  EXPECT_EQ(texts.LanguageDir, (dir / "prog" / "Language").string());
  EXPECT_EQ(texts.Languages, std::vector<std::string>{"de-DE=Deutsch"});
}

TEST(UiTextEscapes, BackslashSequences) {
  EXPECT_EQ(UnescapeUiText(R"(a\nb)"), "a\nb");
  EXPECT_EQ(UnescapeUiText(R"(a\\nb)"), "a\\nb");
  EXPECT_EQ(UnescapeUiText(R"(a\tb\)"), "a\\tb\\");
}
