// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Who and what is running: the user's account and this process.
#include <string>

unsigned CurrentUserId();
int CurrentProcessId();
// The home folder the account database gives the user; empty when it has none.
std::string AccountHomeDir();
