// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/XmlUtil.h"

#include <utility>
#include <vector>

#include "core/base/FileUtil.h"

namespace {

// Depth is the nesting of elements: the text of the deepest element allowed does not count as one more level.
bool DepthWithin(const pugi::xml_node& root, int maxDepth) {
  // Walks with an explicit stack rather than recursion, so a deep document cannot exhaust the call
  // stack. The document node is depth 0 and only element children are pushed, so 256 nested
  // elements pass when maxDepth is 256, and their texts never add a level.
  std::vector<std::pair<pugi::xml_node, int>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (depth > maxDepth) return false;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) stack.emplace_back(c, depth + 1);
  }
  return true;
}

}  // namespace

bool LoadXmlBuffer(const std::string& data, pugi::xml_document& doc, std::string* error, unsigned options) {
  // Resetting first, and again on each later failure, leaves doc empty whenever false is returned.
  doc.reset();
  // The size is refused before pugixml sees any byte.
  if (data.size() > kMaxXmlSize) {
    if (error) *error = "XML document is too large";
    return false;
  }
  pugi::xml_parse_result r = doc.load_buffer(data.data(), data.size(), options);
  if (!r) {
    // Gives pugixml's description with the byte offset where parsing stopped.
    if (error) *error = std::string(r.description()) + " at offset " + std::to_string(r.offset);
    doc.reset();
    return false;
  }
  if (!DepthWithin(doc, kMaxXmlDepth)) {
    if (error) *error = "XML document is nested too deeply";
    doc.reset();
    return false;
  }
  return true;
}

bool LoadXmlFile(const std::string& path, pugi::xml_document& doc, std::string* error) {
  std::string data;
  // The read is capped at the same kMaxXmlSize, so an oversized file fails here, and doc is reset
  // so it never keeps an earlier document.
  if (!ReadWholeFile(path, data, kMaxXmlSize, error)) {
    doc.reset();
    return false;
  }
  return LoadXmlBuffer(data, doc, error);
}
