// SPDX-License-Identifier: GPL-3.0-or-later
// Packs the product data into the resource section of VekCfgR.so.
//   vekres-pack OUT [--strings FILE] [--raw ID FILE] [--raw-utf16z ID FILE]
// FILE of --strings: lines "id=text" (UTF-8). --raw-utf16z converts a UTF-8 text file to zero-terminated UTF-16LE.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/FileUtil.h"
#include "core/base/MiscRout.h"
#include "core/base/ResourceLibrary.h"

namespace {

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "vekres-pack: %s\n", why.c_str());
  std::exit(1);
}

std::string Read(const std::string& path) {
  std::string data, error;
  if (!ReadWholeFile(path, data, 64u << 20, &error)) Die(path + ": " + error);
  return data;
}

uint32_t Id(const std::string& text) {
  long long v;
  if (!ParseInt(text, v) || v < 0 || v > 65535) Die("bad resource id " + text);
  return static_cast<uint32_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Die("usage: vekres-pack OUT [--strings FILE] [--raw ID FILE] [--raw-utf16z ID FILE]");
  std::vector<TResourceEntry> entries;
  for (int i = 2; i < argc; ++i) {
    std::string opt = argv[i];
    if (opt == "--strings" && i + 1 < argc) {
      std::istringstream in(Read(argv[++i]));
      std::string line;
      while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) Die("bad string line: " + line);
        entries.push_back({Id(line.substr(0, eq)), kResourceString, line.substr(eq + 1)});
      }
    } else if ((opt == "--raw" || opt == "--raw-utf16z") && i + 2 < argc) {
      uint32_t id = Id(argv[++i]);
      std::string data = Read(argv[++i]);
      if (opt == "--raw-utf16z") data = Utf8ToUtf16Le(data) + std::string(2, '\0');
      entries.push_back({id, kResourceRawData, data});
    } else {
      Die("unknown argument " + opt);
    }
  }
  if (!AtomicWriteFile(argv[1], PackResources(entries))) Die(std::string("cannot write ") + argv[1]);
  return 0;
}
