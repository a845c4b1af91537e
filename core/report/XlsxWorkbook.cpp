// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/report/XlsxWorkbook.h"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <pugixml.hpp>
#include <sstream>

#include "core/base/FileUtil.h"
#include "core/base/MiscRout.h"
#include "core/base/XmlUtil.h"
#include "core/base/ZipReader.h"

namespace {

// These namespace and relationship-type strings are compared byte for byte with the Type
// attributes and xmlns values read from the package, so they must stay exactly as the Open XML
// schemas spell them.
constexpr const char* kRelsNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kPackageRelsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kDrawingRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing";
constexpr const char* kImageRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
constexpr const char* kOfficeDocRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
// These content types go into [Content_Types].xml for the parts this code adds: drawings here,
// worksheets below.
constexpr const char* kDrawingContentType = "application/vnd.openxmlformats-officedocument.drawing+xml";
constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kWorksheetRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
constexpr const char* kStylesRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
constexpr const char* kAppPropertiesRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties";
constexpr const char* kWorksheetContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
// Sheet names: at most 31 characters, none of these, not starting or ending with an apostrophe.
constexpr size_t kMaxSheetNameChars = 31;
// AddSheet checks these with find_first_of, so any one of these bytes anywhere in a name rejects
// it.
constexpr const char* kSheetNameForbidden = "[]:*?/\\";
constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// These are the sheet's limits: row 1048576 and column 16384 (XFD) are the last ones, and every
// position this code writes is kept inside them.
constexpr int kMaxRow = 1048576, kMaxCol = 16384;
// Whitespace-only texts (a cell holding " ") survive a load and save.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

// Always returns false, so callers can write "return Fail(error, ...)". error may be null, and
// then the reason is dropped.
bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// Local name of an element ("x:row" -> "row"): parts may use any prefix for their main namespace.
std::string_view LocalName(const pugi::xml_node& node) {
  // A name without a colon comes back whole; only the first colon splits it.
  std::string_view name = node.name();
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Gives the first element child with that local name, or a null node. pugixml's null nodes answer
// every query with further null nodes, so chains such as Child(Child(root, "sheets"), "sheet")
// need no check in between.
pugi::xml_node Child(const pugi::xml_node& node, std::string_view local) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && LocalName(c) == local) return c;
  return {};
}

// The prefix (with its colon) the element's own name carries, for new siblings and children.
std::string PrefixOf(const pugi::xml_node& node) {
  // "x:row" gives "x:" and "row" gives "", so PrefixOf(node) + "c" names a new element under the
  // same namespace binding as node.
  std::string_view name = node.name();
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon + 1));
}

// Folder of a part ("xl/worksheets/sheet1.xml" -> "xl/worksheets/").
std::string FolderOf(const std::string& part) {
  // A part at the package root, such as "[Content_Types].xml", has the folder "".
  const size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// Gives the relationships part of a part: "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels". The
// empty name "" stands for the package itself and gives "_rels/.rels", which is how Rels("") reads
// the package relationships.
std::string RelsPathOf(const std::string& part) {
  const size_t slash = part.rfind('/');
  const std::string name = slash == std::string::npos ? part : part.substr(slash + 1);
  return FolderOf(part) + "_rels/" + name + ".rels";
}

// A relationship's target resolved against the folder of its source part; "" when it leaves the package.
std::string ResolveTarget(const std::string& sourceFolder, const std::string& target) {
  // Segments are collected on a stack: "." and empty segments are skipped, ".." pops one, and
  // popping past the root makes push return false. Example: source folder "xl/worksheets/" and
  // target "../drawings/drawing1.xml" give "xl/drawings/drawing1.xml". A target starting with "/"
  // is taken from the package root instead.
  std::vector<std::string> parts;
  auto push = [&parts](const std::string& path) {
    std::stringstream ss(path);
    std::string seg;
    while (std::getline(ss, seg, '/')) {
      if (seg.empty() || seg == ".") continue;
      if (seg == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
      } else {
        parts.push_back(seg);
      }
    }
    return true;
  };
  if (target.empty() || target.find("://") != std::string::npos) return "";
  if (target[0] != '/' && !push(sourceFolder)) return "";
  if (!push(target)) return "";
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Drops the characters XML 1.0 cannot hold (control characters but tab, line feed and carriage return).
std::string XmlSafeText(const std::string& text) {
  // Only single bytes below 0x20 are dropped. UTF-8 sequences, whose bytes are all at or above
  // 0x80, pass untouched, so valid UTF-8 stays valid. Example: "A\x01B\tC" -> "AB\tC".
  std::string out;
  out.reserve(text.size());
  for (unsigned char ch : text)
    if (ch >= 0x20 || ch == '\t' || ch == '\n' || ch == '\r') out += static_cast<char>(ch);
  return out;
}

// std::to_chars without a format gives the shortest text that reads back as the same double,
// whatever the locale: 0.1 -> "0.1", 45000.0 -> "45000", 12.5 -> "12.5". Cell values and numeric
// attributes are written through it.
std::string NumberText(double value) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// A missing attribute gives fallback; a present one is parsed by pugixml.
double AttrNumber(const pugi::xml_node& node, const char* name, double fallback) {
  const pugi::xml_attribute a = node.attribute(name);
  return a ? a.as_double(fallback) : fallback;
}

// Only the schema's spellings of true count, "1" and "true". "0", "false", any other text and a
// missing attribute all give false.
bool AttrTrue(const pugi::xml_node& node, const char* name) {
  const std::string v = node.attribute(name).value();
  return v == "1" || v == "true";
}

}  // namespace

// Reads an A1 reference with optional "$" marks: the letters as a base-26 number with A=1, then
// the row digits. "$B$12" -> row 12, col 2; "AB3" -> col 1*26+2 = 28; "XFD1" -> 24*676+6*26+4 =
// 16384, the last column, while "XFE1" is rejected. Lowercase letters are accepted. It rejects a
// reference with no letters or no digits, more than 3 letters or 7 digits (so the numbers cannot
// overflow), trailing characters, row 0, or a position past the sheet. On false, row and col keep
// their old values.
bool ParseCellRef(const std::string& ref, int& row, int& col) {
  size_t i = 0;
  if (i < ref.size() && ref[i] == '$') ++i;
  long c = 0;
  size_t letters = 0;
  while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
    c = c * 26 + (std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
    ++i;
    if (++letters > 3) return false;
  }
  if (letters == 0) return false;
  if (i < ref.size() && ref[i] == '$') ++i;
  long r = 0;
  size_t digits = 0;
  while (i < ref.size() && std::isdigit(static_cast<unsigned char>(ref[i]))) {
    r = r * 10 + (ref[i] - '0');
    ++i;
    if (++digits > 7) return false;
  }
  if (digits == 0 || i != ref.size() || r < 1 || r > kMaxRow || c > kMaxCol) return false;
  row = static_cast<int>(r);
  col = static_cast<int>(c);
  return true;
}

// Reverses ParseCellRef. Each step takes (c-1)%26 as the next letter from the right and moves on
// to (c-1)/26. Example: col 28 -> 27%26=1, 'B', then c=1 -> 'A', so CellRef(3, 28) is "AB3". A
// column below 1 yields no letters, only the row number.
std::string CellRef(int row, int col) {
  std::string letters;
  for (int c = col; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  return letters + std::to_string(row);
}

// Holds the whole state of an opened or created workbook. Parts holds every part's bytes; parts
// the code reads or edits also live in Docs as parsed documents, and those are serialized again on
// save. Load reads Sheets and Names once, and AddSheet extends Sheets. SheetPart and SheetData
// pick the worksheet that all cell calls act on.
struct TXlsxWorkbook::TImpl {
  // Every part of the package in archive order; parts edited as XML are serialized again on save.
  std::vector<std::pair<std::string, std::string>> Parts;
  // Keyed by the part's name in Parts. A part in Docs is written from its document, never from its
  // bytes in Parts, which still hold the state at load.
  std::map<std::string, std::unique_ptr<pugi::xml_document>> Docs;  // edited parts by name
  // Part is the resolved path of the sheet's worksheet part, empty when its r:id matches no
  // relationship. Index is the sheet's position in the workbook's sheet list.
  struct TSheet {
    std::string Name, Part;
    int Index = 0;
  };
  std::vector<TSheet> Sheets;
  // A defined name with its formula text. LocalSheet is its localSheetId, or -1 for a name that
  // covers the whole workbook.
  struct TName {
    std::string Name, Text;
    int LocalSheet = -1;
  };
  std::vector<TName> Names;
  // Load replaces this with the target of the package's officeDocument relationship, when there is
  // one.
  std::string WorkbookPart = "xl/workbook.xml";
  std::string SheetPart;  // the sheet the cell calls act on: the active one, or the last one added
  // The sheetData element of SheetPart's document. It is a null node after Create until AddSheet
  // runs, and HasSheet tests exactly this.
  pugi::xml_node SheetData;
  // Each part loaded as XML, serialized as it came: a part that serializes the same on save was not changed, and
  // its own bytes are written back.
  std::map<std::string, std::string> LoadedText;
  // Keyed by cellXfs index. Once a style has a bold twin, further SetBold calls on cells of that
  // style reuse it instead of adding another font and xf.
  std::map<int, int> BoldStyles;  // a cell style and its bold twin added to the style sheet

  // The declaration is written by hand and the body raw, with no indentation added. Load and save
  // both go through here, so an untouched document produces the same string both times and
  // SaveToMemory can recognise it.
  static std::string Serialize(const pugi::xml_document& doc) {
    std::ostringstream out;
    out << kXmlDeclaration;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
  }

  // Searches linearly by exact name. The pointer goes into the Parts vector and stays valid only
  // until Parts grows, as it does in Doc with create and for AddImage's media part.
  std::string* FindPart(const std::string& name) {
    for (auto& p : Parts)
      if (p.first == name) return &p.second;
    return nullptr;
  }
  // Shares the search of the non-const overload, which changes nothing.
  const std::string* FindPart(const std::string& name) const { return const_cast<TImpl*>(this)->FindPart(name); }

  // The index-th child element of node named local; null when there are fewer.
  static pugi::xml_node NthChild(const pugi::xml_node& node, std::string_view local, int index) {
    // index is counted down only on matching elements, so index 2 returns the third "xf". A
    // negative index never reaches 0 and gives a null node.
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element && LocalName(c) == local && index-- == 0) return c;
    return {};
  }
  static int CountChildren(const pugi::xml_node& node, std::string_view local) {
    int n = 0;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element && LocalName(c) == local) ++n;
    return n;
  }
  // A list's "count" attribute brought up to its children, where the list has one.
  static void Recount(pugi::xml_node list, std::string_view local) {
    // A list without a count attribute is left without one; only an existing count is updated.
    if (list.attribute("count")) list.attribute("count") = CountChildren(list, local);
  }

  // The document properties list the sheets' titles under the heading of worksheets: the new sheet's title goes
  // after theirs. Left as they are when they hold no such list.
  void AddSheetTitle(const std::string& name) {
    // Keeps the app properties part in step with a new sheet. The part is found through the
    // package relationships (the last match wins) and loaded without reporting errors: when it is
    // missing or does not parse, the title is simply not added.
    std::string appPart;
    for (const TRel& r : Rels(""))
      if (r.Type == kAppPropertiesRelType && !r.Target.empty() && FindPart(r.Target)) appPart = r.Target;
    pugi::xml_document* app = appPart.empty() ? nullptr : Doc(appPart, false, nullptr);
    if (!app) return;
    const pugi::xml_node root = app->document_element();
    pugi::xml_node headings = Child(Child(root, "HeadingPairs"), "vector");
    pugi::xml_node titles = Child(Child(root, "TitlesOfParts"), "vector");
    if (!headings || !titles) return;
    std::vector<pugi::xml_node> titleNodes;
    for (pugi::xml_node t = titles.first_child(); t; t = t.next_sibling())
      if (t.type() == pugi::node_element) titleNodes.push_back(t);
    // Headings come in pairs (name, count); the worksheets' one covers exactly the sheets named before this one.
    std::vector<std::string> before;
    // Sheets already holds the new sheet, because AddSheet pushes it before calling this, so the
    // names before it are all but the last.
    for (size_t i = 0; i + 1 < Sheets.size(); ++i) before.push_back(Sheets[i].Name);
    size_t first = 0;
    // HeadingPairs alternates a name variant and a count variant, so the loop steps two siblings
    // at a time. first is the index in the titles where the current heading's titles start.
    // Example: headings ("Worksheets", 2) and ("Named Ranges", 1) with titles Sheet1, Sheet2,
    // Print_Area. Adding Sheet3, the first pair's 2 titles equal the 2 earlier sheets, so its
    // count becomes 3, Sheet3 is inserted after Sheet2, and the vector's size goes from 3 to 4.
    for (pugi::xml_node v = Child(headings, "variant"); v; v = v.next_sibling().next_sibling()) {
      pugi::xml_node countVariant = v.next_sibling();
      pugi::xml_node count = countVariant.first_child();
      if (!count) return;
      const int n = count.text().as_int(-1);
      // A count that is missing, negative or runs past the titles means the list is not
      // understood, and nothing is changed.
      if (n < 0 || first + n > titleNodes.size()) return;
      // The heading's own name is not read. The worksheets' heading is recognised only by its
      // titles being exactly the earlier sheets' names, in order.
      bool matches = static_cast<size_t>(n) == before.size();
      for (int i = 0; matches && i < n; ++i) matches = titleNodes[first + i].text().get() == before[i];
      if (matches) {
        count.text().set(n + 1);
        // The new title copies the element name of the first existing title, or uses lpstr with
        // the vector's prefix when there is none, so the vector holds one element type.
        const std::string element = titleNodes.empty() ? PrefixOf(titles) + "lpstr" : titleNodes.front().name();
        // The title goes after the heading's last title. For a heading of zero titles it goes
        // before the next heading's first title, or at the end when there is none.
        pugi::xml_node title =
            n > 0 ? titles.insert_child_after(element.c_str(), titleNodes[first + n - 1])
                  : (first < titleNodes.size() ? titles.insert_child_before(element.c_str(), titleNodes[first])
                                               : titles.append_child(element.c_str()));
        title.text().set(name.c_str());
        // The vector's size attribute counts the titles of all headings, hence the total plus one
        // rather than n + 1.
        if (titles.attribute("size")) titles.attribute("size") = static_cast<int>(titleNodes.size() + 1);
        return;
      }
      first += n;
    }
  }

  // The part as an editable document (loaded on first use; created when asked and missing).
  pugi::xml_document* Doc(const std::string& name, bool create, std::string* error) {
    // Each part is parsed at most once. Later calls from any method get the same document, so
    // edits build up in it until save.
    if (auto it = Docs.find(name); it != Docs.end()) return it->second.get();
    auto doc = std::make_unique<pugi::xml_document>();
    if (const std::string* data = FindPart(name)) {
      std::string why;
      // A parse failure is not cached: the part stays in Parts with its bytes, and the next call
      // tries again and fails the same way.
      if (!LoadXmlBuffer(*data, *doc, &why, kParseOptions)) {
        Fail(error, name + ": " + why);
        return nullptr;
      }
      // This load-time serialization is compared with the save-time one to tell whether the
      // document was changed.
      LoadedText[name] = Serialize(*doc);
    } else if (create) {
      // A new part gets an empty entry at the end of Parts, which fixes its place in the archive.
      // Its document starts empty and the caller builds its root. It has no LoadedText, so it is
      // always written from the document.
      Parts.emplace_back(name, std::string());
    } else {
      Fail(error, "the workbook has no part " + name);
      return nullptr;
    }
    return (Docs[name] = std::move(doc)).get();
  }

  // Relationships of a part: (id, type, resolved target).
  struct TRel {
    std::string Id, Type, Target;
  };
  // A part with no relationships part, or one that does not parse, simply has no relationships
  // here. External targets come back with an empty Target, and every caller skips those.
  std::vector<TRel> Rels(const std::string& part) {
    std::vector<TRel> out;
    pugi::xml_document* doc = Doc(RelsPathOf(part), false, nullptr);
    if (!doc) return out;
    for (pugi::xml_node r = Child(doc->document_element(), "Relationship"); r; r = r.next_sibling())
      if (LocalName(r) == "Relationship")
        out.push_back({r.attribute("Id").value(), r.attribute("Type").value(),
                       std::string(r.attribute("TargetMode").value()) == "External"
                           ? std::string()
                           : ResolveTarget(FolderOf(part), r.attribute("Target").value())});
    return out;
  }

  // Adds a relationship from part to target (a path in the package) and gives its id.
  std::string AddRel(const std::string& part, const std::string& type, const std::string& target) {
    // Creates the part's relationships part when it has none. The new id is the lowest free
    // "rIdN": with rId1 and rId2 taken it is "rId3", whatever other ids the part uses.
    const std::string relsPath = RelsPathOf(part);
    pugi::xml_document* doc = Doc(relsPath, true, nullptr);
    pugi::xml_node root = doc->document_element();
    if (!root) {
      root = doc->append_child("Relationships");
      root.append_attribute("xmlns") = kPackageRelsNs;
    }
    int n = 1;
    // break leaves the loop before ++n runs, so n ends as the free number; a taken number moves on
    // to the next one.
    for (bool taken = true; taken; ++n) {
      taken = false;
      for (pugi::xml_node r = root.first_child(); r; r = r.next_sibling())
        if (std::string(r.attribute("Id").value()) == "rId" + std::to_string(n)) taken = true;
      if (!taken) break;
    }
    // The target relative to the source's folder.
    std::string from = FolderOf(part), to = target, prefix;
    // Climbs from the source folder until it is a prefix of the target, adding "../" per step.
    // Example: from "xl/worksheets/sheet1.xml" to "xl/drawings/drawing1.xml", "xl/worksheets/" is
    // no prefix but "xl/" is after one step, so the stored Target is "../drawings/drawing1.xml".
    // From the package root ("") the target is stored unchanged.
    while (!from.empty() && to.compare(0, from.size(), from) != 0) {
      from = FolderOf(from.substr(0, from.size() - 1));
      prefix += "../";
    }
    pugi::xml_node rel = root.append_child("Relationship");
    const std::string id = "rId" + std::to_string(n);
    rel.append_attribute("Id") = id.c_str();
    rel.append_attribute("Type") = type.c_str();
    rel.append_attribute("Target") = (prefix + to.substr(from.size())).c_str();
    return id;
  }

  // The first free name "<stem>N<suffix>".
  std::string FreePartName(const std::string& stem, const std::string& suffix) const {
    // Counts up from 1 against the parts present: with image1.png and image2.png in the package,
    // "xl/media/image" and ".png" give "xl/media/image3.png". A name counts as taken only on an
    // exact match.
    for (int n = 1;; ++n) {
      const std::string name = stem + std::to_string(n) + suffix;
      if (!FindPart(name)) return name;
    }
  }

  // With an extension, this adds a Default entry for it unless one exists already, compared
  // without case. It is prepended so Defaults stay ahead of Overrides, and partName is not read.
  // Without an extension, it adds an Override for partName with a leading "/", as
  // [Content_Types].xml names parts from the package root. It fails only when the content types
  // part is missing or does not parse.
  bool AddContentType(const std::string& partName, const std::string& extension, const std::string& type,
                      std::string* error) {
    pugi::xml_document* doc = Doc("[Content_Types].xml", false, error);
    if (!doc) return false;
    pugi::xml_node root = doc->document_element();
    if (!extension.empty()) {
      for (pugi::xml_node d = root.first_child(); d; d = d.next_sibling())
        if (LocalName(d) == "Default" && EqualsNoCase(d.attribute("Extension").value(), extension)) return true;
      pugi::xml_node d = root.prepend_child((PrefixOf(root) + "Default").c_str());
      d.append_attribute("Extension") = extension.c_str();
      d.append_attribute("ContentType") = type.c_str();
      return true;
    }
    pugi::xml_node o = root.append_child((PrefixOf(root) + "Override").c_str());
    o.append_attribute("PartName") = ("/" + partName).c_str();
    o.append_attribute("ContentType") = type.c_str();
    return true;
  }

  // Returns to the state of a new object: no parts and no sheet, so every cell call fails HasSheet
  // until Load or AddSheet.
  void Clear() {
    Parts.clear();
    Docs.clear();
    Sheets.clear();
    Names.clear();
    LoadedText.clear();
    BoldStyles.clear();
    WorkbookPart = "xl/workbook.xml";
    SheetPart.clear();
    SheetData = {};
  }

  // Reads every part into memory whole, then follows the package relationships to the workbook
  // part, reads its sheet list and defined names, and makes the active sheet's cell table the
  // target of cell calls. State is cleared first, so a failing load keeps only the parts read
  // before the failure, not the earlier workbook.
  bool Load(TZipReader& zip, std::string* error) {
    Clear();
    // The directory's claims first, before anything is unpacked.
    uint64_t total = 0;
    // The sizes the archive's directory declares are summed before any entry is unpacked, so an
    // oversized package is refused without inflating anything.
    for (const TZipEntry& e : zip.Entries())
      if ((total += e.Size) > kMaxWorkbookBytes) return Fail(error, "the workbook is too large");
    for (const TZipEntry& e : zip.Entries()) {
      // Entries ending in "/" are folders, not parts, and are skipped.
      if (e.Name.empty() || e.Name.back() == '/') continue;  // folders
      if (e.Encrypted) return Fail(error, "the workbook is encrypted");
      // Two entries with one name would make FindPart and Docs ambiguous, so the package is
      // refused.
      if (FindPart(e.Name)) return Fail(error, "the workbook names a part twice");
      std::string data;
      std::string why;
      if (!zip.Read(e, "", data, &why)) return Fail(error, e.Name + ": " + why);
      Parts.emplace_back(e.Name, std::move(data));
    }
    if (!FindPart("[Content_Types].xml")) return Fail(error, "not a workbook: no content types");
    // Without such a relationship the default "xl/workbook.xml" is kept; with several, the last
    // one wins.
    for (const TRel& r : Rels(""))
      if (r.Type == kOfficeDocRelType && !r.Target.empty()) WorkbookPart = r.Target;
    pugi::xml_document* wb = Doc(WorkbookPart, false, error);
    if (!wb) return false;
    const pugi::xml_node root = wb->document_element();
    const auto rels = Rels(WorkbookPart);
    int index = 0;
    for (pugi::xml_node s = Child(Child(root, "sheets"), "sheet"); s; s = s.next_sibling()) {
      if (LocalName(s) != "sheet") continue;
      std::string rid;
      // The relationship id is found by the attribute name ending in ":id", so any prefix the
      // workbook binds to the relationships namespace works.
      for (pugi::xml_attribute a = s.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view name = a.name();
        if (name.size() > 3 && name.substr(name.size() - 3) == ":id") rid = a.value();
      }
      std::string part;
      for (const TRel& r : rels)
        if (r.Id == rid) part = r.Target;
      // A sheet whose id matches no relationship keeps an empty Part. It can be listed but not
      // chosen as the active sheet.
      Sheets.push_back({s.attribute("name").value(), part, index++});
    }
    for (pugi::xml_node n = Child(Child(root, "definedNames"), "definedName"); n; n = n.next_sibling())
      if (LocalName(n) == "definedName")
        Names.push_back({n.attribute("name").value(), n.text().get(),
                         n.attribute("localSheetId") ? n.attribute("localSheetId").as_int(-1) : -1});
    // A missing activeTab, or missing bookViews, reads as 0, the first sheet.
    const int active = Child(Child(root, "bookViews"), "workbookView").attribute("activeTab").as_int(0);
    // The active tab must name a part present in the package that holds a cell table; otherwise
    // the load ends here.
    if (active < 0 || active >= static_cast<int>(Sheets.size()) || Sheets[active].Part.empty() ||
        !FindPart(Sheets[active].Part))
      return Fail(error, "the workbook has no active worksheet");
    SheetPart = Sheets[active].Part;
    pugi::xml_document* sheet = Doc(SheetPart, false, error);
    if (!sheet) return false;
    SheetData = Child(sheet->document_element(), "sheetData");
    if (!SheetData) return Fail(error, "the active sheet has no cell table");
    // The look-ups below read every row's and cell's r, and Normalize writes the missing ones
    // before the first look-up.
    return Normalize(error);
  }

  // Rows and cells may leave out their positions (they then follow the previous one); every one gets it written
  // so that the look-ups below need only read it. A row past the sheet's last one cannot be numbered.
  bool Normalize(std::string* error) {
    // Example: a row without r after <row r="5"> becomes row 6; in row 6, a cell without r after
    // cell "B6" becomes "C6". Only the active sheet is normalized.
    int rowNumber = 0;
    for (pugi::xml_node row = SheetData.first_child(); row; row = row.next_sibling()) {
      if (LocalName(row) != "row") continue;
      const long long number = row.attribute("r") ? row.attribute("r").as_llong() : rowNumber + 1LL;
      if (number > kMaxRow) return Fail(error, "the active sheet has a row past its last one");
      // Clamping at INT_MIN keeps the cast to int defined for a very negative r; values past the
      // last row were already refused above.
      rowNumber = static_cast<int>(std::max<long long>(number, INT_MIN));
      if (!row.attribute("r")) row.append_attribute("r") = rowNumber;
      int colNumber = 0;
      for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
        if (LocalName(c) != "c") continue;
        int r = 0, col = 0;
        if (ParseCellRef(c.attribute("r").value(), r, col)) {
          colNumber = col;
        } else {
          ++colNumber;
          // A cell whose r is missing or unreadable gets the position after the previous cell,
          // written over whatever text it had.
          if (!c.attribute("r")) c.append_attribute("r");
          c.attribute("r") = CellRef(rowNumber, colNumber).c_str();
        }
      }
    }
    return true;
  }

  // Relies on rows being in ascending r order. The scan stops at the first higher row, and a new
  // row is inserted before it, or appended when none is higher, so the order holds. With create
  // false, a missing row gives a null node.
  pugi::xml_node Row(int row, bool create) {
    pugi::xml_node before;
    for (pugi::xml_node r = SheetData.first_child(); r; r = r.next_sibling()) {
      if (LocalName(r) != "row") continue;
      const int n = r.attribute("r").as_int();
      if (n == row) return r;
      if (n > row) {
        before = r;
        break;
      }
    }
    if (!create) return {};
    const std::string name = PrefixOf(SheetData) + "row";
    pugi::xml_node r =
        before ? SheetData.insert_child_before(name.c_str(), before) : SheetData.append_child(name.c_str());
    r.append_attribute("r") = row;
    return r;
  }

  // Runs the same ordered search within the row, by column. A cell whose r does not parse leaves
  // cc at 0 and never matches. With create false, a missing row or cell gives a null node.
  pugi::xml_node Cell(int row, int col, bool create) {
    pugi::xml_node r = Row(row, create);
    if (!r) return {};
    pugi::xml_node before;
    for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
      if (LocalName(c) != "c") continue;
      int cr = 0, cc = 0;
      ParseCellRef(c.attribute("r").value(), cr, cc);
      if (cc == col) return c;
      if (cc > col) {
        before = c;
        break;
      }
    }
    if (!create) return {};
    const std::string name = PrefixOf(SheetData) + "c";
    pugi::xml_node c = before ? r.insert_child_before(name.c_str(), before) : r.append_child(name.c_str());
    c.append_attribute("r") = CellRef(row, col).c_str();
    // A new cell shows as its row or column did while it was empty.
    std::string style;
    // The row's s counts only when customFormat is true; otherwise the style comes from the column
    // entry covering col. Style "0" is the default and is not written.
    if (AttrTrue(r, "customFormat")) style = r.attribute("s").value();
    if (style.empty())
      if (pugi::xml_node colNode = Column(col)) style = colNode.attribute("style").value();
    if (!style.empty() && style != "0") c.append_attribute("s") = style.c_str();
    return c;
  }

  // Returns the first col entry whose min..max covers col, from the cols element beside sheetData
  // in the worksheet. It is null when the sheet has no cols or none covers col.
  pugi::xml_node Column(int col) const {
    const pugi::xml_node cols = Child(SheetData.parent(), "cols");
    for (pugi::xml_node c = cols.first_child(); c; c = c.next_sibling())
      if (LocalName(c) == "col" && c.attribute("min").as_int() <= col && col <= c.attribute("max").as_int()) return c;
    return {};
  }

  // Empties a cell for a new value, keeping its position and style.
  static void ClearValue(pugi::xml_node c) {
    while (c.first_child()) c.remove_child(c.first_child());
    // Removes the v, f and is children and the type, so a cell that held a shared string or a
    // formula takes a new value cleanly. r and s stay.
    c.remove_attribute("t");
  }

  // The shared strings part is found by its name ending in "sharedStrings.xml" (the last such part
  // wins), not through the workbook's relationships. An index past the last <si>, or the lack of
  // such a part, gives "".
  std::string SharedString(int index) {
    pugi::xml_document* sst = nullptr;
    for (const auto& p : Parts)
      if (p.first.size() >= 17 && p.first.compare(p.first.size() - 17, 17, "sharedStrings.xml") == 0)
        sst = Doc(p.first, false, nullptr);
    if (!sst) return "";
    int i = 0;
    for (pugi::xml_node si = sst->document_element().first_child(); si; si = si.next_sibling()) {
      if (LocalName(si) != "si") continue;
      // Only si elements are counted, so other nodes between items do not shift the indexes.
      if (i++ != index) continue;
      // Plain (<t>) or rich (<r><t>) text: every <t> below the item, in order, without phonetic runs.
      std::string out;
      std::function<void(pugi::xml_node)> walk = [&](pugi::xml_node n) {
        for (pugi::xml_node k = n.first_child(); k; k = k.next_sibling()) {
          if (LocalName(k) == "t")
            out += k.text().get();
          else if (LocalName(k) != "rPh")
            walk(k);
        }
      };
      walk(si);
      return out;
    }
    return "";
  }
};

TXlsxWorkbook::TXlsxWorkbook() : Impl(std::make_unique<TImpl>()) {}
TXlsxWorkbook::~TXlsxWorkbook() = default;

// Archive errors come from TZipReader. Once the archive opens, Load clears the workbook's state
// before reading, so a failing Load does not leave the previous workbook in place.
bool TXlsxWorkbook::Open(const std::string& path, std::string* error) {
  TZipReader zip;
  if (!zip.Open(path, error)) return false;
  return Impl->Load(zip, error);
}

// Works as Open does, on an archive already held in memory.
bool TXlsxWorkbook::OpenMemory(const std::string& data, std::string* error) {
  TZipReader zip;
  if (!zip.OpenBuffer(data, error)) return false;
  return Impl->Load(zip, error);
}

// Builds a minimal package: content types, package relationships to the workbook, a workbook with
// an empty sheet list and active tab 0, and its relationship to a style sheet of one font, two
// fills, one border and one cell format. It has no sheet, so cell calls fail until AddSheet. The
// parts are bytes only and become documents when first edited.
void TXlsxWorkbook::Create() {
  Impl->Clear();
  const std::string declaration = kXmlDeclaration;
  Impl->Parts = {
      {"[Content_Types].xml",
       declaration +
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/xl/workbook.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
           "<Override PartName=\"/xl/styles.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/></Types>"},
      {"_rels/.rels", declaration + "<Relationships xmlns=\"" + kPackageRelsNs +
                          "\"><Relationship Id=\"rId1\" Type=\"" + kOfficeDocRelType +
                          "\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", declaration + "<workbook xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelsNs +
                              "\"><bookViews><workbookView activeTab=\"0\"/></bookViews><sheets/></workbook>"},
      {"xl/_rels/workbook.xml.rels", declaration + "<Relationships xmlns=\"" + kPackageRelsNs +
                                         "\"><Relationship Id=\"rId1\" Type=\"" + kStylesRelType +
                                         "\" Target=\"styles.xml\"/></Relationships>"},
      {"xl/styles.xml",
       declaration + "<styleSheet xmlns=\"" + kMainNs +
           "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
           "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
           "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
           "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
           "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
           "</styleSheet>"},
  };
}

bool TXlsxWorkbook::AddSheet(const std::string& name, std::string* error) {
  TImpl& d = *Impl;
  // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "Übersicht" has 10 bytes
  // and 9 characters, so the 31-character limit is checked in characters.
  size_t chars = 0;
  for (const unsigned char c : name) chars += (c & 0xC0) != 0x80;
  // A name with control characters is refused rather than cleaned, since XmlSafeText would change
  // it.
  if (name.empty() || chars > kMaxSheetNameChars || name.find_first_of(kSheetNameForbidden) != std::string::npos ||
      name.front() == '\'' || name.back() == '\'' || !IsValidUtf8(name) || XmlSafeText(name) != name)
    return Fail(error, "\"" + name + "\" cannot name a sheet");
  // Names are compared without case, so "Data" and "DATA" count as one name.
  for (const auto& sheet : d.Sheets)
    if (EqualsNoCase(sheet.Name, name)) return Fail(error, "the workbook has a sheet named \"" + name + "\" already");
  pugi::xml_document* wb = d.Doc(d.WorkbookPart, false, error);
  if (!wb) return false;
  pugi::xml_node sheets = Child(wb->document_element(), "sheets");
  if (!sheets) return Fail(error, "the workbook has no list of sheets");

  // Takes the first free "sheetN.xml" in a worksheets folder beside the workbook part.
  // FreePartName guarantees the name is absent, so Doc creates a new, empty document.
  const std::string part = d.FreePartName(FolderOf(d.WorkbookPart) + "worksheets/sheet", ".xml");
  pugi::xml_document* doc = d.Doc(part, true, error);
  pugi::xml_node ws = doc->append_child("worksheet");
  ws.append_attribute("xmlns") = kMainNs;
  pugi::xml_node sheetData = ws.append_child("sheetData");
  if (!d.AddContentType(part, "", kWorksheetContentType, error)) return false;
  const std::string rid = d.AddRel(d.WorkbookPart, kWorksheetRelType, part);
  // sheetId is one above the highest in use, so ids 1, 2 and 5 give 6; ids are not reused.
  int sheetId = 0;
  for (pugi::xml_node s = sheets.first_child(); s; s = s.next_sibling())
    if (LocalName(s) == "sheet") sheetId = std::max(sheetId, s.attribute("sheetId").as_int());
  pugi::xml_node entry = sheets.append_child((PrefixOf(sheets) + "sheet").c_str());
  entry.append_attribute("name") = name.c_str();
  entry.append_attribute("sheetId") = sheetId + 1;
  // Its own declaration of the relationships' prefix, whatever the workbook's root binds.
  entry.append_attribute("xmlns:r") = kRelsNs;
  entry.append_attribute("r:id") = rid.c_str();
  // Index is the new sheet's position, after every existing one.
  d.Sheets.push_back({name, part, static_cast<int>(d.Sheets.size())});
  d.AddSheetTitle(name);
  // The new sheet becomes the target of cell calls; the workbook's active tab is not changed.
  d.SheetPart = part;
  d.SheetData = sheetData;
  return true;
}

std::vector<std::string> TXlsxWorkbook::SheetNames() const {
  std::vector<std::string> names;
  for (const auto& sheet : Impl->Sheets) names.push_back(sheet.Name);
  return names;
}

std::optional<TXlsxRange> TXlsxWorkbook::FindName(const std::string& name) const {
  // Searches only Names as read at load, for the first name (compared without case) whose text
  // parses as sheet!area. Text without "!", such as a constant or formula, is skipped, as is an
  // unreadable area, and a later name with the same spelling may then match. Example: "'Plant''s
  // data'!$D$2:$B$4" gives sheet "Plant's data", rows 2-4 and columns 2-4 once the corners are
  // ordered. localSheetId is not read, and the sheet comes back as text, not checked against the
  // workbook's sheets.
  for (const auto& n : Impl->Names) {
    if (!EqualsNoCase(n.Name, name)) continue;
    std::string text = Trim(n.Text);
    // Several areas ("A1,B2"): the first one.
    if (const size_t comma = text.find(','); comma != std::string::npos) text.resize(comma);
    // Splits at the last "!", since a quoted sheet name may itself hold one.
    const size_t bang = text.rfind('!');
    if (bang == std::string::npos) continue;
    std::string sheet = text.substr(0, bang), area = text.substr(bang + 1);
    if (sheet.size() >= 2 && sheet.front() == '\'' && sheet.back() == '\'') {
      sheet = sheet.substr(1, sheet.size() - 2);
      // Inside quotes an apostrophe is doubled. Each pair becomes one, and the search goes on
      // after the one that was kept.
      for (size_t q = sheet.find("''"); q != std::string::npos; q = sheet.find("''", q + 1)) sheet.erase(q, 1);
    }
    TXlsxRange r;
    r.Sheet = sheet;
    const size_t colon = area.find(':');
    // With no colon, substr(0, npos) is the whole area, a single cell.
    if (!ParseCellRef(area.substr(0, colon), r.FirstRow, r.FirstCol)) continue;
    if (colon == std::string::npos) {
      r.LastRow = r.FirstRow;
      r.LastCol = r.FirstCol;
    } else if (!ParseCellRef(area.substr(colon + 1), r.LastRow, r.LastCol)) {
      continue;
    }
    if (r.LastRow < r.FirstRow) std::swap(r.LastRow, r.FirstRow);
    if (r.LastCol < r.FirstCol) std::swap(r.LastCol, r.FirstCol);
    return r;
  }
  return std::nullopt;
}

namespace {
// Both numbers are 1-based: row 1..1048576, column 1..16384.
bool CellInRange(int row, int col, std::string* error) {
  if (row >= 1 && row <= kMaxRow && col >= 1 && col <= kMaxCol) return true;
  return Fail(error, "cell position out of the sheet");
}
}  // namespace

// A created workbook has no sheet to write on until AddSheet.
bool TXlsxWorkbook::HasSheet(const TImpl& impl, std::string* error) {
  // A pugixml node converts to false when it is null.
  return impl.SheetData || Fail(error, "the workbook has no sheet");
}

bool TXlsxWorkbook::SetText(int row, int col, const std::string& text, std::string* error) {
  // Creates the cell if needed and replaces any value, formula or type it had, keeping its style.
  if (!HasSheet(*Impl, error) || !CellInRange(row, col, error)) return false;
  pugi::xml_node c = Impl->Cell(row, col, true);
  TImpl::ClearValue(c);
  // An inline string: whatever it starts with ("=", "+", "@"), it is shown as typed and never computed.
  c.append_attribute("t") = "inlineStr";
  const std::string prefix = PrefixOf(c);
  pugi::xml_node t = c.append_child((prefix + "is").c_str()).append_child((prefix + "t").c_str());
  const std::string safe = XmlSafeText(text);
  // Spreadsheet readers may drop leading or trailing whitespace of a <t> unless xml:space is
  // "preserve", so " x" would come back as "x".
  if (!safe.empty() &&
      (std::isspace(static_cast<unsigned char>(safe.front())) || std::isspace(static_cast<unsigned char>(safe.back()))))
    t.append_attribute("xml:space") = "preserve";
  t.text().set(safe.c_str());
  return true;
}

bool TXlsxWorkbook::SetNumber(int row, int col, double value, std::string* error) {
  if (!HasSheet(*Impl, error) || !CellInRange(row, col, error)) return false;
  // NaN and infinities have no form in a cell's <v>; to_chars would write them as "nan" or "inf".
  if (!std::isfinite(value)) return Fail(error, "not a finite number");
  pugi::xml_node c = Impl->Cell(row, col, true);
  TImpl::ClearValue(c);
  // A cell without t is a number, and its value goes into <v> in its shortest exact form, such as
  // 45123.5.
  c.append_child((PrefixOf(c) + "v").c_str()).text().set(NumberText(value).c_str());
  return true;
}

std::string TXlsxWorkbook::CellValue(int row, int col) const {
  // Reads the current sheet only and never creates anything. An inline string joins its <t> texts,
  // plain and rich runs alike, and a shared string is looked up by index. Any other cell gives its
  // raw <v> text: a number as stored ("45000"), a boolean as "1" or "0", or a formula's last
  // value. A missing cell gives "".
  const pugi::xml_node c = Impl->Cell(row, col, false);
  if (!c) return "";
  const std::string type = c.attribute("t").value();
  if (type == "inlineStr") {
    std::string out;
    for (pugi::xml_node k = Child(c, "is").first_child(); k; k = k.next_sibling())
      out += LocalName(k) == "t" ? k.text().get() : Child(k, "t").text().get();
    return out;
  }
  const std::string v = Child(c, "v").text().get();
  // atoi gives 0 for unreadable text, so an unreadable index reads the first shared string.
  if (type == "s") return Impl->SharedString(std::atoi(v.c_str()));
  return v;
}

// The result is in 1/256 of a character width, the unit SetColumnWidth takes, so 10.5 characters
// gives 2688. A column entry with a width and hidden set gives 0. A column with no entry, or an
// entry without a width, falls back to the sheet's default.
int TXlsxWorkbook::ColumnWidth(int col) const {
  double chars = 0;
  if (const pugi::xml_node c = Impl->Column(col); c && c.attribute("width")) {
    if (AttrTrue(c, "hidden")) return 0;
    chars = AttrNumber(c, "width", 0);
  } else {
    const pugi::xml_node format = Child(Impl->SheetData.parent(), "sheetFormatPr");
    if (format.attribute("defaultColWidth")) {
      chars = AttrNumber(format, "defaultColWidth", 0);
    } else {
      // Excel's rule: the base width in digits plus 5 pixels of padding, rounded up to a multiple of 8 pixels
      // (64 pixels for the usual 8 digits).
      const double base = AttrNumber(format, "baseColWidth", 8);
      // Example, if a digit is 7 pixels wide: 8 * 7 + 5 = 61 pixels, rounded up to 64. 64 / 7 =
      // 9.142857 characters, truncated to whole 256ths gives 9.140625, and the result is 2340.
      const double pixels = std::ceil((base * kMaxDigitWidthPixels + 5) / 8) * 8;
      chars = std::trunc(pixels / kMaxDigitWidthPixels * 256) / 256;
    }
  }
  return static_cast<int>(std::lround(chars * 256));
}

// The result is in twentieths of a point. ht is in points, so 15 pt gives 300. A hidden row gives
// 0. A row without ht, or no row, takes the sheet's defaultRowHeight, or 15 points when that is
// missing too.
int TXlsxWorkbook::RowHeight(int row) const {
  if (const pugi::xml_node r = Impl->Row(row, false)) {
    if (AttrTrue(r, "hidden")) return 0;
    if (r.attribute("ht")) return static_cast<int>(std::lround(AttrNumber(r, "ht", 15) * 20));
  }
  const pugi::xml_node format = Child(Impl->SheetData.parent(), "sheetFormatPr");
  return static_cast<int>(std::lround(AttrNumber(format, "defaultRowHeight", 15) * 20));
}

void TXlsxWorkbook::SetRowHeight(int row, int twentieths) {
  // An out-of-range row, or a workbook without a sheet, is ignored without a report, since the
  // method returns nothing.
  if (row < 1 || row > kMaxRow || !Impl->SheetData) return;
  pugi::xml_node r = Impl->Row(row, true);
  if (!r.attribute("ht")) r.append_attribute("ht");
  // 300 twentieths are written as "15" and 250 as "12.5". customHeight marks the height as set by
  // hand.
  r.attribute("ht") = NumberText(twentieths / 20.0).c_str();
  if (!r.attribute("customHeight")) r.append_attribute("customHeight");
  r.attribute("customHeight") = "1";
}

// width is in 1/256 of a character, at most 255 characters (65280).
bool TXlsxWorkbook::SetColumnWidth(int col, int width, std::string* error) {
  if (!HasSheet(*Impl, error) || !CellInRange(1, col, error)) return false;
  if (width < 0 || width > 255 * 256) return Fail(error, "column width out of range");
  pugi::xml_node worksheet = Impl->SheetData.parent();
  pugi::xml_node cols = Child(worksheet, "cols");
  // The cols element goes right before sheetData, where the schema places it.
  if (!cols) cols = worksheet.insert_child_before((PrefixOf(Impl->SheetData) + "cols").c_str(), Impl->SheetData);
  pugi::xml_node target, before;
  // The loop ends at the first entry that covers col (target) or lies wholly after it (before), so
  // a new entry keeps the cols list in ascending order.
  for (pugi::xml_node c = cols.first_child(); c && !target && !before; c = c.next_sibling()) {
    if (LocalName(c) != "col") continue;
    const int min = c.attribute("min").as_int(), max = c.attribute("max").as_int();
    if (min > col) {
      before = c;
    } else if (max >= col) {
      // A range of columns keeps its format on both sides of the one that gets its own width.
      if (min < col) cols.insert_copy_before(c, c).attribute("max") = col - 1;
      if (max > col) cols.insert_copy_after(c, c).attribute("min") = col + 1;
      target = c;
    }
  }
  if (!target) {
    const std::string name = PrefixOf(cols) + "col";
    target = before ? cols.insert_child_before(name.c_str(), before) : cols.append_child(name.c_str());
  }
  // Missing attributes are created first, so the assignments below write every one of them.
  for (const char* attribute : {"min", "max", "width", "customWidth"})
    if (!target.attribute(attribute)) target.append_attribute(attribute);
  target.attribute("min") = col;
  target.attribute("max") = col;
  // 2688 (10.5 characters in 256ths) is written as "10.5".
  target.attribute("width") = NumberText(width / 256.0).c_str();
  target.attribute("customWidth") = "1";
  return true;
}

// Makes the cell's font bold by giving it a style that differs from its current one only in the
// font. The style sheet is found through the workbook's relationships, the last match winning. If
// the font is already bold, nothing changes. Otherwise the font is copied with a <b> first, the
// cell format is copied to point at that font, and the pair goes into BoldStyles. Example: style 3
// with font 1, in a sheet of 2 fonts and 5 formats, gets font 2 and format 5; later cells of style
// 3 get 5 at once.
bool TXlsxWorkbook::SetBold(int row, int col, std::string* error) {
  if (!HasSheet(*Impl, error) || !CellInRange(row, col, error)) return false;
  TImpl& d = *Impl;
  std::string stylesPart;
  for (const auto& rel : d.Rels(d.WorkbookPart))
    if (rel.Type == kStylesRelType && !rel.Target.empty() && d.FindPart(rel.Target)) stylesPart = rel.Target;
  if (stylesPart.empty()) return Fail(error, "the workbook has no style sheet");
  pugi::xml_document* styles = d.Doc(stylesPart, false, error);
  if (!styles) return false;
  const pugi::xml_node root = styles->document_element();
  pugi::xml_node fonts = Child(root, "fonts"), xfs = Child(root, "cellXfs");
  pugi::xml_node cell = d.Cell(row, col, true);
  // A cell without s has style 0, the default format.
  const int style = cell.attribute("s").as_int(0);
  int bold = 0;
  if (const auto known = d.BoldStyles.find(style); known != d.BoldStyles.end()) {
    bold = known->second;
  } else {
    const pugi::xml_node xf = TImpl::NthChild(xfs, "xf", style);
    const pugi::xml_node font = TImpl::NthChild(fonts, "font", xf.attribute("fontId").as_int(0));
    if (!xf || !font) return Fail(error, "the cell's style is not in the style sheet");
    // A <b> counts as bold unless it has a val attribute that is not true: <b/> and <b val="1"/>
    // are bold, <b val="0"/> is not.
    if (const pugi::xml_node b = Child(font, "b"); b && !(b.attribute("val") && !AttrTrue(b, "val"))) return true;
    pugi::xml_node boldFont = fonts.append_copy(font);
    // Any <b val="0"/> is removed before the new <b/> goes first.
    for (pugi::xml_node b = Child(boldFont, "b"); b; b = Child(boldFont, "b")) boldFont.remove_child(b);
    boldFont.prepend_child((PrefixOf(boldFont) + "b").c_str());
    pugi::xml_node boldXf = xfs.append_copy(xf);
    for (const char* attribute : {"fontId", "applyFont"})
      if (!boldXf.attribute(attribute)) boldXf.append_attribute(attribute);
    // The copied font was appended, so its index is the font count minus one.
    boldXf.attribute("fontId") = TImpl::CountChildren(fonts, "font") - 1;
    boldXf.attribute("applyFont") = "1";
    TImpl::Recount(fonts, "font");
    TImpl::Recount(xfs, "xf");
    bold = TImpl::CountChildren(xfs, "xf") - 1;
    d.BoldStyles[style] = bold;
  }
  if (!cell.attribute("s")) cell.append_attribute("s");
  cell.attribute("s") = bold;
  return true;
}

// Copies the range times times, each copy directly below the previous one, starting at destRow,
// destCol. Example: row 10, columns A-E, copied 3 times to destRow 11 fills rows 11, 12 and 13
// with row 10's cells, styles and merges. A times of 0 or less does nothing and succeeds.
bool TXlsxWorkbook::CopyRangeDown(const TXlsxRange& range, int times, int destRow, int destCol, std::string* error) {
  if (!HasSheet(*Impl, error)) return false;
  if (times <= 0) return true;
  const int height = range.LastRow - range.FirstRow + 1, width = range.LastCol - range.FirstCol + 1;
  // The last row is checked in 64 bits. When destRow + times*height - 1 passes the sheet, kMaxRow
  // + 1 is passed so that CellInRange fails; otherwise destRow is passed and only the right-hand
  // column is really checked.
  if (height < 1 || width < 1 || !CellInRange(range.FirstRow, range.FirstCol, error) ||
      !CellInRange(range.LastRow, range.LastCol, error) || !CellInRange(destRow, destCol, error) ||
      !CellInRange(destRow + static_cast<long long>(times) * height - 1 > kMaxRow ? kMaxRow + 1 : destRow,
                   destCol + width - 1, error))
    return false;
  // kMaxCopiedCells caps the cells written: 3 copies of a 1x5 range write 15.
  if (static_cast<long long>(height) * width * times > kMaxCopiedCells)
    return Fail(error, "the copy would write too many cells");
  // The source cells first, as they are before any copy lands (a copy may overlap its source).
  std::vector<pugi::xml_document> sources(static_cast<size_t>(height) * width);
  // present marks the source positions that had a cell, and sources[i] holds a detached copy of
  // it. Both are indexed row by row, i = r * width + c.
  std::vector<bool> present(sources.size(), false);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c)
      if (pugi::xml_node cell = Impl->Cell(range.FirstRow + r, range.FirstCol + c, false)) {
        const size_t i = static_cast<size_t>(r) * width + c;
        pugi::xml_node copy = sources[i].append_copy(cell);
        // Formulas travel as their last values: their references would not follow the copy.
        for (pugi::xml_node f = Child(copy, "f"); f; f = Child(copy, "f")) copy.remove_child(f);
        present[i] = true;
      }
  // Merged areas lying inside the source range.
  std::vector<TXlsxRange> merges;
  pugi::xml_node worksheet = Impl->SheetData.parent();
  pugi::xml_node mergeCells = Child(worksheet, "mergeCells");
  for (pugi::xml_node m = mergeCells.first_child(); m; m = m.next_sibling()) {
    const std::string ref = m.attribute("ref").value();
    const size_t colon = ref.find(':');
    TXlsxRange mr;
    if (colon == std::string::npos || !ParseCellRef(ref.substr(0, colon), mr.FirstRow, mr.FirstCol) ||
        !ParseCellRef(ref.substr(colon + 1), mr.LastRow, mr.LastCol))
      continue;
    // Only merges lying wholly inside the source are repeated; a merge crossing its edge is not
    // copied.
    if (mr.FirstRow >= range.FirstRow && mr.LastRow <= range.LastRow && mr.FirstCol >= range.FirstCol &&
        mr.LastCol <= range.LastCol)
      merges.push_back(mr);
  }
  for (int k = 0; k < times; ++k) {
    const int top = destRow + k * height;
    for (int r = 0; r < height; ++r)
      for (int c = 0; c < width; ++c) {
        const size_t i = static_cast<size_t>(r) * width + c;
        const int row = top + r, col = destCol + c;
        // A position that is empty in the source is made empty in every copy, so an old cell there
        // is removed.
        if (!present[i]) {
          if (pugi::xml_node old = Impl->Cell(row, col, false)) old.parent().remove_child(old);
          continue;
        }
        // The cell is first found or created so the copy lands at its ordered place in the row;
        // the copy then replaces it and gets its new reference.
        pugi::xml_node target = Impl->Cell(row, col, true);
        pugi::xml_node parent = target.parent();
        pugi::xml_node copy = parent.insert_copy_after(sources[i].first_child(), target);
        parent.remove_child(target);
        copy.attribute("r") = CellRef(row, col).c_str();
      }
    for (const TXlsxRange& mr : merges) {
      if (!mergeCells) break;
      pugi::xml_node m = mergeCells.append_child((PrefixOf(mergeCells) + "mergeCell").c_str());
      // Each merge moves by the block's offset: with a range starting at row 10, a merge B10:C10
      // becomes B12:C12 in the copy at row 12.
      const int dr = top - range.FirstRow, dc = destCol - range.FirstCol;
      m.append_attribute("ref") =
          (CellRef(mr.FirstRow + dr, mr.FirstCol + dc) + ":" + CellRef(mr.LastRow + dr, mr.LastCol + dc)).c_str();
    }
  }
  // The count is rewritten from the list as it now stands, and only where the element had one.
  if (mergeCells && mergeCells.attribute("count"))
    mergeCells.attribute("count") =
        static_cast<int>(std::distance(mergeCells.children().begin(), mergeCells.children().end()));
  return true;
}

// Places a picture on the current sheet, its top left corner offset pixels into (row, col) and its
// size height x width pixels, anchored to two cells so it follows them. The end cell is found by
// walking column widths and row heights. The picture becomes a new media part, referenced from the
// sheet's drawing part; when the sheet has no drawing, the part, its relationship and the sheet's
// drawing element are created.
bool TXlsxWorkbook::AddImage(const std::string& bytes, const std::string& extension, int row, int rowOffset, int col,
                             int colOffset, int height, int width, std::string* error) {
  static const std::map<std::string, std::string> kImageTypes = {
      {"png", "image/png"}, {"jpeg", "image/jpeg"}, {"jpg", "image/jpeg"}, {"gif", "image/gif"}};
  const std::string ext = ToLowerAscii(extension);
  const auto type = kImageTypes.find(ext);
  if (type == kImageTypes.end()) return Fail(error, "unsupported picture format");
  if (bytes.empty() || bytes.size() > kMaxZipEntrySize) return Fail(error, "unusable picture");
  if (!HasSheet(*Impl, error) || !CellInRange(row, col, error)) return false;
  if (width <= 0 || height <= 0 || rowOffset < 0 || colOffset < 0) return Fail(error, "empty picture area");
  TImpl& d = *Impl;

  // Where the picture ends: walk the columns and rows from its top left corner, in pixels.
  auto walk = [](int start, double offset, double extent, auto sizeOf, int limit, int& endIndex, double& endOffset) {
    double left = offset + extent;
    int i = start;
    while (i < limit && left >= sizeOf(i) && sizeOf(i) > 0) left -= sizeOf(i++);
    while (i < limit && sizeOf(i) <= 0) ++i;  // hidden columns or rows hold nothing
    endIndex = i;
    endOffset = left;
  };
  // Converts to pixels: the column width in 1/256 characters divided by WidthUnitsPerPixel(), and
  // the row height in twentieths of a point divided by kTwipsPerPixel.
  auto colPixels = [this](int c) { return ColumnWidth(c) / WidthUnitsPerPixel(); };
  auto rowPixels = [this](int r) { return RowHeight(r) / static_cast<double>(kTwipsPerPixel); };
  int endCol = col, endRow = row;
  double endColOffset = 0, endRowOffset = 0;
  walk(col, colOffset, width, colPixels, kMaxCol, endCol, endColOffset);
  walk(row, rowOffset, height, rowPixels, kMaxRow, endRow, endRowOffset);
  // x and y are the corner's absolute position from the sheet's top left, summing every earlier
  // column and row. They become the picture's own offset below.
  double x = colOffset, y = rowOffset;
  for (int c = 1; c < col; ++c) x += colPixels(c);
  for (int r = 1; r < row; ++r) y += rowPixels(r);

  // The sheet's drawing: the one it has, or a new part.
  std::string drawingPart;
  // An existing drawing is reused, the last matching relationship winning.
  for (const auto& rel : d.Rels(d.SheetPart))
    if (rel.Type == kDrawingRelType && !rel.Target.empty() && d.FindPart(rel.Target)) drawingPart = rel.Target;
  pugi::xml_document* sheet = d.Doc(d.SheetPart, false, error);
  if (!sheet) return false;
  pugi::xml_document* drawing = nullptr;
  if (drawingPart.empty()) {
    drawingPart = d.FreePartName("xl/drawings/drawing", ".xml");
    drawing = d.Doc(drawingPart, true, error);
    // A new drawing binds xdr and a on its root. The code below reads the prefix back from the
    // root, so a reused drawing with other prefixes is handled the same way.
    pugi::xml_node root = drawing->append_child("xdr:wsDr");
    root.append_attribute("xmlns:xdr") = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";
    root.append_attribute("xmlns:a") = "http://schemas.openxmlformats.org/drawingml/2006/main";
    if (!d.AddContentType(drawingPart, "", kDrawingContentType, error)) return false;
    const std::string rid = d.AddRel(d.SheetPart, kDrawingRelType, drawingPart);
    // The worksheet names its drawing before the elements the schema puts after it.
    pugi::xml_node ws = sheet->document_element();
    // Reuses the prefix the worksheet root already binds to the relationships namespace. Otherwise
    // it binds "r", or "vekr" when "r" already names another namespace, so the drawing's id
    // attribute always resolves.
    std::string rPrefix;
    for (pugi::xml_attribute a = ws.first_attribute(); a; a = a.next_attribute()) {
      const std::string_view name = a.name();
      if (std::string_view(a.value()) == kRelsNs && name.substr(0, 6) == "xmlns:") rPrefix = name.substr(6);
    }
    if (rPrefix.empty()) {
      rPrefix = "r";
      if (ws.attribute("xmlns:r")) rPrefix = "vekr";
      ws.append_attribute(("xmlns:" + rPrefix).c_str()) = kRelsNs;
    }
    static const char* const kAfterDrawing[] = {"legacyDrawing",   "legacyDrawingHF", "drawingHF",
                                                "picture",         "oleObjects",      "controls",
                                                "webPublishItems", "tableParts",      "extLst"};
    pugi::xml_node before;
    // Schema order matters: the drawing element goes before the first of these elements the sheet
    // holds, or at the end when it holds none.
    for (pugi::xml_node k = ws.first_child(); k && !before; k = k.next_sibling())
      for (const char* name : kAfterDrawing)
        if (LocalName(k) == name) before = k;
    const std::string name = PrefixOf(ws) + "drawing";
    pugi::xml_node element = before ? ws.insert_child_before(name.c_str(), before) : ws.append_child(name.c_str());
    element.append_attribute((rPrefix + ":id").c_str()) = rid.c_str();
  } else {
    drawing = d.Doc(drawingPart, false, error);
    if (!drawing) return false;
  }

  const std::string mediaPart = d.FreePartName("xl/media/image", "." + ext);
  // The picture's bytes are stored as they are. The part never enters Docs, so it is written
  // unchanged.
  d.Parts.emplace_back(mediaPart, bytes);
  // One Default per extension covers every picture of that format.
  if (!d.AddContentType("", ext, type->second, error)) return false;
  const std::string imageRid = d.AddRel(drawingPart, kImageRelType, mediaPart);

  pugi::xml_node root = drawing->document_element();
  const std::string xdr = PrefixOf(root);
  // The shape id is one above the highest cNvPr id anywhere in the drawing, found by local name so
  // any prefix counts; an empty drawing gives 1.
  int shapeId = 1;
  for (pugi::xpath_node n : root.select_nodes(".//*[local-name()='cNvPr']"))
    shapeId = std::max(shapeId, n.node().attribute("id").as_int() + 1);
  // Converts pixels to EMUs, the drawing's unit, rounded to whole numbers.
  auto emu = [](double px) { return std::to_string(std::llround(px * kEmuPerPixel)); };
  pugi::xml_node anchor = root.append_child((xdr + "twoCellAnchor").c_str());
  // With twoCell, the picture moves and resizes with the cells it spans.
  anchor.append_attribute("editAs") = "twoCell";
  // Markers are zero-based, hence c - 1 and r - 1; their offsets are in EMUs within the cell.
  auto marker = [&](const char* name, int c, double cOff, int r, double rOff) {
    pugi::xml_node m = anchor.append_child((xdr + name).c_str());
    m.append_child((xdr + "col").c_str()).text().set(c - 1);
    m.append_child((xdr + "colOff").c_str()).text().set(emu(cOff).c_str());
    m.append_child((xdr + "row").c_str()).text().set(r - 1);
    m.append_child((xdr + "rowOff").c_str()).text().set(emu(rOff).c_str());
  };
  marker("from", col, colOffset, row, rowOffset);
  marker("to", endCol, endColOffset, endRow, endRowOffset);
  pugi::xml_node pic = anchor.append_child((xdr + "pic").c_str());
  // The picture declares the a namespace itself, since a reused drawing may not bind that prefix;
  // the blip does the same for r.
  pic.append_attribute("xmlns:a") = "http://schemas.openxmlformats.org/drawingml/2006/main";
  pugi::xml_node nv = pic.append_child((xdr + "nvPicPr").c_str());
  pugi::xml_node cNvPr = nv.append_child((xdr + "cNvPr").c_str());
  cNvPr.append_attribute("id") = shapeId;
  cNvPr.append_attribute("name") = ("Picture " + std::to_string(shapeId)).c_str();
  // noChangeAspect keeps the proportions when the picture is resized in a spreadsheet program.
  nv.append_child((xdr + "cNvPicPr").c_str()).append_child("a:picLocks").append_attribute("noChangeAspect") = "1";
  pugi::xml_node blipFill = pic.append_child((xdr + "blipFill").c_str());
  pugi::xml_node blip = blipFill.append_child("a:blip");
  blip.append_attribute("xmlns:r") = kRelsNs;
  blip.append_attribute("r:embed") = imageRid.c_str();
  blipFill.append_child("a:stretch").append_child("a:fillRect");
  pugi::xml_node spPr = pic.append_child((xdr + "spPr").c_str());
  pugi::xml_node xfrm = spPr.append_child("a:xfrm");
  pugi::xml_node off = xfrm.append_child("a:off");
  off.append_attribute("x") = emu(x).c_str();
  off.append_attribute("y") = emu(y).c_str();
  pugi::xml_node ext2 = xfrm.append_child("a:ext");
  ext2.append_attribute("cx") = emu(width).c_str();
  ext2.append_attribute("cy") = emu(height).c_str();
  spPr.append_child("a:prstGeom").append_attribute("prst") = "rect";
  anchor.append_child((xdr + "clientData").c_str());
  return true;
}

// Builds the whole archive in memory, writing parts in their Parts order. Parts in Docs are
// serialized, and one whose serialization equals its load-time one gets its original bytes back,
// so loaded parts that were only read stay byte for byte the same. On failure data is left empty.
bool TXlsxWorkbook::SaveToMemory(std::string& data, std::string* error) const {
  data.clear();
  // Edited parts are serialized first; the archive keeps pointers into them until it is closed.
  std::vector<std::string> texts(Impl->Parts.size());
  for (size_t i = 0; i < Impl->Parts.size(); ++i) {
    const auto it = Impl->Docs.find(Impl->Parts[i].first);
    if (it == Impl->Docs.end()) continue;
    texts[i] = TImpl::Serialize(*it->second);
    if (const auto loaded = Impl->LoadedText.find(it->first);
        loaded != Impl->LoadedText.end() && loaded->second == texts[i])
      texts[i] = Impl->Parts[i].second;
  }
  zip_error_t ze;
  zip_error_init(&ze);
  // An empty in-memory source that the archive will be written into.
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &ze);
  if (!buffer) {
    zip_error_fini(&ze);
    return Fail(error, "out of memory");
  }
  // zip_close frees the archive's source. The extra reference taken here keeps the buffer alive so
  // its bytes can be read back after closing, and the zip_source_free calls below drop that
  // reference.
  zip_source_keep(buffer);
  zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &ze);
  zip_error_fini(&ze);
  if (!zip) {
    zip_source_free(buffer);
    return Fail(error, "cannot create the archive");
  }
  bool ok = true;
  for (size_t i = 0; i < Impl->Parts.size() && ok; ++i) {
    const std::string& bytes = Impl->Docs.count(Impl->Parts[i].first) ? texts[i] : Impl->Parts[i].second;
    // With freep 0, libzip neither copies nor frees these bytes and reads them only at zip_close,
    // so texts and Parts must stay unchanged until then.
    zip_source_t* s = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    if (!s || zip_file_add(zip, Impl->Parts[i].first.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) {
      // A source that zip_file_add did not take must be freed here.
      if (s) zip_source_free(s);
      ok = false;
    }
  }
  if (!ok || zip_close(zip) != 0) {
    // zip_discard frees the archive without writing anything, including after zip_close has
    // failed.
    zip_discard(zip);
    zip_source_free(buffer);
    return Fail(error, "cannot write the archive");
  }
  zip_stat_t st;
  zip_stat_init(&st);
  // The buffer now holds the finished archive: its size comes from a stat, then it is read whole
  // in one call.
  if (zip_source_stat(buffer, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && zip_source_open(buffer) == 0) {
    data.resize(st.size);
    const zip_int64_t n = zip_source_read(buffer, data.data(), st.size);
    zip_source_close(buffer);
    ok = n == static_cast<zip_int64_t>(st.size);
  } else {
    ok = false;
  }
  zip_source_free(buffer);
  if (!ok) {
    data.clear();
    return Fail(error, "cannot write the archive");
  }
  return true;
}

// The file is written only once the whole archive has been built in memory, so a failing build
// leaves an existing file as it was.
bool TXlsxWorkbook::Save(const std::string& path, std::string* error) const {
  std::string data;
  return SaveToMemory(data, error) && AtomicWriteFile(path, data, error);
}
