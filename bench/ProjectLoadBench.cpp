// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of opening a project file, for whole-process figures (/usr/bin/time -v: elapsed time, peak RSS).
//   bench_project_load generate N FILE [OBJECT_CODE]   writes a project of N devices (default model 0x71A2)
//   bench_project_load load FILE                       loads it as the program does at start
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/base/FmtException.h"
#include "core/base/XmlUtil.h"
#include "core/devices/Devices.h"
#include "core/devices/Models.h"
#include "tests/core/devices/EveryClass.h"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && argc >= 4) {
    const long count = std::atol(argv[2]);
    const std::string code = argc > 4 ? argv[4] : "0x71A2";
    std::ofstream out(argv[3], std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<devices><communication_channel><protocol>modbus-tcp"
           "</protocol><ip_address>127.0.0.1</ip_address></communication_channel>\n";
    for (long i = 0; i < count; ++i)
      out << "<item><model>" << code << "</model><modbus_addr>" << 1 + i % 255 << "</modbus_addr></item>\n";
    out << "</devices>\n";
    return out ? 0 : 1;
  }
  if (mode != "load" || argc < 3) {
    std::fprintf(stderr, "usage: bench_project_load generate N FILE [CODE] | load FILE\n");
    return 2;
  }
  TModels models;
  models.LoadCatalogue(EveryClassCatalogue());
  TDevices devices(models);
  const auto start = std::chrono::steady_clock::now();
  pugi::xml_document doc;
  std::string error;
  if (!LoadXmlFile(argv[2], doc, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  int rc = 0;
  try {
    devices.LoadFromXml(doc);
  } catch (const std::exception& e) {
    std::printf("refused: %s\n", e.what());
    rc = 1;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d devices, %.1f ms\n", devices.Count(), ms);
  return rc;
}
