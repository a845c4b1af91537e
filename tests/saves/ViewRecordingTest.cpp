// SPDX-License-Identifier: GPL-3.0-or-later
// The view page's recording holds only whole rows, also when the file system takes only part of one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QStringList>

#include "app/view/ViewRecorder.h"
#include "tests/TestUtil.h"

namespace {

// Records into path with the file size limited to limit bytes (in a child, so the limit stays there), until a row
// is refused, then once more after it. The child's exit code: 0 when a row was refused and the recording stopped
// or kept refusing, 1 otherwise.
int RecordUntilFull(const std::string& path, rlim_t limit) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // the write comes back short (or with EFBIG) instead of ending the process
    TViewRecorder recorder;
    if (!recorder.Start(QString::fromStdString(path), {"V1 [V]", "I1 [A]"}, QLocale::c(), nullptr)) ::_exit(2);
    const rlimit r{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &r);
    const QDateTime time(QDate(2026, 12, 14), QTime(4, 0), Qt::UTC);
    for (int i = 0; i < 1000; ++i)
      if (!recorder.Row(time, {"230.5", "5.125"})) {
        recorder.Row(time, {"230.5", "5.125"});  // a later row must not land after a cut one
        ::_exit(0);
      }
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ViewRecording, HoldsOnlyWholeRowsWhenTheFileSystemTakesPartOfOne) {
  TTempDir dir;
  const std::string header = "Time,V1 [V],I1 [A]\n";
  const std::string row = "2026-12-14T04:00:00.000Z,230.5,5.125\n";
  // Limits that cut the header's first row, a row in the middle, and one byte before a row's end.
  for (const size_t limit :
       {header.size() + 10, header.size() + 7 * row.size() + 1, header.size() + 3 * row.size() - 1}) {
    const std::string path = dir / ("limit" + std::to_string(limit) + ".csv");
    ASSERT_EQ(RecordUntilFull(path, limit), 0) << limit;
    const std::string text = ReadFileText(path);
    const size_t rows = (limit - header.size()) / row.size();
    std::string whole = header;
    for (size_t i = 0; i < rows; ++i) whole += row;
    EXPECT_EQ(text, whole) << "limit " << limit;
  }
}

}  // namespace
