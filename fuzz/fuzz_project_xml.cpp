// SPDX-License-Identifier: GPL-3.0-or-later
// Project files: the XML reader with its limits and every check of the project loader, against a catalogue of
// every model the program knows; then what the program does with a loaded project: the device list's texts and
// saving it, which must load back as the same project.
#include <cstdlib>
#include <sstream>

#include "core/base/FmtException.h"
#include "core/devices/Device.h"
#include "core/devices/Devices.h"
#include "core/devices/Models.h"
#include "core/devices/ProjectFile.h"

namespace {

const TModels& Catalogue() {
  static const TModels* models = [] {
    std::string text = "objCode;name;description\n";
    for (const TModelSpec& spec : ModelSpecs)
      for (uint16_t code : spec.ObjectCodes)
        if (code) text += Format("%04X;M%04X;model %04X\n", code, code, code);
    auto* m = new TModels;
    m->LoadCatalogue(text);
    return m;
  }();
  return *models;
}

std::string Saved(TDevices& devices) {
  pugi::xml_document doc;
  devices.SaveToXml(doc);
  std::ostringstream out;
  doc.save(out);
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDevices devices(Catalogue());
  try {
    LoadProjectText(std::string(reinterpret_cast<const char*>(data), size), "fuzz.xml", devices);
  } catch (const FmtException&) {
    return 0;
  }
  std::string list;
  for (int i = 0; i < devices.Count(); ++i) {
    const TDevice* d = devices.Item(i);
    list += d->Name + d->DisplayModel() + d->ProductName;
    if (devices.FindByName(d->Name, false) == nullptr) std::abort();
  }
  const std::string saved = Saved(devices);
  TDevices again(Catalogue());
  LoadProjectText(saved, "saved.xml", again);  // a project the program wrote must load: an exception here is a find
  if (again.Count() != devices.Count() || Saved(again) != saved) std::abort();
  return 0;
}
