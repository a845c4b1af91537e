// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The communication log: one UTF-8 text file per program run that records every bus operation, for
// service staff diagnosing wiring and devices. Lines are buffered in 1024-byte blocks, and full blocks are
// written by a thread of the log's own, to keep disk writes off the bus timing, unless "nobuflog" asks for
// every line on disk at once. What is buffered is written on close and when the program ends.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline constexpr size_t kCommLogBufferSize = 1024;

// Folder of the log file (the per-user application-data folder). Empty (the default) turns logging off.
void SetCommLogDir(const std::string& dir);
// The "nobuflog" switch: write and flush every line as it is logged.
void SetCommLogNoBuf(bool noBuf);

// False while there is no folder to log into: callers may skip building costly lines.
bool CommLogEnabled();

// Appends one line: local time "hh:mm:ss.mmm  ", the message, a line feed. Never fails visibly.
void CommLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void CommLogText(const std::string& message);
// Appends the line of a frame: the prefix and the bytes as two-digit uppercase hexadecimal separated by single
// spaces, built without a detour through a string of its own.
void CommLogBytes(const char* prefix, const uint8_t* data, size_t length);

// The open log file, opening it when needed (with a byte-order mark when the file is new); nullptr when it
// cannot be opened.
std::FILE* OpenCommLog();
// Puts the full blocks handed to the writer thread on disk now; the block being filled stays.
void WaitCommLogWritten();
// Writes what is buffered and closes the file; the next line reopens the same file and appends.
void CloseCommLog();

// The file name of this run ("VekCfg_comm_yyyymmdd-hhnn.log" in the folder); empty before the first use.
std::string CommLogFileName();
// Closes the log and forgets the file name, as at the start of a new run (tests).
void ResetCommLog();

// What the line itself is found to do (an adapter that echoes, stray bytes before answers): logged the first time
// as "- Line: NOTE" and kept, so that a command can name it in its summary.
void CommNote(const std::string& note);
std::vector<std::string> CommNotes();
void ClearCommNotes();
