// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/DiagnoseCommand.h"

#include <cstdio>

#include "core/base/FmtException.h"
#include "core/comm/CommLog.h"

// One row a finding, in the diagnosis's order, with four text cells. No findings give a table with
// only its columns: the table output then prints a sentence instead, CSV still prints its header,
// and JSON an empty array.
TResultTable DiagnosisRows(const TLineDiagnosis& diagnosis) {
  TResultTable table;
  table.Columns = {{"code", "Code"}, {"finding", "Finding"}, {"cause", "Cause"}, {"fix", "Fix"}};
  for (const TLineFinding& f : diagnosis.Findings) table.Rows.push_back({f.Code, f.Finding, f.Cause, f.Fix});
  return table;
}

int RunDiagnoseCommand(const std::vector<std::string>& arguments) {
  TCommonOptions common;
  std::vector<std::string> args = arguments;
  std::string error;
  if (!TakeCommonOptions(args, common, &error)) {
    PrintError(error);
    return kUsage;
  }
  TChannelArguments channel;
  // Addresses 1 to 15 unless --from or --to says otherwise. Each value is checked to lie in 1 to
  // 255, and the two are compared only after all arguments, so "--to 5 --from 10" is refused as a
  // bad range.
  int from = 1, to = 15;
  for (size_t i = 0; i < args.size(); ++i) {
    const TChannelArguments::TTake taken = channel.Take(args, i, &error);
    if (taken == TChannelArguments::Bad) {
      PrintError(error);
      return kUsage;
    }
    if (taken == TChannelArguments::Taken) continue;
    // Reached only for an argument the channel options did not take: it must be --from or --to,
    // with a value after it.
    if ((args[i] != "--from" && args[i] != "--to") || i + 1 >= args.size()) {
      PrintError(args[i] == "--from" || args[i] == "--to" ? args[i] + " needs a value" : "unknown argument " + args[i]);
      return kUsage;
    }
    const std::optional<int> n = NumberArgument(args[i + 1], "address", 1, 255, &error);
    if (!n) {
      PrintError(error);
      return kUsage;
    }
    (args[i] == "--from" ? from : to) = *n;
    // Skips the value just read.
    ++i;
  }
  const std::optional<TModbusClientParams> ch = channel.Finish(false, &error);
  if (!ch) {
    PrintError(error);
    return kUsage;
  }
  if (from > to) {
    PrintError(Format("bad address range %d to %d", from, to));
    return kUsage;
  }
  std::vector<uint8_t> addresses;
  for (int a = from; a <= to; ++a) addresses.push_back(static_cast<uint8_t>(a));

  CatchInterrupts();
  ClearCommNotes();
  TProgress progress(common.Quiet);
  progress.Line("diagnosing " + DescribeChannel(*ch));
  const TLineDiagnosis diagnosis = DiagnoseLine(*ch, addresses, [] { return Interrupted(); });
  const TResultTable rows = DiagnosisRows(diagnosis);
  switch (common.Format) {
    case TOutputFormat::Table:
      PrintOut(rows.Rows.empty() ? std::string("nothing wrong found\n") : FormatTable(rows));
      break;
    case TOutputFormat::Csv: PrintOut(FormatCsv(rows)); break;
    case TOutputFormat::Json:
      PrintOut(FormatJson({{"channel", DescribeChannel(*ch)},
                           {"answering", diagnosis.Answering},
                           {"findings", JsonRows(rows)},
                           {"probes", diagnosis.Steps}}));
      break;
  }
  // The count goes to standard error, so standard output holds only the formatted result.
  std::fprintf(stderr, "%zu findings, %d addresses answered\n", diagnosis.Findings.size(), diagnosis.Answering);
  // An interrupt decides the exit code before the findings do.
  if (Interrupted()) return kInterrupted;
  return diagnosis.Findings.empty() ? kFound : kNothing;
}
