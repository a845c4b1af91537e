// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/devices/ProjectFile.h"

#include <sstream>

#include "core/base/FileUtil.h"
#include "core/base/FmtException.h"
#include "core/base/XmlUtil.h"
#include "core/devices/Devices.h"

std::string ProjectFilePath(const std::string& path) { return WithDefaultExtension(path, kProjectFileExtension); }

void LoadProjectFile(const std::string& path, TDevices& devices) {
  std::string text, error;
  // The read is limited to kMaxXmlSize; a failure is thrown with the path in front of the reason.
  if (!ReadWholeFile(path, text, kMaxXmlSize, &error)) throw FmtException(path + ": " + error);
  LoadProjectText(text, path, devices);
}

// name only labels parse errors and is never opened, so text from any source can be loaded.
void LoadProjectText(const std::string& text, const std::string& name, TDevices& devices) {
  pugi::xml_document doc;
  std::string error;
  if (!LoadXmlBuffer(text, doc, &error)) throw FmtException(name + ": " + error);
  devices.LoadFromXml(doc);
}

std::string SaveProjectFile(const std::string& path, TDevices& devices) {
  pugi::xml_document doc;
  // The declaration is appended before the devices write their nodes, so it leads the document.
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  devices.SaveToXml(doc);
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
  // The returned name is the file actually written, with the project extension applied by
  // ProjectFilePath.
  const std::string file = ProjectFilePath(path);
  std::string error;
  // A failed write throws the writer's message alone, without the path prefix the loaders add.
  if (!AtomicWriteFile(file, out.str(), &error)) throw FmtException(error);
  return file;
}
