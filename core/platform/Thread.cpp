// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/Thread.h"

#include <pthread.h>

// Only the calling thread is named, because pthread_self identifies it.
void SetCurrentThreadName(const char* name) { pthread_setname_np(pthread_self(), name); }
