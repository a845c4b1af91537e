// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One device variable: its descriptor, current value and the state of its last read and write.
// Value fields are written by the polling thread and read by the pages' timers: atomics, one store each.
#include <atomic>
#include <cstdint>
#include <string>

#include "core/devices/VariableSpec.h"

class TDevice;
class TCommThread;

// An 8-byte value: a 32-bit integer, a double or a byte, according to the descriptor's kind.
union TVarValue {
  int32_t Int;
  double Real;
  uint8_t Byte;
  uint64_t Bits;
};

class TVariable {
public:
  TVariable(const TVariableSpec* spec, TDevice* device, int index, uint32_t nowTick);

  const TVariableSpec* Spec;
  uint8_t FunctionCode;
  bool ReadTolerant;
  bool WriteTolerantNoAnswer;
  bool WriteTolerantWrongUnit;
  TDevice* Device;
  int Index;
  TVariable* Group = nullptr;

  std::atomic<bool> Valid{false};
  std::atomic<uint64_t> Value{0};   // TVarValue bits
  bool ReadOnce = false;
  std::atomic<int32_t> ReadStatus{0};  // 0 never, 1 ok, 2 failed
  std::atomic<int32_t> ReadError{0};
  uint32_t LastReadTick;
  std::atomic<bool> WritePending{false};
  std::atomic<uint64_t> PendingValue{0};
  std::atomic<int32_t> WriteStatus{0};
  std::atomic<int32_t> WriteError{0};

  TVarValue CurrentValue() const { return Bits(Value); }
  TVarValue Pending() const { return Bits(PendingValue); }

  int64_t GetRaw(int64_t mask) const;   // the value as an integer ANDed with mask
  double GetValue() const;              // the value as a real number
  // Empty when not valid; else the value per kind, with " " + unit when both are not empty.
  std::string FormatValue(const std::string& unit = "") const;

  void SetValue(int32_t value, int32_t mask = -1);
  void SetValue(double value);
  void SetPending(int32_t value, int32_t mask = -1);
  void SetPending(double value);

  // Writes PendingValue: at once on the given thread (the caller runs on it), or through the write request slot
  // to the polling thread. Refused (false) unless the variable is a coil or a holding register.
  bool Write(int attempts, TCommThread* thread);
  bool WriteMasked(int32_t value, int32_t mask, int attempts, TCommThread* thread);
  // count consecutive variables from this one in one request; 0 = the header's BlockCount.
  bool WriteGroup(int count, int attempts, TCommThread* thread);
  // The bus part of Write / WriteGroup, on the communication thread; the result code.
  int32_t WriteNow(int count, int attempts, TCommThread& thread);

  // Decodes this entry from the answer bytes at offset (registers big-endian); false when too few bytes remain.
  bool Decode(const uint8_t* data, size_t size, size_t offset);
  // Appends the register bytes of the pending value (nothing for bits and virtual entries).
  void Encode(std::string& out) const;

private:
  static TVarValue Bits(uint64_t b) {
    TVarValue v;
    v.Bits = b;
    return v;
  }
  void StoreValue(TVarValue v);
};

// Nearest integer, halves to even, as the devices expect written values to be rounded.
int64_t RoundHalfEven(double value);
