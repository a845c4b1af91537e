// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/IniFile.h"

#include <filesystem>
#include <sstream>
#include <system_error>

#include "core/base/FileUtil.h"
#include "core/base/MiscRout.h"

namespace {

// The UTF-8 byte order mark: Parse drops it once from the start of the first line, and Text
// doubles it when the output would start with one.
constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

// Each backslash, line feed and carriage return becomes a two-character sequence so that a value
// stays on one line. For example, "a", line feed, "b" becomes a, backslash, n, b.
std::string Escape(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out.push_back(c);
  }
  return out;
}

// Reverses Escape. A backslash followed by anything other than a backslash, "n" or "r", or a
// backslash at the very end, is kept as it is, so a hand-written "C:\dir" keeps its backslash.
std::string Unescape(const std::string& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      char n = v[i + 1];
      if (n == '\\' || n == 'n' || n == 'r') {
        out.push_back(n == 'n' ? '\n' : n == 'r' ? '\r' : '\\');
        ++i;
        continue;
      }
    }
    out.push_back(v[i]);
  }
  return out;
}

}  // namespace

// Parse("") resets the store first, so a missing file leaves only the empty unnamed section and no
// values from an earlier load. An error while checking existence also counts as missing.
bool TIniFile::Load(const std::string& path, std::string* error) {
  Parse("");
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return true;
  std::string text;
  if (!ReadWholeFile(path, text, kMaxSettingsFileSize, error)) return false;
  Parse(text);
  return true;
}

void TIniFile::Parse(const std::string& text) {
  // Index 0 is always the unnamed section, which receives every value that comes before the first
  // header.
  Sections.assign(1, TSection{});
  SectionIndex = {{"", 0}};
  TSection* current = &Sections.front();
  std::istringstream in(text);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    // Only the very first line loses a mark, and only one, which is why Text writes a second mark
    // when a name starts with one.
    if (first && line.rfind(kByteOrderMark, 0) == 0) line.erase(0, 3);
    first = false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    // "[]" names the unnamed section again. A repeated header, in any case, reopens the existing
    // section, so its values merge.
    if (t.front() == '[' && t.back() == ']') {
      // current is taken from the reference returned after any push_back, so it never points into
      // storage that push_back has replaced.
      current = &FindOrAdd(t.substr(1, t.size() - 2));
      continue;
    }
    // The split is at the first "=" of the untrimmed line, and the value is not trimmed. "k = a=b"
    // gives the name "k" and the value " a=b".
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = Trim(line.substr(0, eq));
    if (name.empty()) continue;
    // A repeated name overwrites the earlier value but keeps the earlier position.
    SetIn(*current, name, Unescape(line.substr(eq + 1)));
  }
}

// The unnamed section is written first, without a header. Named sections that have no values are
// skipped, and a blank line separates sections.
std::string TIniFile::Text() const {
  std::string out;
  for (const auto& s : Sections) {
    if (&s != &Sections.front()) {
      if (s.Values.empty()) continue;
      if (!out.empty()) out += "\n";
      out += "[" + s.Name + "]\n";
    }
    for (const auto& v : s.Values) out += v.Name + "=" + Escape(v.Value) + "\n";
  }
  // The reader drops one mark at the start: a first name that begins with one needs another before it.
  if (out.rfind(kByteOrderMark, 0) == 0) out.insert(0, kByteOrderMark);
  return out;
}

// A failure to create the folder is ignored here, because AtomicWriteFile then fails and reports
// it.
bool TIniFile::Save(const std::string& path, std::string* error) const {
  std::error_code ec;
  auto dir = std::filesystem::path(path).parent_path();
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  return AtomicWriteFile(path, Text(), error);
}

TIniFile::TSection* TIniFile::Find(const std::string& section) {
  auto it = SectionIndex.find(section);
  return it == SectionIndex.end() ? nullptr : &Sections[it->second];
}

const TIniFile::TSection* TIniFile::Find(const std::string& section) const {
  auto it = SectionIndex.find(section);
  return it == SectionIndex.end() ? nullptr : &Sections[it->second];
}

TIniFile::TSection& TIniFile::FindOrAdd(const std::string& section) {
  // try_emplace adds the index only for a new name, and Sections.size() is the position that
  // push_back is about to fill. A later lookup of "search" finds "Search" through TLessNoCase and
  // keeps the first spelling.
  auto [it, added] = SectionIndex.try_emplace(section, Sections.size());
  if (added) Sections.push_back(TSection{section, {}, {}});
  return Sections[it->second];
}

void TIniFile::SetIn(TSection& section, const std::string& name, const std::string& value) {
  // This works the same way as FindOrAdd: a new name gets the next position in Values, and an
  // existing name keeps its slot.
  auto [it, added] = section.Index.try_emplace(name, section.Values.size());
  if (added) section.Values.push_back({name, value});
  else section.Values[it->second].Value = value;
}

bool TIniFile::HasSection(const std::string& section) const { return Find(section) != nullptr; }

// The unnamed section at index 0 is never erased. Erasing shifts every later section down by one,
// so the whole index is rebuilt. With three sections, erasing index 1 moves the old index 2 to 1.
void TIniFile::EraseSection(const std::string& section) {
  auto it = SectionIndex.find(section);
  if (it == SectionIndex.end() || it->second == 0) return;
  Sections.erase(Sections.begin() + static_cast<std::ptrdiff_t>(it->second));
  SectionIndex.clear();
  for (size_t i = 0; i < Sections.size(); ++i) SectionIndex.emplace(Sections[i].Name, i);
}

// nullopt tells a missing section or name apart from a present empty value.
std::optional<std::string> TIniFile::Get(const std::string& section, const std::string& name) const {
  const TSection* s = Find(section);
  if (!s) return std::nullopt;
  auto it = s->Index.find(name);
  if (it == s->Index.end()) return std::nullopt;
  return s->Values[it->second].Value;
}

void TIniFile::Set(const std::string& section, const std::string& name, const std::string& value) {
  SetIn(FindOrAdd(section), name, value);
}
