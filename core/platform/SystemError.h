// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The system's message for the calling thread's last error (errno).
#include <string>

std::string LastErrorText();
