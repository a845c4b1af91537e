// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/UiTextHandler.h"

#include <algorithm>
#include <filesystem>

#include "core/base/FileUtil.h"
#include "core/base/FmtException.h"
#include "core/base/MiscRout.h"
#include "core/base/UserDirs.h"
#include "core/base/XmlUtil.h"

namespace fs = std::filesystem;

namespace {

// Loads localized UI texts. LoadLanguages picks the language folder and fills Languages from its
// list file. SetLanguage then resolves an identifier against that list and calls LoadTexts, which
// merges every .xml file of the folder into Texts through AddTexts. GetText looks up (section,
// key) in Texts and falls back to the caller's default. Section and key names are normalized the
// same way on store and on lookup.
std::string LanguagePart(const std::string& id) {
  size_t dash = id.find('-');
  return dash == std::string::npos ? std::string() : id.substr(0, dash);
}

// Returns the whole line when it has no '='.
std::string LineId(const std::string& line) { return line.substr(0, line.find('=')); }

std::string RemoveSeparators(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '.' && c != '_' && c != '-') out.push_back(c);
  return out;
}

}  // namespace

std::string TUiTextHandler::NormalizeName(const std::string& name) { return ToLowerAscii(RemoveSeparators(name)); }

std::string UnescapeUiText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == '\\')) {
      out.push_back(text[i + 1] == 'n' ? '\n' : '\\');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

void TUiTextHandler::LoadLanguages(const std::string& defaultDir, const std::string& programDir) {
  std::error_code ec;
  const fs::path beside = fs::path(programDir) / "Language";
  // The folder beside the program is used only when programDir is given and names a directory;
  // defaultDir is taken without any check.
  LanguageDir = !programDir.empty() && fs::is_directory(beside, ec) ? beside.string() : defaultDir;
  Languages.clear();
  const fs::path common = fs::path(LanguageDir) / "common.xml";
  if (!fs::is_regular_file(common, ec))
    throw FmtException("Language list file not found (%s)", common.string().c_str());
  std::string data, error;
  // A read failure or an XML error both fill error, which goes into the exception message.
  if (!ReadWholeFile(common.string(), data, kMaxXmlSize, &error) || !ParseLanguageList(data, &error))
    throw FmtException("Error reading language list file %s: %s", common.string().c_str(), error.c_str());
}

bool TUiTextHandler::ParseLanguageList(const std::string& xml, std::string* error) {
  Languages.clear();
  pugi::xml_document doc;
  if (!LoadXmlBuffer(xml, doc, error)) return false;
  pugi::xml_node root = doc.document_element();
  // A well-formed file with another root element gives an empty list and still succeeds.
  if (std::string(root.name()) != "LST_TRANSLATIONS") return true;
  for (pugi::xml_node t : root.children("TRANSLATION")) {
    // Only the first translation with this id is read; the break below ends the search after it.
    if (std::string(t.attribute("translation_ids").value()) != "IDS_LANGUAGE_NAME") continue;
    for (pugi::xml_node v : t.child("LST_VALUES").children("VALUE")) {
      std::string id = v.attribute("value_language").value(), name = v.attribute("value_string").value();
      if (!id.empty() && !name.empty()) Languages.push_back(id + "=" + name);
    }
    break;
  }
  return true;
}

bool TUiTextHandler::SetLanguage(const std::string& identifier, bool notify) {
  Texts.reset();
  LanguageId.clear();
  std::string id = identifier;
  long long number;
  // A number such as "1040" becomes its locale name; an unknown number leaves id empty.
  if (ParseInt(id, number) && number >= 0) id = LocaleNameFromNumber(static_cast<int>(number));

  const std::string* chosen = nullptr;
  for (const auto& line : Languages)
    if (EqualsNoCase(LineId(line), id)) {
      chosen = &line;
      break;
    }
  // Falls back to the part before the dash, so "de-AT" picks the first listed "de-..." entry.
  if (!chosen) {
    const std::string part = LanguagePart(id);
    for (const auto& line : Languages)
      if (LanguagePart(LineId(line)) == part) {
        chosen = &line;
        break;
      }
  }
  // The last resort is the first listed language; an empty list leaves chosen null, which reports
  // failure.
  if (!chosen && !Languages.empty()) chosen = &Languages.front();
  if (!chosen) return true;
  const std::string chosenId = LineId(*chosen);
  // LanguageId is set only after loading succeeds, so on failure it stays empty and GetText
  // returns the defaults.
  try {
    LoadTexts(chosenId);
  } catch (const std::exception&) {
    Texts.reset();
    return true;
  }
  LanguageId = chosenId;
  if (notify && OnTextsChanged) OnTextsChanged();
  return false;
}

void TUiTextHandler::LoadTexts(const std::string& language) {
  Texts = std::make_unique<TTable>();
  std::vector<fs::path> files;
  std::error_code ec;
  // A directory error ends the listing quietly; .xml is matched in any case.
  for (fs::directory_iterator it(LanguageDir, ec), end; !ec && it != end; it.increment(ec))
    if (EqualsNoCase(it->path().extension().string(), ".xml")) files.push_back(it->path());
  // A stable order, so that a section and key given twice resolve the same way on every machine.
  std::sort(files.begin(), files.end());
  // Because of the sort, a file later in path order overwrites the keys of earlier ones.
  for (const auto& f : files) LoadTextFile(f.string(), language);
}

void TUiTextHandler::LoadTextFile(const std::string& path, const std::string& language) {
  std::string data;
  if (ReadWholeFile(path, data, kMaxXmlSize)) AddTexts(data, language);
}

void TUiTextHandler::AddTexts(const std::string& xml, const std::string& language) {
  // Creates the table on demand, so AddTexts also works without SetLanguage.
  if (!Texts) Texts = std::make_unique<TTable>();
  pugi::xml_document doc;
  if (!LoadXmlBuffer(xml, doc)) return;
  pugi::xml_node root = doc.document_element();
  if (std::string(root.name()) != "LST_TRANSLATIONS") return;
  // Every translation in a file goes under its normalized list name, so files with the same name
  // merge.
  auto& section = (*Texts)[NormalizeName(root.attribute("lst_translations_name").value())];
  for (pugi::xml_node t : root.children("TRANSLATION")) {
    std::string ident = t.attribute("translation_ids").value();
    // The first three characters of the id are dropped before normalizing: "IDS_OK" gives "ok",
    // and ids of three characters or fewer give the empty key.
    std::string key = NormalizeName(ident.size() > 3 ? ident.substr(3) : std::string());
    const char* taken = nullptr;
    for (pugi::xml_node v : t.child("LST_VALUES").children("VALUE")) {
      const char* lang = v.attribute("value_language").value();
      const char* text = v.attribute("value_string").value();
      // Empty strings are skipped, so they never hide an English text.
      if (!*text) continue;
      if (language == lang) {
        taken = text;
        break;
      }
      // English is kept as a fallback while the search goes on; an exact match later in the values
      // still replaces it.
      if (std::string_view(lang) == "en-EN") taken = text;
    }
    // With neither language present, the key keeps any value from an earlier file.
    if (taken) section[key] = UnescapeUiText(taken);
  }
}

std::string TUiTextHandler::GetText(const std::string& section, const std::string& key,
                                    const std::string& defaultText) const {
  if (!Texts) return defaultText;
  auto s = Texts->find(NormalizeName(section));
  if (s == Texts->end()) return defaultText;
  auto k = s->second.find(NormalizeName(key));
  return k == s->second.end() ? defaultText : k->second;
}
