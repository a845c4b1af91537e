// SPDX-License-Identifier: GPL-3.0-or-later
// The model catalogue: the program's and the update library's readers of the catalogue text, as it comes from
// the resource library (UTF-16) when the first byte is odd and as plain text otherwise.
#include "core/base/FmtException.h"
#include "core/base/ResourceLibrary.h"
#include "core/devices/Models.h"
#include "updatelib/FwzInventory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) text = Utf16LeToUtf8(text);
  vekcfgu::TFwzMap map;
  vekcfgu::ReadModulesText(text, map);
  TModels models;
  try {
    models.LoadCatalogue(text);
  } catch (const FmtException&) {
    return 0;
  }
  for (int i = 0; const TModel* m = models.GetByIndex(i); ++i)
    if (models.Find(m->ObjectCode) != m || m->Name.size() + m->Description.size() > text.size()) std::abort();
  return 0;
}
