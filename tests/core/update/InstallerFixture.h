// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Installers for the self-update tests: copies of the fake installer carrying a version section, as the build
// gives the program its own.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/TestUtil.h"

// Writes an executable at path whose version section names the product version "a.b.c.d", its revision and its
// internal name ("vek;vekcfg" for an installer of this program).
inline void MakeVersionedProgram(const std::filesystem::path& path, const std::string& version, int revision,
                                 const std::string& internalName) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::copy_file(VEK_FAKE_INSTALLER, path, std::filesystem::copy_options::overwrite_existing);
  const std::string section = path.string() + ".section";
  WriteFileText(section, "FixedFileVersion=" + version + "\nFixedProductVersion=" + version +
                             "\nProductRevision=" + std::to_string(revision) + "\nInternalName=" + internalName + "\n");
  const std::string command = std::string(VEK_OBJCOPY) + " --add-section '.vekversion=" + section +
                              "' --set-section-flags .vekversion=noload,readonly '" + path.string() + "'";
  const int rc = std::system(command.c_str());
  std::filesystem::remove(section);
  if (rc != 0) throw std::runtime_error("objcopy failed: " + command);
}
