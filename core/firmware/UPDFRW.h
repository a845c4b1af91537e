// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The firmware-upgrade engine: talks to a device's boot loader and installs one firmware image at a time.
//
// Use: set the properties (MediaType first, then the line, ProtocolMode, the paths), attach the two events,
// call Init, then start one firmware with RunActionWithBooloaderVersion (modern devices, Intel HEX image) or
// RunActionOldDeviceOru (legacy devices, Motorola S-record image). A start result of 0 means the transfer runs
// on the engine's own worker thread; it ends with exactly one TraceActivity whose type is not 1.
// BaudRate and Parity may be set again between firmwares (never while one runs). CleanUp (or the destructor)
// stops a running transfer and waits for the worker.
//
// Threads: both events are called ON THE ENGINE'S WORKER THREAD. A user interface must hand them over to its
// own thread (queued, without waiting for an answer) and must not call CleanUp or destroy the engine from
// inside an event. Every method is called from one thread, the owner's; StopUpgrade also from an event.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/platform/Clock.h"

// Init results.
enum enInit : int32_t {
  inReady = 0,
  inInvalidComPort = 1,        // "Invalid COM port"
  inLogDirNotExist = 2,        // "Log directory does not exist"
  inWorkDirNotExist = 3,       // "Working directory does not exist"
  inXmlNotExist = 4,           // "XML file does not exist"
  inXmlReadError = 5,          // "Error reading XML file"
  inInvalidIpAddress = 6,      // "Invalid IP address"
  inTempDirError = 7,          // "Unable to create temporary directory"
};

// Start results of the two RunAction methods; 9 and above: unknown error.
enum enRunActionResult : int32_t {
  raStarted = 0,
  raIdFrwNotFound = 1,         // the object code has no firmware with this ID_FRW in the device description
  raComOpenError = 2,          // the serial port or the gateway cannot be opened
  raMismatchedVersion = 3,     // a version text is not "%d.%d.%d"
  raWrongIdFrw = 4,            // the image family of this ID_FRW does not suit the method called
  raWrongBootVersion = 5,      // the device's boot loader is older than the description requires
  raWrongFirmwareCount = 6,    // a transfer is already running
  raWrongParameter = 7,        // an address out of range, an empty path, or Init not done
  raMotNotFound = 8,           // the image file does not exist
  raUnknownError = 9,
};

enum enMediaType : int32_t { mtSerial = 0, mtTcp = 2 };

// The rate as a number of bits per second.
enum enBaudRate : int32_t {
  br1200 = 1200, br2400 = 2400, br4800 = 4800, br9600 = 9600, br19200 = 19200, br38400 = 38400,
  br57600 = 57600, br115200 = 115200,
};

enum enParity : int32_t { paNone = 0, paOdd = 1, paEven = 2 };

enum enProtocolMode : int32_t { pmModbus = 1 };

// The type of TraceActivity: 1 a step; any other value ends the transfer.
enum enTraceType : int32_t {
  ttStep = 1,
  ttFailRunning = 2,   // failed, the device still runs its old firmware
  ttSuccess = 3,       // the new firmware was verified and started
  ttFailInBoot = 4,    // failed, the device stays in its boot loader (a legacy device at address 255)
};

class TFirmwareJob;

class TUPDFRW {
public:
  TUPDFRW();
  ~TUPDFRW();
  TUPDFRW(const TUPDFRW&) = delete;
  TUPDFRW& operator=(const TUPDFRW&) = delete;

  // Properties.
  enMediaType MediaType = mtSerial;
  std::string CommPort;                 // serial port path or name ("ttyUSB0" means /dev/ttyUSB0)
  enBaudRate BaudRate = br9600;
  enParity Parity = paNone;
  std::string IPAddress;                // Modbus TCP gateway host
  int32_t IPPortModBus = 502;
  enProtocolMode ProtocolMode = pmModbus;
  std::string FileXMLConf;              // the device description file ("Ravel/DeviceDescription.xml")
  std::string PathLogging;              // folder of the engine's log file (the per-user data folder)
  bool Logging = true;
  std::string PathCommonApplicationData;  // machine-wide data folder: holds the engine's working folder
  std::string UICulture;                // language of the step texts ("en-US", "it-IT"; English otherwise)
  // Bus time-out of one boot-loader request, ms (serial and TCP).
  int32_t Timeout = 1000;

  // Events, called on the worker thread (see above).
  std::function<void(int32_t current, int32_t total)> ProgressPackUpgrade;
  std::function<void(const std::string& text, int32_t type)> TraceActivity;

  // Checks the properties and reads the device description. 0 ready.
  enInit Init();

  // Modern device: CurrentAppVersion and CurrentBootLoaderVersion as "%d.%d.%d"; PathHEX an Intel HEX image;
  // InterfaceAddress the device's Modbus address; DeviceAddress 0 (a device behind an interface: unused).
  enRunActionResult RunActionWithBooloaderVersion(int32_t ID_FRW, const std::string& CurrentAppVersion,
                                                  const std::string& CurrentBootLoaderVersion,
                                                  const std::string& PathHEX, int32_t ObjectCode,
                                                  int32_t InterfaceAddress, int32_t DeviceAddress);

  // Legacy device: PathMOT a Motorola S-record image; DeviceAddress its Modbus address, 253 for a device selected
  // on an M-Bus line by its identification number, 255 when it already waits in its boot loader (recovery).
  // ForceNoChangeBaud: the line is already at the boot loader's settings (9600 baud, no parity), so the engine keeps
  // the port as it is.
  enRunActionResult RunActionOldDeviceOru(int32_t ID_FRW, const std::string& PathMOT, int32_t ObjectCode,
                                          int32_t DeviceAddress, bool ForceNoChangeBaud);

  // Asks a running transfer to stop; its end still arrives as TraceActivity. No effect when none runs.
  // The transfer looks at it before each block and between the steps.
  void StopUpgrade();
  // Stops and waits for a running transfer and releases the port; Init is needed again afterwards.
  void CleanUp();

  // True from a start result of 0 until the worker is about to deliver the end (so that its receiver may
  // start the next firmware at once).
  bool IsRunning() const { return Running.load(); }

  // Time source of the engine's pauses and time-outs (tests put a fake one in).
  void SetClock(TClock& clock) { Clock = &clock; }

private:
  enRunActionResult Start(std::unique_ptr<TFirmwareJob> job);
  void Join();

  TClock* Clock = &SystemClock();
  bool Initialized = false;
  std::string WorkDir;
  std::atomic<bool> StopFlag{false};
  std::atomic<bool> Running{false};
  struct TWorker;
  std::unique_ptr<TWorker> Worker;
};
