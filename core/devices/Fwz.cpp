// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/devices/Fwz.h"

#include <cstdio>

#include "core/base/FmtException.h"
#include "core/base/MiscRout.h"
#include "core/base/XmlUtil.h"
#include "core/base/ZipReader.h"

// Only the low 24 bits are shown, one byte per part. For example, 0x010203 gives "1.2.3" and
// 0x0A0B0C gives "10.11.12"; any higher byte is dropped.
std::string PackedVersionText(uint32_t v) {
  if (v == 0) return "-.-.-";
  return Format("%hu.%hu.%hu", static_cast<unsigned short>((v >> 16) & 255), static_cast<unsigned short>((v >> 8) & 255),
                static_cast<unsigned short>(v & 255));
}

uint32_t ParsePackedVersion(const std::string& text, const char* pattern) {
  unsigned short major = 0, minor = 0, patch = 0;
  // Fewer than three converted numbers, as with an empty or missing element, give 0. That is also
  // what a text of three zero parts yields, so 0 alone does not tell the two apart.
  if (std::sscanf(text.c_str(), pattern, &major, &minor, &patch) != 3) return 0;
  // Each part is cut to its low byte before packing, so a part read as 300 is stored as 44.
  return (static_cast<uint32_t>(major & 255) << 16) | (static_cast<uint32_t>(minor & 255) << 8) | (patch & 255u);
}

namespace {

// Sets the text only when the caller passed a place for it. It always returns false, so each
// failure in LoadFrom is a single return statement.
bool Fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

// Decimal, or hexadecimal with "0x" or "$" (at most 8 digits).
bool ToNumber(std::string text, long long& value) {
  text = Trim(text);
  // "$1F" becomes "0x1F", so ParseNumber sees one hexadecimal form.
  if (!text.empty() && text[0] == '$') text = "0x" + text.substr(1);
  // "0x" followed by more than eight digits is over ten characters and is refused before parsing,
  // e.g. "0x123456789"; decimal text has no such limit here.
  if (text.size() > 10 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return false;
  return ParseNumber(text, value);
}

}  // namespace

// Path is stored before the open, so it stays set even when loading fails. A failed open passes
// null, and LoadFrom reports it after resetting the results.
bool TFwz::Load(const std::string& path, const std::string& password, std::string* error) {
  Path = path;
  TZipReader zip;
  const bool opened = zip.Open(path);
  return LoadFrom(opened ? &zip : nullptr, password, error);
}

bool TFwz::LoadBuffer(const std::string& data, const std::string& password, std::string* error) {
  Path.clear();
  TZipReader zip;
  const bool opened = zip.OpenBuffer(data);
  return LoadFrom(opened ? &zip : nullptr, password, error);
}

// The results are reset first, so no images or codes of an earlier load survive a failure.
// PackageVersion can already be set when the <HW> check fails.
bool TFwz::LoadFrom(TZipReader* opened, const std::string& password, std::string* error) {
  ObjectCode = 0;
  PackageVersion = 0;
  Images.clear();
  if (!opened) return Fail(error, "Unable to open .FWZ file");
  TZipReader& zip = *opened;
  const TZipEntry* description = zip.Find("fwz.xml");
  if (!description) return Fail(error, "Unable to locate file FWZ.XML");
  std::string xml;
  if (!zip.Read(*description, password, xml)) return Fail(error, "Unable to open file FWZ.XML");
  pugi::xml_document doc;
  std::string why;
  if (!LoadXmlBuffer(xml, doc, &why)) {
    if (error) *error = "Error parsing XML file (" + why + ")";
    return false;
  }
  pugi::xml_node fwz = doc.child("FWZ");
  if (!fwz) return Fail(error, "<FWZ> node not found");
  // A missing element yields empty text and so version 0; with two-digit fields "010203" gives
  // 0x010203.
  PackageVersion = ParsePackedVersion(fwz.child("FWR_packet").text().get(), "%2hu%2hu%2hu");
  pugi::xml_node hw = fwz.child("HW");
  if (!hw) return Fail(error, "<HW> node not found");
  long long code = 0;
  // An ID that does not parse leaves ObjectCode 0; a larger value keeps only its low 16 bits.
  if (ToNumber(hw.attribute("ID").value(), code)) ObjectCode = static_cast<uint16_t>(code);
  for (pugi::xml_node fw : hw.children("FW")) {
    TFwzImage image;
    long long id = 0;
    // Image IDs are always read as hexadecimal, e.g. "1A" gives 26. Only the low 8 bits are kept,
    // and an ID that does not parse leaves 0.
    if (ToNumber(std::string("0x") + fw.attribute("ID").value(), id)) image.Id = static_cast<uint8_t>(id);
    image.Version = ParsePackedVersion(fw.child("FW_VER").text().get(), "%02hu%02hu%2hu");
    image.Name = fw.child("NAME").text().get();
    // Without a name no lookup is made, and the image stays not present with size 0.
    if (const TZipEntry* entry = image.Name.empty() ? nullptr : zip.Find(image.Name)) {
      image.Present = true;
      // Sizes too large for 32 bits are recorded as 200000.
      image.Size = entry->Size <= UINT32_MAX ? static_cast<uint32_t>(entry->Size) : 200000;
    }
    // Every <FW> element adds an image, found or not, so Images follows the description's order
    // and count.
    Images.push_back(image);
  }
  // A description with no <FW> elements still loads, with Images empty.
  return true;
}
