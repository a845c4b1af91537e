// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Names the calling thread for debuggers and process listings (at most 15 characters are kept).
void SetCurrentThreadName(const char* name);
