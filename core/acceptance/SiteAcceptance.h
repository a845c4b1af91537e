// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The acceptance run of a site: every device of the project checked on its line against what the project, its
// backup and the firmware packages say it should be, and its live values against physics. One row a check.
// The program and the command line both run it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/comm/ModbusClientParams.h"
#include "core/devices/DeviceBackup.h"
#include "core/devices/Measures.h"

class TDevices;
class TModels;
class TUiTextHandler;

enum TAcceptanceResult { arPass = 0, arWarning = 1, arFail = 2 };

struct TAcceptanceRow {
  std::string Device;  // the project's name of the device
  int Unit = 0;        // its address in the project
  std::string Check;   // what was checked, in the language of texts
  TAcceptanceResult Result = arPass;
  std::string Reason;  // in plain words, in the language of texts
};

// The nominal values of the installation the live values are held against.
struct TAcceptanceNominal {
  double PhaseVoltage = 230, LineVoltage = 400;  // volts
  double Frequency = 50;                         // hertz
};
inline constexpr double kVoltageTolerance = 0.10;    // of the nominal voltage
inline constexpr double kFrequencyTolerance = 0.01;  // of the nominal frequency
inline constexpr double kMinPowerFactor = 0.5;

// Parses "230/400" (phase and line voltage) or "230" (the line voltage follows as sqrt(3) times it); nullopt when
// the text is no such voltage.
std::optional<TAcceptanceNominal> ParseNominalVoltage(const std::string& text, double frequency = 50);

// One device of the project as the run checks it.
struct TSiteDevice {
  std::string Name;
  int Unit = 0;
  uint32_t Part = 0;
  uint16_t ObjectCode = 0;
  std::string ModelName;
  // The variables the project saved (name with spaces, value as the file has it: "100", "1.5").
  std::map<std::string, std::string> Saved;
};

struct TSiteProject {
  TModbusClientParams Channel;
  std::vector<TSiteDevice> Devices;
};

// The project file's devices and the variables it saved for each; throws FmtException as LoadProjectFile does.
TSiteProject ReadSiteProject(const std::string& path, const TModels& models);
// The same from a project in memory (the program's), the saved variables as the devices hold them now.
TSiteProject SiteProjectOf(const TDevices& devices);

// Whether two projects hold the same devices (names, addresses, models) in the same order: a run of one is a run of
// the other.
bool SameSiteDevices(const TSiteProject& a, const TSiteProject& b);

// The backups of a folder (the files "vekcfg-cli backup" writes); files that are no backup are skipped.
std::vector<TDeviceBackup> ReadBackupFolder(const std::string& folder);
// The backup of a device: the one with its name, else the one of its model at its address.
const TDeviceBackup* BackupOf(const TSiteDevice& device, const std::vector<TDeviceBackup>& backups);

// What the run found of one device on its line.
struct TDeviceFindings {
  bool Answered = false;    // something answered at the address
  bool Identified = false;  // and told its model
  uint16_t ObjectCode = 0;
  std::string ModelName;
  std::string Identifier;  // as the program shows it; empty when the device does not tell
  std::string Firmware;    // "major.minor.patch"; empty when the device does not tell
  enum TFirmwareState { fsUnknown, fsCurrent, fsOutdated, fsNoPackage, fsNotUpgradable } FirmwareState = fsUnknown;
  std::string PackageFirmware;                  // the newest firmware of the packages, when there is one
  std::vector<TBackupParameter> Configuration;  // the configuration parameters as read
  std::map<std::string, std::string> Saved;     // the project-saved variables as read, formatted as the file has them
  double Kta = 0;                               // the current transformer ratio the device holds; 0 when not read
  bool Consumer = true;                         // every phase should import
  std::vector<TMeasuredValue> Measures;
};

// The rows of one device, in the run's order; texts from texts (their English defaults without a language).
std::vector<TAcceptanceRow> CheckDevice(const TSiteDevice& device, const TDeviceFindings& found,
                                        const TDeviceBackup* backup, const TAcceptanceNominal& nominal,
                                        const TUiTextHandler& texts);

struct TAcceptanceSettings {
  std::string BackupFolder;  // empty: the configuration is compared with the project's saved variables
  TAcceptanceNominal Nominal;
  const std::atomic<bool>* Stop = nullptr;  // polled between devices and between the steps of one
  // Progress: devices done of all, and what is happening now.
  std::function<void(int done, int total, const std::string& what)> Progress;
};

struct TAcceptanceRun {
  std::vector<TAcceptanceRow> Rows;
  bool ChannelError = false;
  bool Stopped = false;
  int Passed = 0, Warnings = 0, Failures = 0;
};

// Runs the checks of every device of the project on its channel. models carries the firmware packages to compare
// with. The bus is used from the calling thread and threads it starts; call it off a window's thread.
TAcceptanceRun RunSiteAcceptance(const TSiteProject& project, const TModels& models,
                                 const TAcceptanceSettings& settings, const TUiTextHandler& texts);

// "pass", "warning", "fail" in the language of texts.
std::string AcceptanceResultText(TAcceptanceResult result, const TUiTextHandler& texts);
// "N checks: P passed, W warnings, F failed" in the language of texts.
std::string AcceptanceSummary(const TAcceptanceRun& run, const TUiTextHandler& texts);
