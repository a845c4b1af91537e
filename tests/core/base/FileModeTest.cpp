// SPDX-License-Identifier: GPL-3.0-or-later
// File permissions of saved files, and the creation mask that other threads rely on while we save.
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>

#include <gtest/gtest.h>

#include "core/base/FileUtil.h"
#include "tests/TestUtil.h"

namespace {
std::atomic<int> UmaskCalls{0};
}

// Counts every call of umask() made in this program: the mask is process-wide, so changing it, even for an
// instant, gives the files other threads create in that instant the wrong permissions.
extern "C" mode_t umask(mode_t mask) {
  ++UmaskCalls;
  static auto real = reinterpret_cast<mode_t (*)(mode_t)>(::dlsym(RTLD_NEXT, "umask"));
  return real(mask);
}

TEST(FileModes, NewFilesGetTheMaskWithoutItBeingChanged) {
  TTempDir dir;
  const mode_t old = ::umask(027);
  UmaskCalls = 0;
  const std::string path = dir / "new.txt";
  ASSERT_TRUE(AtomicWriteFile(path, "data"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // an existing file keeps its own permissions
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(AtomicWriteFile(path, "more"));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(UmaskCalls, 0);
  ::umask(old);
}
