// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/HarmoniseCommand.h"

#include <cstdio>
#include <memory>

#include "core/base/Config.h"
#include "core/base/FmtException.h"
#include "core/comm/CommLog.h"
#include "core/devices/Device.h"
#include "core/devices/Models.h"

namespace {

// Parity code 1 reads as odd and 2 as even; any other value prints as none.
const char* ParityText(int parity) { return parity == 1 ? "odd" : parity == 2 ? "even" : "none"; }

// Unit 5 at 9600 baud with parity 2 gives "5 @ 9600 even".
std::string SettingsText(const TLineSettings& s) {
  return Format("%d @ %d %s", s.UnitId, s.Baud, ParityText(s.Parity));
}

// An action outside the four cases gives an empty cell.
const char* ActionText(THarmoniseAction a) {
  switch (a) {
    case haKeep: return "keep";
    case haMove: return "move";
    case haCannotMove: return "cannot move";
    case haCollision: return "collision";
  }
  return "";
}

// orNotStarted, and any result without a case of its own, reads "not started".
const char* ResultText(THarmoniseOutcome::TResult r) {
  switch (r) {
    case THarmoniseOutcome::orMoved: return "moved";
    case THarmoniseOutcome::orMovedBack: return "moved back";
    case THarmoniseOutcome::orLost: return "lost";
    case THarmoniseOutcome::orOccupied: return "not moved";
    default: return "not started";
  }
}

// A conflict entry has no model cell. A known model shows its name and the object code as four hex
// digits, so 0x1A2 becomes "(01A2)". Otherwise the entry's own text is shown, or "not identified"
// when that is empty.
std::string ModelText(const TFieldDevice& e) {
  if (e.Kind == fkConflict) return "";
  if (e.Model) return Format("%s (%04X)", e.Model->Name.c_str(), e.ObjectCode);
  return e.Text.empty() ? std::string("not identified") : e.Text;
}

// A modern entry with an IdCode shows it in the device's own form. Any other entry falls back to
// the identification number as eight upper-case hex digits, and a zero number gives an empty cell.
std::string IdentifierText(const TFieldDevice& e) {
  if (e.Kind == fkModern && e.IdCode) return TDevice::IdCodeText(e.IdCode);
  return e.IdentificationNo ? Format("%08X", e.IdentificationNo) : "";
}

// From and To default to unit ids 1 to 15; Apply false means a dry run.
struct THarmoniseOptions {
  TModbusClientParams Channel;
  int From = 1, To = 15;
  bool Apply = false;
};

// Every failure leaves its reason in *error and returns nullopt, which the caller turns into a
// usage error.
std::optional<THarmoniseOptions> ParseArguments(std::vector<std::string> args, TCommonOptions& common,
                                                std::string* error) {
  if (!TakeCommonOptions(args, common, error)) return std::nullopt;
  THarmoniseOptions options;
  TChannelArguments channel;
  // These record whether --baud and --parity were given, because the target settings must be
  // stated and are not taken from the channel's defaults.
  bool baud = false, parity = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string arg = args[i];
    const TChannelArguments::TTake taken = channel.Take(args, i, error);
    if (taken == TChannelArguments::Bad) return std::nullopt;
    if (taken == TChannelArguments::Taken) {
      baud = baud || arg == "--baud";
      parity = parity || arg == "--parity";
      continue;
    }
    // Of --apply and --dry-run, the later one wins.
    if (arg == "--apply" || arg == "--dry-run") {
      options.Apply = arg == "--apply";
      continue;
    }
    // Only raises To to 247 and leaves From as it is. A --to before this option is overridden; a
    // --to after it overrides it.
    if (arg == "--all-addresses") {
      options.To = 247;
      continue;
    }
    if (arg != "--from" && arg != "--to") {
      *error = "unknown argument " + arg;
      return std::nullopt;
    }
    if (i + 1 >= args.size()) {
      *error = arg + " needs a value";
      return std::nullopt;
    }
    // Unit ids are limited to 1 to 247.
    const std::optional<int> n = NumberArgument(args[++i], "unit id", 1, 247, error);
    if (!n) return std::nullopt;
    (arg == "--from" ? options.From : options.To) = *n;
  }
  const std::optional<TModbusClientParams> ch = channel.Finish(false, error);
  if (!ch) return std::nullopt;
  // Modbus RTU carried over TCP is refused as well.
  if (ch->Kind != ckModbusRtu || ch->OverTcp) {
    *error = "harmonise works on a Modbus RTU line (--rtu PORT)";
    return std::nullopt;
  }
  if (!baud || !parity) {
    *error = "--baud and --parity give the settings every device is to have";
    return std::nullopt;
  }
  options.Channel = *ch;
  return options;
}

// document is printed only for JSON; table and CSV print the rows.
void PrintRows(const TCommonOptions& common, const TResultTable& rows, const nlohmann::json& document) {
  switch (common.Format) {
    case TOutputFormat::Table: PrintOut(FormatTable(rows)); break;
    case TOutputFormat::Csv: PrintOut(FormatCsv(rows)); break;
    case TOutputFormat::Json: PrintOut(FormatJson(document)); break;
  }
}

}  // namespace

// Rows keep the plan's order. A move's result is found by comparing the record's Step pointer with
// the address of the plan's step, so the outcome must come from this same plan object, not from a
// copy. If several records point at one step, the last one wins.
TResultTable HarmoniseRows(const THarmonisePlan& plan, const THarmoniseOutcome* outcome) {
  TResultTable table;
  table.Columns = {{"action", "Action"}, {"model", "Model"}, {"identifier", "Identifier"},
                   {"at", "At"},         {"to", "To"},       {"reason", "Reason"}};
  if (outcome) table.Columns.push_back({"result", "Result"});
  for (const THarmoniseStep& s : plan.Steps) {
    std::vector<nlohmann::json> row = {ActionText(s.Action),
                                       ModelText(s.Device.Entry),
                                       IdentifierText(s.Device.Entry),
                                       SettingsText(s.Device.At),
                                       s.Action == haMove ? SettingsText(s.To) : std::string(),
                                       s.Reason};
    if (outcome) {
      // Keep steps read "in place", and moves read "not started" until a record for them is found.
      // Cannot-move and collision steps leave the cell empty.
      std::string result = s.Action == haKeep ? "in place" : "";
      if (s.Action == haMove) {
        result = ResultText(THarmoniseOutcome::orNotStarted);
        for (const auto& m : outcome->Moves)
          if (m.Step == &s) {
            result = ResultText(m.Result);
            // row[5] is the Reason cell: a move's detail replaces the plan's reason.
            if (!m.Detail.empty()) row[5] = m.Detail;
          }
      }
      row.push_back(result);
    }
    table.Rows.push_back(std::move(row));
  }
  return table;
}

int RunHarmoniseCommand(const std::vector<std::string>& arguments) {
  TCommonOptions common;
  std::string error;
  const std::optional<THarmoniseOptions> parsed = ParseArguments(arguments, common, &error);
  if (!parsed) {
    PrintError(error);
    return kUsage;
  }
  const THarmoniseOptions& options = *parsed;
  auto models = std::make_unique<TModels>();
  TConfig config;
  if (!LoadProgramProductData(config, *models)) return kFailure;

  CatchInterrupts();
  ClearCommNotes();
  TProgress progress(common.Quiet);
  THarmoniseContext context;
  context.Channel = options.Channel;
  context.Models = models.get();
  context.StopRequested = [] { return Interrupted(); };
  context.StartThreads = [](const std::function<void()>& start) { StartThreadsWithoutInterrupts(start); };
  // Each phase of the search and of the moves becomes one progress message; at is empty when the
  // report carries no step.
  context.Progress = [&](const THarmoniseProgress& p) {
    const std::string at = p.Step ? SettingsText(p.Step->Device.At) : std::string();
    switch (p.Phase) {
      case hpSearching:
        progress.Status(Format("searching at %d baud, parity %s", p.Settings.Baud, ParityText(p.Settings.Parity)));
        break;
      case hpMoving: progress.Line("moving " + at + " to " + SettingsText(p.Settings)); break;
      case hpFinding: progress.Status("looking for it at " + SettingsText(p.Settings)); break;
      case hpMoved: progress.Line("moved " + at + " to " + SettingsText(p.Settings)); break;
      case hpMovingBack:
        progress.Line("not found at " + SettingsText(p.Step->To) + " (" + p.Detail + "): moving it back");
        break;
      case hpMovedBack: progress.Line("moved back to " + SettingsText(p.Settings)); break;
      case hpLost: progress.Line("lost: " + p.Detail); break;
      case hpOccupied: progress.Line("not moved: " + p.Detail); break;
    }
  };

  std::vector<uint8_t> addresses;
  // The search always covers unit ids 1 to To, whatever --from says; From reaches only the
  // planner.
  for (int a = 1; a <= options.To; ++a) addresses.push_back(static_cast<uint8_t>(a));
  auto inventory = std::make_unique<TLineInventory>();
  const bool searched = SearchLine(context, addresses, *inventory, &error);
  progress.Clear();
  if (!searched) {
    // A failed search has written nothing. An interrupt is reported as a stop, and any other
    // failure as a channel error.
    if (Interrupted()) {
      PrintError("stopped while searching: nothing was written");
      return kInterrupted;
    }
    PrintError("channel error on " + DescribeChannel(options.Channel) + ": " + ChannelFailure(options.Channel));
    return kChannelError;
  }
  // The parity is confirmed on the inventory before the plan is made from it, with the channel's
  // baud rate and parity as the target.
  ConfirmParity(context, *inventory, options.Channel.Parity);
  const THarmonisePlan plan =
      PlanHarmonisation(*inventory, options.Channel.BaudRate, options.Channel.Parity, options.From);
  // Each comparison adds 0 or 1.
  size_t cannot = 0, collisions = 0;
  for (const THarmoniseStep& s : plan.Steps) {
    cannot += s.Action == haCannotMove;
    collisions += s.Action == haCollision;
  }
  const std::string target = Format("%d baud, parity %s", plan.Baud, ParityText(plan.Parity));
  // Collision steps are not counted as devices: 7 steps with 1 collision print "6 devices found".
  std::fprintf(stderr, "%zu devices found; to %s: %d to move, %zu cannot move, %zu collisions\n",
               plan.Steps.size() - collisions, target.c_str(), plan.Moves(), cannot, collisions);
  const auto document = [&](const TResultTable& rows) {
    return nlohmann::json{{"channel", DescribeChannel(options.Channel)},
                          {"baud_rate", plan.Baud},
                          {"parity", ParityText(plan.Parity)},
                          {"applied", options.Apply},
                          {"devices", JsonRows(rows)}};
  };
  // A dry run prints the plan without results. It exits with kNothing for an empty plan and kFound
  // otherwise, as an applied run does.
  if (!options.Apply) {
    const TResultTable rows = HarmoniseRows(plan, nullptr);
    PrintRows(common, rows, document(rows));
    if (plan.Moves() > 0) std::fprintf(stderr, "dry run: nothing was written (--apply carries the plan out)\n");
    return plan.Steps.empty() ? kNothing : kFound;
  }
  // The plan first, so that what is about to happen is on screen before anything is written.
  if (common.Format == TOutputFormat::Table && plan.Moves() > 0)
    PrintOut(FormatTable(HarmoniseRows(plan, nullptr)) + "\n");
  // The preview above is printed only in table form and only with at least one move, so CSV and
  // JSON output still hold one result each.
  const THarmoniseOutcome outcome = ApplyHarmonisation(context, plan);
  progress.Clear();
  const TResultTable rows = HarmoniseRows(plan, &outcome);
  PrintRows(common, rows, document(rows));
  // A stop is checked before a failure, so it decides the exit code first.
  if (outcome.Stopped) {
    PrintError(Format("stopped after %zu of %d moves; no device was left between its first write and its commit",
                      outcome.Moves.size(), plan.Moves()));
    return kInterrupted;
  }
  if (outcome.Failed()) {
    // The message follows the result of the last recorded move: orOccupied means another device
    // was already at the move's new settings.
    PrintError(outcome.Moves.back().Result == THarmoniseOutcome::orOccupied
                   ? "the search missed a device at the new settings of a move: the remaining moves were not made; "
                     "search again"
                   : "a device did not answer at its new settings: the remaining moves were not made");
    return kFailure;
  }
  return plan.Steps.empty() ? kNothing : kFound;
}
