// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One simulated measuring part on a line: its registers, its answers to Modbus requests and its counters.
// A double meter is two parts; the second follows the first on M-Bus (one M-Bus identity, two unit ids).
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/base/DeviceConstants.h"
#include "sim/BootLoader.h"
#include "sim/Profile.h"

namespace sim {

// The simulator's own time: real time, which its devices' live values and line timing follow.
using TSimClock = std::chrono::steady_clock;

struct TFaults {
  bool BadCrc = false;         // answers carry a wrong CRC
  bool Silent = false;         // never answers
  int DelayMs = 0;             // answers this much later
  int DropFirst = 0;           // leaves the first n requests unanswered
  bool NoData = false;         // M-Bus: acknowledges link frames but never sends its data
  bool RefuseCommit = false;   // answers the commit with exception 4 and keeps nothing
  int SilentAfterWrites = -1;  // answers this many write requests, then nothing until a power cycle (-1: no limit)
  bool KeepsBaud = false;      // takes a new baud-rate code into its register but stays at its rate
  // Faults of the installation around the meter, which it measures as physics has it.
  int ReversedCt = 0;          // bit k - 1: phase k's current transformer is the wrong way round
  bool SwappedPhases = false;  // L2 and L3 exchanged at the terminals
  double Voltage = 1.0;        // the supply's voltage against its usual one (0.8: 20 % low)
};

// A device as a scenario describes it.
struct TDeviceConfig {
  std::string Name;
  const TProfile* Profile = nullptr;
  uint16_t ObjectCode = 0;
  int Address = 1;  // Modbus unit id, or M-Bus primary address
  uint32_t IdCode = 0;
  uint32_t IdentificationNo = 0;     // M-Bus, 8 BCD digits
  std::string Manufacturer = "ZOK";  // M-Bus letters
  int MBusVersion = 1, Medium = 2;   // M-Bus version and medium (2 electricity)
  uint32_t FwVersion = 0x010203, BootVersion = 0x010000, ImageInfo = 0;
  int ImageId = -1;  // -1: the profile's
  std::string ProductName, ProductSuffix;
  int Wiring = 0;  // 0: the profile's
  double Load = 1.0;
  int Baud = 0;  // 0: the line's
  int MBusDelayChars = 0;  // M-Bus: answers this many character times after a prompt device
  TFaults Faults;
  // Register values other than the profile's (by the profile's register name: "*KTA" 40), as set before delivery.
  std::map<std::string, double> Values;
};

struct TDeviceStats {
  uint64_t Requests = 0;  // Modbus requests addressed to this part (answered or not)
  uint64_t Exceptions = 0;
  uint64_t MBusFrames = 0;
  std::map<int, uint64_t> Functions;      // by function code
  std::map<std::string, uint64_t> Reads;  // "3:0x5000:10" (function, start, quantity)
};

class TSimDevice {
public:
  TSimDevice(const TDeviceConfig& config, int part, TSimDevice* leader, TSimClock::time_point start, double speed);

  // Answers one request PDU. False: no answer (broadcast, a commit in progress, a dropped request).
  bool HandlePdu(const uint8_t* pdu, size_t length, std::vector<uint8_t>& answer, bool broadcast = false);
  // What must happen once the answer has left (a new baud rate).
  void AfterAnswer();

  // A legacy device in its boot loader answers only at the boot loader's address and rate.
  uint8_t UnitId() const { return Boot.HoldsLine() ? kLegacyBootAddress : Unit; }
  int Baud() const { return Boot.HoldsLine() ? kLegacyBootBaud : BaudRate; }
  void SetLineBaud(int baud);
  void SetBaud(int baud) { BaudRate = baud; }
  int Part() const { return PartNo; }
  const TDeviceConfig& Config() const { return Cfg; }
  TSimDevice* Leader() { return LeaderPart ? LeaderPart : this; }
  const TFaults& Faults() const { return Cfg.Faults; }

  // Switched off and on: parameters not committed are lost, sessions and the Modbus phase end.
  void PowerCycle();
  // The installer rewired the device and set its connection to match (kept over a power cycle).
  void SetWiring(int code);
  // The simulated time jumps ahead by this many seconds: energies and run hours grow as over that time.
  void Advance(double seconds) { Offset += seconds; }
  // From now on this tariff (1 to the device's tariffs) counts; false when the device has no such tariff.
  bool SetTariff(int tariff);
  int TariffCount() const { return Tariffs; }

  // Whether the next write is unlocked, and how many written registers a power cycle would lose (0 on a device
  // that keeps every write): a write sequence left half done shows in one or the other.
  bool IsUnlocked() const { return Unlocked; }
  size_t Uncommitted() const;

  // M-Bus (kept on the first part; the second follows it).
  bool MBusSelected = false;
  bool ModbusPhase = false;
  uint8_t ModbusPhaseUnit = 0;  // the address the switch used: primary address or 0xFD
  TSimClock::time_point LastModbus{};
  bool InModbusPhase() const { return Boot.HoldsLine() || (LeaderPart ? LeaderPart->ModbusPhase : ModbusPhase); }
  uint8_t ModbusPhaseUnitId() const;
  uint16_t ManufacturerCode() const;
  bool MatchesSelection(uint32_t idMask, uint16_t manufacturer, uint8_t version, uint8_t medium) const;
  std::vector<uint8_t> MBusUserData(uint8_t address) const;  // C, A, CI and the data of a RSP_UD
  void SwitchToMBus() { Leader()->ModbusPhase = false; }

  TDeviceStats Stats;
  TBootLoader Boot;

private:
  struct TCell {
    const TRegEntry* Entry = nullptr;  // null: a gap, or an identification register
    int Word = 0;                      // which word (or bit) of the entry
    bool Writable = false;
  };
  static uint32_t Key(int space, uint16_t address) { return (static_cast<uint32_t>(space) << 16) | address; }
  void Index(const TBlock& block);
  bool Exists(int space, uint16_t address) const;
  uint16_t Word(int space, uint16_t address, const TLiveState& live) const;
  uint32_t Raw(const TRegEntry& e, const TLiveState& live) const;
  // What a register that measures nothing holds before any write: the scenario's value, else the profile's.
  double InitialValue(const TRegEntry& e) const;
  // The engineering value a register holds now: what was written, or the profile's value (not measurements).
  std::optional<double> Stored(const std::string& name) const;
  TLiveState Live() const;
  int CurrentWiring() const;
  bool Exception(uint8_t fc, uint8_t code, std::vector<uint8_t>& answer);
  bool Read(const uint8_t* pdu, size_t length, std::vector<uint8_t>& answer);
  bool Write(uint8_t fc, uint16_t start, const std::vector<uint16_t>& values, std::vector<uint8_t>& answer);
  bool Vendor(const uint8_t* pdu, size_t length, std::vector<uint8_t>& answer);
  const TCell* RoleCell(TRole role, uint16_t* address) const;
  void ApplyStoredRoles();
  void StartedImage(uint32_t version);

  TDeviceConfig Cfg;
  int PartNo = 1;
  TSimDevice* LeaderPart = nullptr;
  TSimClock::time_point Start;
  double Speed = 1;
  double Offset = 0;  // simulated seconds added by Advance
  int Tariffs = 0;    // how many tariffs the device counts
  std::vector<TTariffSpan> TariffHistory{TTariffSpan{}};
  std::map<std::string, uint32_t> Named;  // register name to its first cell
  uint8_t Unit = 1;
  int BaudRate = 0, PendingBaud = 0;
  bool WriteProtected = false;
  bool Unlocked = false;
  bool ServiceSession = false, DiagnosticSession = false;
  uint64_t Dropped = 0;
  int WritesAnswered = 0;
  bool CutOff = false;  // silent after its last answered write, until a power cycle
  std::map<uint32_t, TCell> Cells;
  std::map<uint32_t, uint8_t>
      MissingFunctions;                    // first register of a block this model lacks, answered with exception 1
  std::map<uint32_t, uint16_t> Written;    // values written (and set up), volatile on protected devices
  std::map<uint32_t, uint16_t> Committed;  // what a protected device keeps over a power cycle
};

}  // namespace sim
