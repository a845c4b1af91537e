// SPDX-License-Identifier: GPL-3.0-or-later
// Time to make the project report of a large project: the built template filled with N devices (and a logo) and
// saved as .xlsx, as the report dialog does it.
//   bench_report [DEVICES [RUNS [OUTPUT.xlsx]]]     defaults: 250 devices, 20 runs
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/base/UiTextHandler.h"
#include "core/report/ProjectReport.h"
#include "tests/core/report/ReportTestSupport.h"

int main(int argc, char** argv) {
  const int devices = argc > 1 ? std::atoi(argv[1]) : 250;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
  const std::string output =
      argc > 3 ? argv[3] : (std::filesystem::temp_directory_path() / "vek-bench-report.xlsx").string();
  const std::string library = std::string(VEK_BIN_DIR) + "/VekCfgR.so";
  const auto rows = reporttest::SampleRows(devices);
  const TReportImage logo{reporttest::MakePng(400, 100), "png", 400, 100};
  TProjectReportInputs inputs = reporttest::SampleInputs();
  inputs.Logo = &logo;
  TUiTextHandler texts;
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    TXlsxWorkbook wb;
    std::string error;
    // No template beside the bench: the resource library's, as in a normal installation.
    if (!OpenReportTemplate(wb, "/nonexistent", library, &error) || !FillWorkbook(wb, inputs, rows, texts, &error) ||
        !SaveReport(wb, output, &error)) {
      std::fprintf(stderr, "report failed: %s\n", error.c_str());
      return 1;
    }
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("%d devices, %d runs: median %.1f ms, min %.1f ms, max %.1f ms, file %llu bytes (%s)\n", devices, runs,
              times[times.size() / 2], times.front(), times.back(),
              static_cast<unsigned long long>(std::filesystem::file_size(output)), output.c_str());
  return 0;
}
