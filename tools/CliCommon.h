// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What every vekcfg-cli command shares: exit codes, the common options, the channel options, progress on standard
// error, the Ctrl-C flag and the product data.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/comm/ModbusClient.h"
#include "core/devices/SearchRecords.h"
#include "tools/CliOutput.h"

struct TConfig;
class TModels;

// Exit codes, the same for every command.
constexpr int kFound = 0, kNothing = 1, kChannelError = 2, kFailure = 3, kUsage = 64, kInterrupted = 130;

struct TCommonOptions {
  TOutputFormat Format = TOutputFormat::Table;
  bool Quiet = false;
  bool Help = false;  // --help: the rest does not count
};

// Takes --format table|csv|json, --quiet and --help out of args, leaving the command's own; false with the reason
// when a value is bad.
bool TakeCommonOptions(std::vector<std::string>& args, TCommonOptions& common, std::string* error);

// A whole number within [lo, hi]; nullopt with "bad WHAT: TEXT (LO to HI)".
std::optional<int> NumberArgument(const std::string& text, const char* what, long long lo, long long hi,
                                  std::string* error);

// The channel options (--rtu, --tcp, --mbus, --bacnet with --baud, --parity, --timeout, --read-timeout, --secondary),
// gathered one at a time and finished with the search page's defaults.
class TChannelArguments {
public:
  enum TTake { Taken, NotMine, Bad };
  // Takes args[i] (and its value, moving i on) when it is a channel option.
  TTake Take(const std::vector<std::string>& args, size_t& i, std::string* error);
  // The channel; allowAll lets "--baud all" and "--parity all" stand for every combination (-1).
  std::optional<TModbusClientParams> Finish(bool allowAll, std::string* error) const;

private:
  TModbusClientParams Channel{};
  int Kind = -1;
  std::string Baud, Parity;
  int Timeout = -1, ReadTimeout = -1;
  bool Secondary = false;
};

// Why the channel failed, in the system's words where it has them: the port or the gateway is tried once more.
std::string ChannelFailure(const TModbusClientParams& c);

// The models and settings from the resource library beside the program; false after saying why on standard error.
bool LoadProgramProductData(TConfig& config, TModels& models);

// Ctrl-C (and SIGTERM): the handler only raises a flag that the commands poll at their safe points; a second
// Ctrl-C ends the program at once.
void CatchInterrupts();
bool Interrupted();
// Runs start (which launches threads) with Ctrl-C blocked, so that the threads inherit the block: the signal then
// reaches the main thread alone and never breaks a bus exchange.
void StartThreadsWithoutInterrupts(const std::function<void()>& start);

// Progress and messages on standard error. Messages (Line) are suppressed by --quiet; the progress line (Status),
// rewritten in place, is shown only when standard error is a terminal.
class TProgress {
public:
  explicit TProgress(bool quiet);
  void Line(const std::string& text);
  void Status(const std::string& text);
  void Clear();

private:
  const bool Quiet, Tty;
  bool Shown = false;
};

class TDevices;
// Identifies the devices at the addresses as the search does (the status line names each unit as it is probed) and
// builds them for reading: no table selection is written. Null with the exit code in code after a channel error
// (said here) or Ctrl-C (the caller says what it stopped); else the devices, which may be none.
std::unique_ptr<TDevices> IdentifyDevices(const TModbusClientParams& channel, const std::vector<uint8_t>& addresses,
                                          TModels& models, TProgress& progress, TFieldStructure& results, int& code);

// Writes text to standard output at once (a logger reading a pipe sees each row when it is made).
void PrintOut(const std::string& text);
// "vekcfg-cli: TEXT" on standard error.
void PrintError(const std::string& text);
