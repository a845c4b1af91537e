// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for a downloaded installer: records the arguments it was started with into the file that
// VEK_INSTALLER_RECORD names (written whole, then renamed into place), and ends.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* record = std::getenv("VEK_INSTALLER_RECORD");
  if (!record) return 2;
  std::string text;
  for (int i = 1; i < argc; ++i) text += std::string(i > 1 ? " " : "") + argv[i];
  const std::string temporary = std::string(record) + ".part";
  std::FILE* f = std::fopen(temporary.c_str(), "w");
  if (!f) return 1;
  std::fputs(text.c_str(), f);
  std::fclose(f);
  return std::rename(temporary.c_str(), record) == 0 ? 0 : 1;
}
