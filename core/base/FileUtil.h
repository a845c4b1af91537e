#pragma once
#include <string>

// Saves a user's file so that a failure never leaves it half-written: a temporary file in the same folder is
// written, flushed and fsync'ed, renamed over the old one, and the folder is fsync'ed. False (with a reason) on
// failure, the previous file then being untouched.
bool AtomicWriteFile(const std::string& path, const std::string& data, std::string* error = nullptr);

// Whole file into memory, refusing files above maxSize. False (with a reason) on failure.
bool ReadWholeFile(const std::string& path, std::string& data, size_t maxSize, std::string* error = nullptr);

// Absolute path of the running program file (/proc/self/exe).
std::string ProgramFilePath();
