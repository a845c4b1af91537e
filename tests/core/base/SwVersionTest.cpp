// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "core/base/SwVersion.h"

// Accepted forms are three or four dotted fields, or six or eight digits read in pairs. "010502"
// gives 1, 5, 2 and "01050203" adds pre-release 3. Two fields, a trailing dot, letters or an empty
// text all give zeros.
TEST(SwVersion, ParseForms) {
  struct Case {
    const char* text;
    unsigned major, minor, patch, pre;
  } cases[] = {
      {"1.5.2", 1, 5, 2, 0},
      {"1.05.02.03", 1, 5, 2, 3},
      {"010502", 1, 5, 2, 0},
      {"01050203", 1, 5, 2, 3},
      {"build 01050203", 1, 5, 2, 3},  // the compact form is anchored at the end only
      {"1.5", 0, 0, 0, 0},
      {"abc", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
      {"1.5.2.", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    TSwVersion v("", c.text, "");
    EXPECT_EQ(v.Major(), c.major) << c.text;
    EXPECT_EQ(v.Minor(), c.minor) << c.text;
    EXPECT_EQ(v.Patch(), c.patch) << c.text;
    EXPECT_EQ(v.PreRelease(), c.pre) << c.text;
  }
}

// A pre-release orders before its release, and releases are ordered by version first. Equal
// versions are ordered by revision as a number, so revision "9" comes before "10" although the
// text "9" would sort after it.
TEST(SwVersion, Ordering) {
  TSwVersion release("", "1.05.02", "10"), pre3("", "1.05.02.03", "10"), next("", "1.05.03.01", "0");
  EXPECT_TRUE(pre3 < release);
  EXPECT_TRUE(release < next);
  EXPECT_TRUE(pre3 < next);
  EXPECT_TRUE(TSwVersion("", "1.05.02", "9") < release);
  EXPECT_TRUE(release <= release);
  EXPECT_FALSE(release > release);
}

// Minor and patch are shown with two digits. The short display marks a pre-release as "-PR3", the
// long one as " Pre-release 3", and VersionText appends "-" and the revision. A revision that is
// not a number, such as "x", reads as 0.
TEST(SwVersion, Texts) {
  TSwVersion v("", "1.05.02.03", "1234");
  EXPECT_EQ(v.DisplayText(true), "1.05.02-PR3");
  EXPECT_EQ(v.DisplayText(false), "1.05.02 Pre-release 3");
  EXPECT_EQ(v.VersionText(), "1.05.02.03-1234");
  EXPECT_EQ(TSwVersion("", "2.1.0", "x").DisplayText(true), "2.01.00");
  EXPECT_EQ(TSwVersion("", "2.1.0", "x").Revision, 0);
}

TEST(SwVersion, FromProgramFileVersionSection) {
  // The test programs carry no version section: everything reads as zero, nothing throws.
  TSwVersion v("/proc/self/exe");
  EXPECT_EQ(v.Version, 0u);
}
