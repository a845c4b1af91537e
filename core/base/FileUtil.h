// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <sys/types.h>

#include <string>

// Saves a user's file so that a failure never leaves it half-written: a temporary file in the same folder is
// written, flushed and fsync'ed, renamed over the old one, and the folder is fsync'ed. False (with a reason) on
// failure, the previous file then being untouched.
// A symbolic link is written through to its target; a folder is refused; temporaries that an interrupted save of the
// same file left behind are removed.
bool AtomicWriteFile(const std::string& path, const std::string& data, std::string* error = nullptr);
// path with extension (".xml") appended when its file name has none; a folder path ("dir/") stays as it is, for the
// save to refuse.
std::string WithDefaultExtension(const std::string& path, const std::string& extension);

// Whole file into memory, refusing files above maxSize. False (with a reason) on failure.
bool ReadWholeFile(const std::string& path, std::string& data, size_t maxSize, std::string* error = nullptr);

// An append-only log that a kill left in the middle of a line: the half line is cut off, so that what is appended
// next starts a line of its own and every line read back is whole. fd must be open for reading and writing.
// False when the file could not be read or cut.
bool CutHalfLine(int fd);

// Absolute path of the running program file (/proc/self/exe).
std::string ProgramFilePath();

// The process's file creation mask, read once from /proc (022 when it cannot be read); never changed.
mode_t ProcessUmask();
