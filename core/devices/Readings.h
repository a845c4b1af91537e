// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Complete readings of a device. The blocks of one reading fall due a few milliseconds apart and so are read over
// several polling passes; a reading is complete at the end of the pass after which every block of the device's fast
// groups (those its PollMode selects) has been read successfully since the previous complete reading. A recording
// takes one row for each, so that a row holds one reading, not parts of two.
#include <cstdint>

class TDevice;

// Complete readings of the device so far (0 for a device not polled fast).
uint32_t CompleteReadings(const TDevice& device);
// Starts the device's reading afresh: the next complete reading has every block read after this call.
void RestartReading(const TDevice& device);

// The polling pass's side, on the communication thread: a block (by its first variable) was read successfully; the
// device's pass ended.
void NoteBlockRead(const TDevice& device, int first);
void NoteEndOfPass(const TDevice& device);
