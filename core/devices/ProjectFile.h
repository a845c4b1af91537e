// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The project as an XML file, as the program's import and export and the command line's search read and write it.
#include <string>

class TDevices;

inline constexpr const char* kProjectFileExtension = ".xml";

// The path a project is saved to: ".xml" appended when the file name has no extension.
std::string ProjectFilePath(const std::string& path);

// Replaces the project with the one in the file. Throws FmtException with the message shown to the user: a file
// that cannot be read or parsed is named in it; a rejected project leaves the devices as they were.
void LoadProjectFile(const std::string& path, TDevices& devices);
// The same from the file's text; name is the file the message names.
void LoadProjectText(const std::string& text, const std::string& name, TDevices& devices);

// Writes the project (with an XML declaration) to ProjectFilePath(path) and returns that path; clears Modified.
// The previous file stays as it was when the write fails, which throws FmtException with the reason.
std::string SaveProjectFile(const std::string& path, TDevices& devices);
