// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bringing a Modbus RTU line into order: every device found at every baud rate and parity is given a free unit id
// and the wanted rate and parity, as far as its model lets the installer set them (the configuration page's rules).
// The plan is made without the bus; carrying it out moves one device at a time and finds it again at its new
// settings before the next, moving it back when it does not answer there.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/devices/SearchRecords.h"
#include "core/platform/Clock.h"

class TModels;

// Where a device answers on the line.
struct TLineSettings {
  int UnitId = 0;
  int Baud = 0;
  int Parity = 0;  // 0 none, 1 odd, 2 even
  bool operator==(const TLineSettings&) const = default;
};

// One device of the line as the searches found it, with every parity of its rate it answered at.
struct TLineDevice {
  TFieldDevice Entry;
  TLineSettings At;
  unsigned Parities = 0;  // bit p: answered at parity p
};

enum THarmoniseAction { haKeep, haMove, haCannotMove, haCollision };

// One row of a plan.
struct THarmoniseStep {
  THarmoniseAction Action = haKeep;
  TLineDevice Device;
  TLineSettings To;    // haMove: the new settings; otherwise where the device stays
  std::string Reason;  // haCannotMove and haCollision: why, for the installer
};

struct THarmonisePlan {
  int Baud = 0, Parity = 0, From = 1;
  std::vector<THarmoniseStep> Steps;  // devices in place, then moves, then what cannot move and collisions
  int Moves() const;
};

// What the searches over every pair of baud rate and parity found, gathered: a device that answers at several
// parities of one rate (a line or adapter that does not check parity) is one device. Conflict entries (several
// devices answering one address at once) become collisions.
struct TLineInventory {
  std::vector<TLineDevice> Devices;
  std::vector<TLineSettings> Collisions;
};
// Adds the results of the search at one baud rate and parity.
void AddSearchResults(TLineInventory& inventory, const TFieldStructure& results, int baud, int parity);

// The plan for a wanted baud rate and parity; moved devices that cannot keep their unit id get the lowest free
// one from `from` on. Device records need a model from the catalogue to be movable.
THarmonisePlan PlanHarmonisation(const TLineInventory& inventory, int baud, int parity, int from);

// The baud-rate register's code of a rate, for a device of the legacy family; nullopt when the model cannot be
// set to it.
std::optional<int> LegacyBaudCode(int baud);

// Progress of the search and of the moves.
enum THarmonisePhase {
  hpSearching,   // Settings: the baud rate and parity searched now
  hpMoving,      // Step: about to write the device's new settings
  hpFinding,     // looking for the moved device at its new settings
  hpMoved,       // found there
  hpMovingBack,  // not found: moving it back
  hpMovedBack,   // moved back and found at its old settings
  hpLost,        // found at neither its new nor its old settings
  hpOccupied,    // not moved: a device answers at its new settings already
};
struct THarmoniseProgress {
  THarmonisePhase Phase = hpSearching;
  TLineSettings Settings;
  const THarmoniseStep* Step = nullptr;
  std::string Detail;
};

// How the line is reached and what the caller controls.
struct THarmoniseContext {
  TModbusClientParams Channel;  // Modbus RTU: port and time-out; baud rate and parity are set per search and move
  const TModels* Models = nullptr;
  std::function<void(const THarmoniseProgress&)> Progress;
  // Asked between devices only (and between the searches of the inventory): a device is never left between its
  // first write and its commit, nor moved without being looked for afterwards.
  std::function<bool()> StopRequested;
  // Starts bus threads; a command line blocks its Ctrl-C signal around it, so that no exchange is broken.
  std::function<void(const std::function<void()>&)> StartThreads;
  TClock* Clock = &SystemClock();
};

// Searches unit ids `addresses` at 4800, 9600, 19200 and 38400 baud with each parity. False when stopped or when
// the channel failed (error says why).
bool SearchLine(const THarmoniseContext& context, const std::vector<uint8_t>& addresses, TLineInventory& inventory,
                std::string* error);

// Asks each device that did not answer at `parity` once more there, at its unit id and rate: whether it speaks the
// wanted parity decides whether it can be moved, and one lost answer must not decide that.
void ConfirmParity(const THarmoniseContext& context, TLineInventory& inventory, int parity);

// What became of a plan that was carried out.
struct THarmoniseOutcome {
  // orOccupied: a device the search missed answers at the settings the move was to give; nothing was written.
  enum TResult { orMoved, orMovedBack, orLost, orNotStarted, orOccupied };
  struct TMove {
    const THarmoniseStep* Step = nullptr;
    TResult Result = orNotStarted;
    std::string Detail;
  };
  std::vector<TMove> Moves;  // one per move of the plan that was tried, in order
  bool Stopped = false;      // a stop request ended it between two devices
  bool Failed() const;       // a device did not come to its new settings, or they were occupied
};

// Carries out the plan's moves in order; stops after the first device that does not answer at its new settings
// (once it is moved back), before a move to settings where a device answers already, or at a stop request between
// devices.
THarmoniseOutcome ApplyHarmonisation(const THarmoniseContext& context, const THarmonisePlan& plan);
