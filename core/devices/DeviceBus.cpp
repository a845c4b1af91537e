// SPDX-License-Identifier: GPL-3.0-or-later
// The bus side of devices: block reads, writes, the write request slot and the M-Bus Modbus-mode window.
// Everything here runs on the communication thread, except the waiting half of a handed-over write.
#include <algorithm>
#include <iterator>

#include "core/comm/CommThread.h"
#include "core/comm/ModbusClient.h"
#include "core/devices/Device.h"
#include "core/devices/Readings.h"

namespace {

// ReadBlock tries a block up to this many times, stopping early on success, on a transport failure
// or on a tolerated exception.
constexpr int kReadAttempts = 3;
// Within this time after LastOkTick the device counts as still in Modbus mode, and EnterModbusMode
// sends no connect request.
constexpr uint32_t kModbusModeWindowMs = 60000;

// Whether a failed single write counts as done for this variable; each of the two flags lets
// through its own result codes. WriteNow uses it only when one entry is written, a group write
// needs mrOk.
bool Tolerated(const TVariable& v, int32_t rc) {
  if (v.WriteTolerantWrongUnit && rc == mrOtherUnit) return true;
  return v.WriteTolerantNoAnswer && (rc == mrNoAnswer || rc == mrException + 0x0B || rc == mrReplyContent);
}

}  // namespace

// Unsigned subtraction keeps the window test right across a tick wrap. PollVariables moves
// LastOkTick after each good block, so the window slides while polling goes on and a connect is
// only sent after 60000 ms without success.
int32_t TDevice::EnterModbusMode(TCommThread& thread) {
  const uint32_t now = DeviceTicks();
  if (ModbusModeActive && now - LastOkTick < kModbusModeWindowMs) return mrOk;
  const int32_t rc = thread.Client()->ConnectDevice(MBusAddress, MBusSecondaryAddress, 3, false);
  if (rc == mrOk) {
    ModbusModeActive = true;
    LastOkTick = now;
  }
  return rc;
}

// When the release fails, ModbusModeActive stays true and a later call tries again.
void TDevice::LeaveModbusMode(TCommThread& thread) {
  // After a longer pause the device has fallen back to M-Bus by itself.
  if (!ModbusModeActive || DeviceTicks() - LastOkTick >= kModbusModeWindowMs + 1) return;
  if (thread.Client()->ReleaseDevice(UnitId, 3) == mrOk) ModbusModeActive = false;
}

// The entries from first on make one request: a bit block asks for one bit per entry, a register
// block for the sum of the entry sizes in registers. Example: entries of 2, 4 and 2 bytes give 8
// bytes, a quantity of 4.
int32_t TDevice::ReadBlock(TCommThread& thread, int first, int count) {
  TModbusClient& client = *thread.Client();
  TVariable& head = *Variables[first];
  const bool bits = head.Spec->RegType == rtBit;
  int bytes = 0;
  for (int k = 0; k < count; ++k) bytes += RegTypeSize(Variables[first + k]->Spec->RegType);
  const uint16_t quantity = static_cast<uint16_t>(bits ? count : bytes / 2);

  uint16_t words[125] = {};
  uint8_t packed[32] = {};
  // One request reads at most 125 registers (or 256 bits here); the tables keep to that.
  if (quantity == 0 || (bits ? quantity > 8 * sizeof packed : quantity > std::size(words))) return mrRequestTooLong;
  int32_t rc = mrNoAnswer;
  bool tolerated = false;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    rc = bits ? client.ReadBits(UnitId, head.FunctionCode, head.Spec->Register, quantity, packed)
              : client.ReadRegisters(UnitId, head.FunctionCode, head.Spec->Register, quantity, words);
    if (rc == mrOk || IsTransportFailure(rc)) break;
    // For a ReadTolerant head these two exception results end the attempts and the block counts as
    // read, with its entries made invalid.
    if (head.ReadTolerant && (rc == mrException + 1 || rc == mrException + 2)) {
      tolerated = true;
      break;
    }
  }

  // Registers are unpacked high byte first, the byte order Decode takes.
  uint8_t data[256];
  for (int i = 0; i < quantity && !bits; ++i) {
    data[2 * i] = static_cast<uint8_t>(words[i] >> 8);
    data[2 * i + 1] = static_cast<uint8_t>(words[i]);
  }
  const bool success = rc == mrOk || tolerated;
  const uint32_t now = DeviceTicks();
  size_t offset = 0;
  for (int k = 0; k < count; ++k) {
    TVariable& v = *Variables[first + k];
    if (rc == mrOk) {
      if (bits) {
        // Entry k is bit k % 8 of byte k / 8; an entry with FunctionCode 0 or not of kind vkBool
        // keeps its value.
        if (v.FunctionCode != 0 && v.Spec->Kind == vkBool) v.SetValue((packed[k / 8] >> (k % 8)) & 1);
      } else {
        v.Decode(data, static_cast<size_t>(bytes), offset);
      }
    } else if (tolerated) {
      v.Valid = false;  // the device has no such registers
    }
    // The offset moves on for every entry, decoded or not, so each Decode reads its own bytes.
    offset += static_cast<size_t>(RegTypeSize(v.Spec->RegType));
    // Derived values run only after a successful or tolerated read, and only for register types
    // below rtVirtual.
    if (success && v.Spec->RegType < rtVirtual) UpdateDerived(v);
    v.ReadError = tolerated ? mrOk : rc;
    v.ReadStatus = success ? 1 : 2;
    v.LastReadTick = now;
    if (success) v.ReadOnce = true;
  }
  // Counts failed blocks too, so a view repaints to show the new status.
  ++Reads;
  return success ? mrOk : rc;
}

// Goes through Variables one index at a time; IsDue decides whether the entry at i starts a block
// to read now and how many entries it has.
TPollResult TDevice::PollVariables(TCommThread& thread, bool onceMode, bool resetFlags) {
  if (resetFlags)
    for (auto& v : Variables) v->ReadOnce = false;
  TPollResult result = prDone;
  for (size_t i = 0; i < Variables.size() && result == prDone; ++i) {
    if (thread.Terminated()) {
      result = prTerminated;
      break;
    }
    // A handed-over write is served before each entry's due test, so it does not wait for the pass
    // to end; a transport failure there ends the pass like a failed read.
    if (WriteRequests && IsTransportFailure(ServeWriteRequest(*WriteRequests, thread, this))) {
      result = prChannelFailure;
      break;
    }
    const int count = IsDue(*Variables[i], onceMode, DeviceTicks());
    if (count == 0) continue;
    int32_t rc = EnterModbusMode(thread);
    if (rc == mrOk) rc = ReadBlock(thread, static_cast<int>(i), count);
    if (rc == mrOk) {
      CommStatus = 1;
      LastOkTick = DeviceTicks();
      NoteBlockRead(*this, static_cast<int>(i));
    } else {
      CommStatus = 2;
    }
    // Only a transport failure ends the pass; any other failure marks CommStatus 2 and the pass
    // goes on.
    if (IsTransportFailure(rc)) result = prChannelFailure;
  }
  // After a channel failure the caller closes the channel, so no release request is sent on it.
  if (result != prChannelFailure) LeaveModbusMode(thread);
  NoteEndOfPass(*this);
  return result;
}

// Serves at most one request. When it is for another device than the polled one, the polled device
// leaves Modbus mode first and the target leaves it afterwards; the polled device keeps its window
// for the rest of its pass.
int32_t ServeWriteRequest(TWriteRequestSlot& slot, TCommThread& thread, TDevice* polled) {
  TVariable* v = slot.Variable;
  if (!v) return mrOk;
  TDevice* target = v->Device;
  if (polled && polled != target) polled->LeaveModbusMode(thread);
  int32_t rc = target->EnterModbusMode(thread);
  if (rc == mrOk) {
    rc = v->WriteNow(slot.Count, slot.Attempts, thread);
    if (polled != target) target->LeaveModbusMode(thread);
  } else {
    // Nothing was sent: the requester sees the failure, and the unsent values are dropped so that no later group
    // write carries them.
    const int last = std::min<int>(v->Index + std::max<int>(slot.Count, 1), static_cast<int>(target->Variables.size()));
    for (int i = v->Index; i < last; ++i) {
      TVariable& w = *target->Variables[i];
      w.WriteError = rc;
      w.WriteStatus = 2;
      w.PendingValue = w.Value.load();
      w.WritePending = false;
    }
  }
  // Back to the defaults, one entry and three attempts, for the next requester.
  slot.Count = 1;
  slot.Attempts = 3;
  // Cleared after the statuses and defaults are set, so the waiter in WriteGroup reads this
  // request's WriteStatus.
  slot.Variable = nullptr;  // last: the requester stops waiting
  slot.Variable.notify_all();
  return rc;
}

// Builds one request from entries Index to last - 1: coils packed lowest bit first, registers
// encoded to bytes and joined high byte first into words. One coil goes with function 5, several
// with 15; registers always with 16.
int32_t TVariable::WriteNow(int count, int attempts, TCommThread& thread) {
  TModbusClient& client = *thread.Client();
  TDevice& device = *Device;
  const bool group = count > 1;
  const int last = std::min<int>(Index + std::max(count, 1), static_cast<int>(device.Variables.size()));
  const bool bits = Spec->RegType == rtBit || FunctionCode == acCoils;

  std::string buffer;
  uint8_t packed[32] = {};
  int bitCount = 0;
  if (bits && last - Index > static_cast<int>(8 * sizeof packed)) return mrRequestTooLong;
  for (int i = Index; i < last; ++i) {
    TVariable& v = *device.Variables[i];
    if (bits) {
      if (v.Pending().Byte & 1) packed[bitCount / 8] |= static_cast<uint8_t>(1 << (bitCount % 8));
      ++bitCount;
    } else {
      v.Encode(buffer);
    }
  }
  std::vector<uint16_t> words(buffer.size() / 2);
  for (size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<uint16_t>(static_cast<uint8_t>(buffer[2 * i]) << 8 | static_cast<uint8_t>(buffer[2 * i + 1]));

  int32_t rc = mrNoAnswer;
  bool success = false;
  for (int attempt = 0; attempt < std::max(attempts, 1); ++attempt) {
    if (bits) rc = client.WriteCoils(device.UnitId, bitCount == 1 ? 5 : 15, Spec->Register, bitCount, packed);
    else rc = client.WriteRegisters(device.UnitId, 16, Spec->Register, static_cast<uint16_t>(words.size()), words.data());
    success = rc == mrOk || (!group && Tolerated(*this, rc));
    if (success || IsTransportFailure(rc)) break;
  }
  // On success each entry's Value takes its PendingValue; on failure the pending values stay, but
  // WritePending is cleared either way.
  for (int i = Index; i < last; ++i) {
    TVariable& v = *device.Variables[i];
    if (success) {
      v.Value = v.PendingValue.load();
      v.Valid = true;
    }
    v.WriteError = rc;
    v.WriteStatus = success ? 1 : 2;
    v.WritePending = false;
  }
  // The pause follows every write, failed ones too.
  if (Spec->PostWriteDelay > 0) thread.Pause(Spec->PostWriteDelay);
  return rc;
}

bool TVariable::Write(int attempts, TCommThread* thread) { return WriteGroup(1, attempts, thread); }

bool TVariable::WriteMasked(int32_t value, int32_t mask, int attempts, TCommThread* thread) {
  if (FunctionCode != acCoils && FunctionCode != acHolding) return false;
  SetPending(value, mask);
  return Write(attempts, thread);
}

bool TVariable::WriteGroup(int count, int attempts, TCommThread* thread) {
  if (FunctionCode != acCoils && FunctionCode != acHolding) return false;
  // A count of 0 writes the whole block, as Spec->BlockCount gives it.
  if (count == 0) count = Spec->BlockCount;
  // With a thread the write runs at once on it; the result is then read from WriteStatus as in the
  // handed-over case.
  if (thread) {
    WriteNow(count, attempts, *thread);
  } else {
    // Hand over to the polling thread and wait until it has served the request; the status of an earlier write
    // must not pass for this one's.
    TWriteRequestSlot* slot = Device->WriteRequests;
    if (!slot) return false;
    // Set to 0 before the hand-over, so only ServeWriteRequest's 1 or 2 decides the result.
    WriteStatus = 0;
    slot->Count = count;
    slot->Attempts = attempts;
    slot->Variable = this;
    // Blocks while the slot still holds this variable; ServeWriteRequest clears it and notifies.
    slot->Variable.wait(this);
  }
  return WriteStatus == 1;
}
