// SPDX-License-Identifier: GPL-3.0-or-later
// The limits every outside XML document is read within.
#include <gtest/gtest.h>

#include <string>

#include "core/base/XmlUtil.h"

namespace {

// count nested elements, the innermost holding a text.
std::string Nested(int count) {
  // Builds count levels of <a>, with the text in the innermost one, so the depth is exactly count.
  std::string xml;
  for (int i = 0; i < count; ++i) xml += "<a>";
  xml += "text";
  for (int i = 0; i < count; ++i) xml += "</a>";
  return xml;
}

// Exactly kMaxXmlDepth levels load, and one more is refused with this message. A refused load also
// empties the document that the previous success filled.
TEST(XmlLimits, DepthCountsNestedElements) {
  pugi::xml_document doc;
  std::string error;
  EXPECT_TRUE(LoadXmlBuffer(Nested(kMaxXmlDepth), doc, &error)) << error;
  EXPECT_EQ(doc.first_child().name(), std::string("a")) << "the document stays loaded";
  EXPECT_FALSE(LoadXmlBuffer(Nested(kMaxXmlDepth + 1), doc, &error));
  EXPECT_EQ(error, "XML document is nested too deeply");
  EXPECT_FALSE(doc.first_child()) << "a refused document leaves nothing behind";
}

TEST(XmlLimits, SizeIsCappedBeforeParsing) {
  pugi::xml_document doc;
  std::string error;
  const std::string open = "<a>", close = "</a>";
  // fits is exactly kMaxXmlSize bytes, its filler being the limit minus the 3 and 4 bytes of the
  // tags. Inserting one more 'x' makes it one byte too large, and that is refused before parsing.
  std::string fits = open + std::string(kMaxXmlSize - open.size() - close.size(), 'x') + close;
  EXPECT_TRUE(LoadXmlBuffer(fits, doc, &error)) << error;
  fits.insert(open.size(), "x");
  EXPECT_FALSE(LoadXmlBuffer(fits, doc, &error));
  EXPECT_EQ(error, "XML document is too large");
}

TEST(XmlLimits, MalformedDocumentsSayWhere) {
  pugi::xml_document doc;
  std::string error;
  // The closing tag does not match the open <b>, and the error names the offset where parsing
  // stopped.
  EXPECT_FALSE(LoadXmlBuffer("<a><b></a>", doc, &error));
  EXPECT_NE(error.find(" at offset "), std::string::npos) << error;
  EXPECT_FALSE(LoadXmlBuffer("", doc, &error)) << "an empty text is no document";
}

}  // namespace
