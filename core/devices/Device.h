// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One device of the project: identity, variables built from its class's table, and the rules that derive values.
// The bus side (polling and writes) runs on the communication thread.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/devices/Variable.h"
#include "core/devices/VariableSpec.h"
#include "core/platform/Clock.h"

class TModel;
class TCommThread;

// Format of the name a device gets when none is given ("%s" takes its address); the program sets the localized text.
extern std::string DefaultDeviceNameFormat;

// Millisecond ticks of the device machinery (wrapping), from the devices' clock: the system clock unless tests
// put another in (null puts the system clock back).
uint32_t DeviceTicks();
void SetDeviceClock(TClock* clock);

// How a device's polling pass ended; the numbers are the ones the polling loop has always used.
enum TPollResult : int32_t {
  prDone = 0,
  prTerminated = 1,      // the thread was asked to stop
  prChannelFailure = 2,  // the transport failed: the caller closes and reopens the channel
};

// Wiring connection codes: high nibble wires, low nibble measuring elements.
inline constexpr int32_t kConn1n1E = 0x11, kConn31E = 0x31, kConn3n1E = 0x41, kConn32E = 0x32, kConn33E = 0x33,
                         kConn3n3E = 0x43;

// The one write request a project's user interface hands to its polling thread, which serves it between two
// variables. The project owns it (TDevices::WriteRequests).
struct TWriteRequestSlot {
  std::atomic<TVariable*> Variable{nullptr};
  std::atomic<int> Count{1};
  std::atomic<int> Attempts{3};
};

class TDevice {
public:
  TDevice(const std::string& name, TModel* model, uint8_t unitId, uint8_t mbusAddress, uint32_t mbusSecAddress,
          uint8_t part, TVariableTable table);
  virtual ~TDevice() = default;
  TDevice(const TDevice&) = delete;
  TDevice& operator=(const TDevice&) = delete;

  // Power integration times in minutes, ended by a negative number.
  virtual std::vector<int> GetPowerIntTimes() const { return {5, 8, 10, 15, 20, 30, 60, -1}; }
  virtual int32_t GetConnection() const { return 0; }
  virtual int32_t GetKta() const { return 0; }
  // After every read of a register entry: derived values and availability for the present wiring.
  virtual void UpdateDerived(TVariable& variable) {}

  TVariable* FindVariable(const std::string& name) const;
  std::string AddressText(bool padded = false) const;
  static std::string IdCodeText(uint32_t idCode);
  std::string DisplayModel() const;
  // Due test of a block's first entry: the entries to read now, or 0.
  int IsDue(const TVariable& variable, bool onceMode, uint32_t now) const;

  // One polling pass on the communication thread.
  TPollResult PollVariables(TCommThread& thread, bool onceMode, bool resetFlags);
  // The M-Bus Modbus-mode window around requests (nothing to do on other channels).
  int32_t EnterModbusMode(TCommThread& thread);
  void LeaveModbusMode(TCommThread& thread);

  TModel* Model;
  // Where a write without a thread is handed to the polling thread: the slot of the project holding the device;
  // null outside a project, where such a write fails.
  TWriteRequestSlot* WriteRequests = nullptr;
  // Changed by the configuration page while the polling thread addresses requests with it.
  std::atomic<uint8_t> UnitId;
  std::atomic<int32_t> PollMode{0};
  std::atomic<int32_t> CommStatus{0};  // 0 no traffic yet, 1 last poll request ok, 2 failed
  // Block reads done so far, successful or not: a view repaints only after one (its values cannot change else).
  std::atomic<uint32_t> Reads{0};
  uint32_t LastOkTick = 0;
  bool ModbusModeActive = false;
  std::string Name;
  uint8_t MBusAddress;
  uint32_t MBusSecondaryAddress;
  uint32_t Part;
  uint32_t IdCode = 0;
  uint32_t FwVersion = 0;  // packed, as the search read it; 0 when not known (a project loaded from a file)
  std::string ProductName;
  std::vector<std::unique_ptr<TVariable>> Variables;
  // The saved variables as the project file held them (element name, text): written back for a variable not
  // read since, so that opening and saving a project offline keeps the configuration it recorded.
  std::map<std::string, std::string> SavedTexts;

private:
  // Reads the block starting at variable index first; the result of the last attempt (tolerated: 0).
  int32_t ReadBlock(TCommThread& thread, int first, int count);
  // Name to position in Variables, shared by every device of the same table (a map per device cost more memory
  // than its variables).
  const std::unordered_map<std::string_view, int>* VariablesByName;
};

// Serves a waiting request of the slot on the polling thread; polled is the device whose pass is running (or null).
// The result's high byte 1 means the channel failed.
int32_t ServeWriteRequest(TWriteRequestSlot& slot, TCommThread& thread, TDevice* polled);
