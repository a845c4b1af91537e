// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/search/Search.h"

#include "core/base/FmtException.h"
#include "core/comm/CommLog.h"
#include "core/comm/CommThread.h"
#include "core/comm/ModbusMBusClient.h"
#include "core/comm/ModbusRtuClient.h"
#include "core/devices/Models.h"

namespace {

// The register read with function 3 to probe a Modbus address. Its value becomes Key, which
// IdentifyLegacy later uses to recognise legacy devices.
constexpr uint16_t kKeyRegister = 0x0300;
constexpr uint16_t kLegacyIdRegister = 0x0F00;
// Both this unit and kSelectedAddress are 253. Address 0 marks a device found by secondary
// addressing, and it is reached through this unit.
constexpr uint8_t kSecondaryUnit = 253;
constexpr uint8_t kSelectedAddress = 0xFD;

// Whether the identification number is one that the wildcard mask selects.
bool MaskSelects(uint32_t mask, uint32_t number) {
  // Each of the 8 nibbles is checked on its own, and an F nibble in the mask accepts any digit.
  // Example: mask 0x1234FFFF selects 0x12345678, but rejects 0x12355678 at nibble 4, where 4 is
  // wanted and 5 is found.
  for (int digit = 0; digit < 8; ++digit) {
    const uint32_t want = (mask >> (4 * digit)) & 0xF;
    if (want != 0xF && want != ((number >> (4 * digit)) & 0xF)) return false;
  }
  return true;
}
// Besides mrOk, an exception result offset by 0x10 also counts as an opened session.
bool SessionAccepted(int32_t rc) { return rc == mrOk || rc == mrException + 0x10; }

// End means no device here (or the walk is over) and Fatal means a transport failure, and both end
// the loop in Run. Conflict and Silent add an entry without identification, while Device leads to
// Identify.
enum class TOutcome { End, Fatal, Conflict, Silent, Device };

// The firmware version of a legacy device: register 0x0F01 as three hexadecimal digits.
uint32_t LegacyVersion(uint16_t reg) {
  // The top nibble is dropped. Example: 0x0123 becomes 0x010203.
  return ((reg >> 8) & 0xFu) << 16 | ((reg >> 4) & 0xFu) << 8 | (reg & 0xFu);
}

// Identification of a modern device after both sessions were accepted.
void ReadModern(TModbusClient& c, uint8_t unit, TFieldDevice& e, const TModels* models, bool rtu, bool force) {
  uint16_t code = 0;
  // A failed read leaves code 0, which is still passed to Find.
  if (c.ReadObjectCode(unit, code) != mrOk) code = 0;
  e.ObjectCode = code;
  e.Model = models ? models->Find(code) : nullptr;
  std::string name;
  if (c.ReadProductName(unit, name) == mrOk) e.Text = name;
  uint32_t id = 0;
  if (c.ReadIdCode(unit, id) == mrOk) e.IdCode = id;
  uint32_t versions[3] = {};
  size_t count = 3;
  // count goes in as the capacity of versions. Version state 1 means the read failed and 2 means
  // it succeeded, and only state 2 goes on to firmware flags. Missing firmware and boot entries
  // become 0.
  if (c.ReadVersions(unit, versions, count) != mrOk) {
    e.Flags = (e.Flags & ~ffVersionMask) | 1;
  } else {
    e.Flags = (e.Flags & ~ffVersionMask) | 2;
    // The first version word carries the image id in its top byte and the image info in its low 24
    // bits.
    e.ImageId = static_cast<uint8_t>(versions[0] >> 24);
    e.ImageInfo = versions[0] & 0xFFFFFF;
    e.FwVersion = count > 1 ? versions[1] & 0xFFFFFF : 0;
    e.BootVersion = count > 2 ? versions[2] & 0xFFFFFF : 0;
    SetFirmwareFlags(e, rtu, force);
  }
  // The session is left whatever the reads returned, closing the session that the caller entered.
  c.ExitServiceSession(unit);
}

// Identification of a legacy device from its object code and the registers read from 0x0F00.
void ReadLegacy(TFieldDevice& e, uint16_t code, const uint16_t regs[4], const TModels* models, bool rtu, bool force) {
  e.ObjectCode = code;
  e.Model = models ? models->Find(code) : nullptr;
  e.Text = e.Model ? e.Model->Name : std::string();
  int state;
  // States: 3 is a model without version registers, 1 means regs[0] still holds the 0xFFFF fill,
  // and 2 means the version comes from regs[1]. State 1 sets no firmware flags.
  if (e.Model && e.Model->Spec && e.Model->Spec->NoVersionRegisters) {
    state = 3;
    e.ImageId = kLegacyFirmwareId;
  } else if (regs[0] == 0xFFFF) {
    state = 1;
  } else {
    state = 2;
    e.ImageId = kLegacyFirmwareId;
    e.FwVersion = LegacyVersion(regs[1]);
    e.ImageInfo = 0;
    e.BootVersion = 0;
  }
  e.Flags = (e.Flags & ~ffVersionMask) | state;
  if (state != 1) SetFirmwareFlags(e, rtu, force);
}

// Both counters are only ever incremented here, so re-identification must first subtract the
// entry's old contributions, as GetDevicesData does. Statuses below ssNoResponse count as
// identified.
void Count(TFieldStructure& r, const TFieldDevice& e) {
  if (e.Flags & ffUpgradeOffered) ++r.UpgradableCount;
  if (e.Status < ssNoResponse) ++r.IdentifiedCount;
}

// One search: the probe iterator and the identification of what answers.
class TSearchRun {
public:
  // MBus is null unless the thread's client is a TModbusMBusClient. Secondary addressing and the
  // M-Bus probe go through it.
  TSearchRun(TCommThread& thread, TGetFieldStructureData& job)
      : Thread(thread), Job(job), Client(*thread.Client()), Kind(thread.Params.Kind),
        MBus(dynamic_cast<TModbusMBusClient*>(thread.Client())) {}

  void Run() {
    TFieldStructure& r = *Job.Results;
    // Results start empty on every run, so entries from an earlier search are discarded.
    r = TFieldStructure();
    if (!Client.IsOpen()) {
      Job.State = stChannelError;
      return;
    }
    TOutcome outcome;
    for (;;) {
      outcome = NextProbe();
      // Fatal and End stop before anything is appended. An abort seen here drops the device just
      // probed without identifying it.
      if (outcome == TOutcome::End || outcome == TOutcome::Fatal || Job.Abort) break;
      if (outcome == TOutcome::Conflict) Append(fkConflict, ssConflict);
      else if (outcome == TOutcome::Silent) Append(fkNotIdentified, ssUnidentifiable);
      else Identify();
      if (Job.Abort) break;
    }
    // Abort takes precedence over a channel error, and a channel error over a normal end.
    Job.State = Job.Abort ? stAborted : outcome == TOutcome::Fatal ? stChannelError : stEnded;
    // Double meters are paired only on Modbus RTU and TCP channels, once the table is complete.
    if (Kind == ckModbusRtu || Kind == ckModbusTcp) PairDoubleMeters(r);
  }

private:
  // The search's pauses let devices settle; they are short and not cut off by a stop request.
  void Pause(int ms) { Thread.Clock().SleepFor(std::chrono::milliseconds(ms)); }
  void Notify() {
    if (Job.Notify) Job.Notify(Job);
  }

  // The entry table has a fixed size. Once full, nullptr is returned and callers skip filling in
  // the entry. The entry takes the address and number the probe left in Job.
  TFieldDevice* Append(int32_t kind, int32_t status) {
    TFieldStructure& r = *Job.Results;
    if (r.Count >= kMaxFieldDevices) return nullptr;  // a full table keeps what it has
    TFieldDevice& e = r.Entries[r.Count++];
    e = TFieldDevice();
    e.Kind = kind;
    e.Status = status;
    e.Address = Job.Address;
    e.IdentificationNo = Job.IdentificationNo;
    return &e;
  }

  // Next persists between calls, so each call resumes at the following address. It reports
  // stProbing before each probe and stNoDevice after each empty one, and returns the first outcome
  // that is not End.
  TOutcome NextProbe() {
    if (MBus && Thread.Params.SecondaryAddressing) return NextWildcard();
    for (;;) {
      if (Next >= Job.Addresses.size() || Job.Abort) return TOutcome::End;
      const uint8_t a = Job.Addresses[Next++];
      Job.Address = a;
      Job.IdentificationNo = 0;
      Job.State = stProbing;
      Notify();
      if (Job.Abort) return TOutcome::End;
      TOutcome outcome = Probe(a);
      if (outcome != TOutcome::End) return outcome;
      Job.State = stNoDevice;
      Notify();
    }
  }

  // One address; End means "no device here".
  TOutcome Probe(uint8_t a) {
    // Cleared so that values from the previous address cannot reach Identify.
    Key = 0;
    Manufacturer.clear();
    switch (Kind) {
      case ckModbusRtu:
      case ckModbusTcp: {
        uint16_t word = 0;
        const int32_t rc = Client.ReadRegisters(a, 3, kKeyRegister, 1, &word);
        if (IsTransportFailure(rc)) return TOutcome::Fatal;
        // No answer means an empty address. On TCP, an exception offset by 0x0B also counts as
        // empty; any other exception still shows a device, whose Key becomes 0xFFFF.
        if (rc == mrNoAnswer || (Kind == ckModbusTcp && rc == mrException + 0x0B)) return TOutcome::End;
        Key = rc == mrOk ? word : 0xFFFF;
        return TOutcome::Device;
      }
      case ckBacnet: {
        auto* rtu = dynamic_cast<TModbusRtuClient*>(&Client);
        uint16_t word = 0;
        // Token traffic garbles reads: only a whole frame from this unit counts, on every try.
        int32_t rc = Client.ReadRegisters(a, 3, 0x0000, 1, &word);
        if (IsWholeAnswer(rc)) return TOutcome::Device;
        // Only RTU clients wait for bus silence; other clients go straight to the retries. Worst
        // case is one read, the wait, and three more reads with two 1 s pauses.
        const int32_t wait = rtu ? rtu->WaitBusSilence() : mrOk;
        if (IsTransportFailure(wait)) return TOutcome::Fatal;
        if (wait != mrOk) return TOutcome::End;
        for (int attempt = 0; attempt < 3; ++attempt) {
          if (attempt > 0) Pause(1000);
          rc = Client.ReadRegisters(a, 3, 0x0000, 1, &word);
          if (IsTransportFailure(rc)) return TOutcome::Fatal;
          if (IsWholeAnswer(rc)) return TOutcome::Device;
        }
        return TOutcome::End;
      }
      case ckMBus: {
        // A device that answers the initialisation but not the identification read is recorded as
        // Silent. Any other failed identification read is recorded as a Conflict.
        int32_t rc = MBus->InitializeSlave(a);
        if (IsTransportFailure(rc)) return TOutcome::Fatal;
        if (rc == mrNoAnswer) return TOutcome::End;
        uint32_t number = 0;
        rc = MBus->ReadIdentificationNo(a, number, Manufacturer);
        if (IsTransportFailure(rc)) return TOutcome::Fatal;
        if (rc == mrNoAnswer) return TOutcome::Silent;
        if (rc != mrOk) return TOutcome::Conflict;
        ReadNumber = number;
        Job.IdentificationNo = number;  // the device's identification number, kept in its result entry
        return TOutcome::Device;
      }
      default:
        return TOutcome::End;
    }
  }

  // Secondary addressing: a depth-first walk over masks of 8 digits, F standing for any digit.
  uint32_t Mask() const {
    // Digits[0] is the most significant nibble. Example: {3,0,F,F,F,F,F,F} gives 0x30FFFFFF.
    uint32_t m = 0;
    for (int d : Digits) m = (m << 4) | static_cast<uint32_t>(d);
    return m;
  }
  // Adds 1 at the position; false when the walk is over.
  bool Advance() {
    // A wildcard digit becomes 0 on its first step. Passing 9 turns that digit back to F and
    // carries into the digit above. Example: Position 1 with {3,9,F,...} gives 0x4FFFFFFF at
    // Position 0. Passing 9 at Position 0 ends the walk.
    for (;;) {
      Digits[Position] = Digits[Position] == 0xF ? 0 : Digits[Position] + 1;
      if (Digits[Position] <= 9) return true;
      if (Position == 0) return false;
      Digits[Position] = 0xF;
      --Position;
      for (int i = Position + 1; i < 8; ++i) Digits[i] = 0xF;
    }
  }
  // The all-F mask itself is never selected; the walk starts at 0x0FFFFFFF.
  TOutcome NextWildcard() {
    // Every call moves on from the last mask: the first call leaves the all-wildcard start.
    if (!Advance()) return TOutcome::End;
    for (;;) {
      // Address 0 marks the device as secondary-addressed in its entry.
      Job.Address = 0;
      Job.IdentificationNo = Mask();
      Job.State = stWildcard;
      Notify();
      if (Job.Abort) return TOutcome::End;
      int32_t rc = MBus->SelectSlave(Mask());
      if (IsTransportFailure(rc)) return TOutcome::Fatal;
      // Nothing under this mask answered, so the walk moves to the sibling mask.
      if (rc == mrNoAnswer) {
        if (!Advance()) return TOutcome::End;
        continue;
      }
      // Several acknowledgements (or garbled ones) under a wildcard: several devices took the selection, and
      // whatever frame their answers form is a collision. With every digit given only one device can match.
      if (rc == mrOk || Position == 7) {
        uint32_t number = 0;
        rc = MBus->ReadIdentificationNo(kSelectedAddress, number, Manufacturer);
        if (IsTransportFailure(rc)) return TOutcome::Fatal;
        // One whole valid frame, of a number the mask selects; anything else is a collision (or a stale answer).
        if (rc == mrOk && MaskSelects(Mask(), number)) {
          Key = 0;
          ReadNumber = number;
          Job.IdentificationNo = number;
          return TOutcome::Device;
        }
      }
      // Several devices match: descend one digit, or go on at the last digit.
      if (Position == 7) {
        if (!Advance()) return TOutcome::End;
      } else {
        ++Position;
        Digits[Position] = 0;
        for (int i = Position + 1; i < 8; ++i) Digits[i] = 0xF;
      }
    }
  }

  // Uses the address and number that the probe left in Job.
  void Identify() {
    TFieldStructure& r = *Job.Results;
    const uint8_t a = Job.Address;
    const uint32_t number = Job.IdentificationNo;
    Job.State = stProbing;
    Notify();
    const uint8_t unit = a == 0 ? kSecondaryUnit : a;
    int kind = fkNotIdentified;
    uint16_t regs[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    uint16_t legacyCode = 0;
    bool connected = false;
    // On M-Bus, only these three manufacturer codes are connected for identification; on other
    // channels every device is.
    const bool knownMaker = !MBus || Manufacturer == "ZOK" || Manufacturer == "QAV" || Manufacturer == "ORU";
    if (knownMaker && Client.ConnectDevice(a, number, 1, true) == mrOk) {
      connected = true;
      // A device is modern when both sessions open. Otherwise, whatever the read of 0x0F00
      // returns, IdentifyLegacy decides from Key and regs, and a code of 0 leaves the device not
      // identified.
      if (SessionAccepted(Client.EnterServiceSession(unit)) && SessionAccepted(Client.EnterDiagnosticSession(unit))) {
        kind = fkModern;
      } else {
        Client.ReadRegisters(unit, 3, kLegacyIdRegister, 4, regs);
        legacyCode = TModels::IdentifyLegacy(static_cast<uint16_t>(Key), regs);
        if (legacyCode != 0) kind = fkLegacy;
      }
    }
    // If the table is full there is no entry to fill, but the device is still released and Notify
    // is still called.
    TFieldDevice* e = Append(kind, kind == fkNotIdentified ? ssUnidentifiable : ssIdentified);
    if (e) {
      e->Address = a;
      e->IdentificationNo = number;
      const bool rtu = Kind == ckModbusRtu;
      if (kind == fkModern) ReadModern(Client, unit, *e, Job.Models, rtu, Job.ForceFwUpgrade);
      else if (kind == fkLegacy) ReadLegacy(*e, legacyCode, regs, Job.Models, rtu, Job.ForceFwUpgrade);
      else e->Text = !Manufacturer.empty() ? Format("%.3s-%08X", Manufacturer.c_str(), ReadNumber) : "-";
      // Unidentified entries keep ssUnidentifiable and are left out of the counts.
      if (kind != fkNotIdentified) {
        SetSearchStatus(*e);
        Count(r, *e);
      }
      Job.State = e->Status < ssNoResponse ? stIdentified : stNotIdentified;
    }
    if (connected) {
      Client.ReleaseDevice(unit, 1);
      // The settle time after release is 10 ms on M-Bus, none on BACnet, and 20 ms otherwise.
      Pause(Kind == ckMBus ? 10 : Kind == ckBacnet ? 0 : 20);
    }
    Notify();
  }

  TCommThread& Thread;
  TGetFieldStructureData& Job;
  TModbusClient& Client;
  const int32_t Kind;
  TModbusMBusClient* MBus;
  // Index into Job.Addresses of the next address to probe.
  size_t Next = 0;
  // 0xFFFF when the key read answered with an exception.
  uint32_t Key = 0;
  uint32_t ReadNumber = 0;
  std::string Manufacturer;
  // The wildcard mask, most significant digit first; 0xF stands for any digit.
  int Digits[8] = {0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF};
  // Index of the digit currently being varied, from 0 to 7.
  int Position = 0;
};

}  // namespace

// The whole search runs inside this single poll.
bool SearchPoll(TCommThread& thread, TGetFieldStructureData& job) {
  TSearchRun(thread, job).Run();
  return true;
}

// Finished is cleared before the thread exists. The job is reached through the context pointer, so
// it must outlive the thread.
void StartSearch(const TModbusClientParams& channel, TGetFieldStructureData& job) {
  CommLog("SEARCH DEVICES (channel=%s)", DescribeChannel(channel).c_str());
  job.Finished = false;
  job.State = stProbing;
  new TCommThread(
      channel, true, false,
      [](TCommThread&, void* context) {
        // Sends a last notification, then sets Finished, so whoever watches Finished has already
        // been told of the final state.
        auto& j = *static_cast<TGetFieldStructureData*>(context);
        if (j.Notify) j.Notify(j);
        CommLog("END OF SEARCH DEVICES\n");
        j.Finished = true;
      },
      &job, [](TCommThread& t, void* context) { return SearchPoll(t, *static_cast<TGetFieldStructureData*>(context)); });
}

void SetFirmwareFlags(TFieldDevice& e, bool modbusRtu, bool forceFwUpgrade) {
  const int state = e.Flags & ffVersionMask;
  // The firmware counts as valid unless the versions were read (state 2) and the image id or
  // firmware version is 0.
  if (state != 2 || (e.ImageId != 0 && e.FwVersion != 0)) e.Flags |= ffFirmwareValid;
  const TModelSpec* spec = e.Model ? e.Model->Spec : nullptr;
  if (spec && (spec->FirmwareKind == 2 || spec->FirmwareKind == 3)) {
    e.Flags |= ffNotUpgradable;
  } else {
    const int c = e.Model ? e.Model->CompareFirmware(e.ImageId, e.FwVersion) : -1;
    // A result below 0, including "no model", means no package. 1 means up to date, and any other
    // result means a newer firmware is available.
    e.Flags |= c < 0 ? ffNoPackage : c == 1 ? ffUpToDate : ffNewerAvailable;
  }
  const int group = e.Flags & ffCompareMask;
  if (group == ffNewerAvailable || (group == ffUpToDate && forceFwUpgrade)) {
    // The image the device takes (legacy devices always report the boot loader's 17): the one the upgrade
    // installs. Asking for 17 here would never offer a modern device its newer image.
    const TModel::TFirmware* fw = e.Model ? e.Model->FirmwareFor(e.ImageId) : nullptr;
    // An upgrade needs a firmware of nonzero size for the image. For FirmwareKind 1 it is offered
    // only on Modbus RTU; elsewhere it is marked serial-only.
    if (fw && fw->Size != 0)
      e.Flags |= spec && spec->FirmwareKind == 1 && !modbusRtu ? ffSerialOnly : ffUpgradeOffered;
  }
}

void SetSearchStatus(TFieldDevice& e) {
  // Checks run in order: model, then firmware validity, then newer firmware. An entry that passes
  // all three keeps its status.
  if (!e.Model) e.Status = ssInvalidModel;
  else if (!(e.Flags & ffFirmwareValid)) e.Status = ssInvalidFirmware;
  else if ((e.Flags & ffCompareMask) == ffNewerAvailable) e.Status = ssOutdated;
}

// An entry of a model with Parts equal to 1 pairs with the next entry of the same model at the
// next address. Example: the same model at 5 and 6 gives parts 1 and 2, while 5 and 7 leaves 5
// incomplete.
void PairDoubleMeters(TFieldStructure& r) {
  auto isDouble = [](const TFieldDevice& e) { return e.Model && e.Model->Spec && e.Model->Spec->Parts == 1; };
  for (int i = 0; i < r.Count; ++i) {
    TFieldDevice& e = r.Entries[i];
    if (!isDouble(e)) continue;
    TFieldDevice* next = i + 1 < r.Count ? &r.Entries[i + 1] : nullptr;
    const bool sameModel = next && next->Model == e.Model;
    if (sameModel && next->Address == e.Address + 1) {
      e.Part = 1;
      next->Part = 2;
      // The second part's flags are cleared, so each pair offers at most one upgrade.
      if ((next->Flags & ffUpgradeOffered) && r.UpgradableCount > 0) {
        next->Flags = 0;
        --r.UpgradableCount;
      }
      ++i;
      continue;
    }
    e.Part = 1;
    if (e.Status < ssNoResponse) e.Status = ssIncomplete;
    // A lone first part with a same-model neighbour takes that neighbour's text, and also its
    // firmware if its own image id is 0.
    if (sameModel) {
      if (e.Text.empty()) e.Text = next->Text;
      if (e.ImageId == 0) {
        e.ImageId = next->ImageId;
        e.ImageInfo = next->ImageInfo;
        e.FwVersion = next->FwVersion;
        e.BootVersion = next->BootVersion;
        e.Flags = next->Flags;
      }
    }
  }
}

// Re-reads the entries at Indices and waits for the thread to finish before returning. Indices out
// of range are skipped.
void GetDevicesData(const TModbusClientParams& channel, TGetFieldInfoData& job) {
  CommLog("GET DEVICES DATA (channel=%s)", DescribeChannel(channel).c_str());
  TCommThread thread(
      channel, false, false, [](TCommThread&, void*) { CommLog("END OF GET DEVICE DATA\n"); }, &job,
      [](TCommThread& t, void* context) {
        auto& j = *static_cast<TGetFieldInfoData*>(context);
        TFieldStructure& r = *j.Results;
        TModbusClient& c = *t.Client();
        const bool rtu = t.Params.Kind == ckModbusRtu;
        for (int index : j.Indices) {
          if (index < 0 || index >= r.Count) continue;
          TFieldDevice& e = r.Entries[index];
          // The entry's old contributions to both counters are removed before it is reset. A
          // repeated index therefore does not count twice.
          if (e.Status < ssNoResponse) --r.IdentifiedCount;
          if (e.Flags & ffUpgradeOffered) --r.UpgradableCount;
          // Only the kind, address and identification number survive the reset.
          TFieldDevice kept;
          kept.Kind = e.Kind;
          kept.Address = e.Address;
          kept.IdentificationNo = e.IdentificationNo;
          e = kept;
          const uint8_t unit = e.Address == 0 ? kSecondaryUnit : e.Address;
          uint16_t key = 0xFFFF, regs[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
          bool connected = false, answered = c.IsOpen();
          if (answered) {
            connected = c.ConnectDevice(e.Address, e.IdentificationNo, 3, false) == mrOk;
            answered = connected;
          }
          if (answered && e.Kind == fkModern)
            answered = SessionAccepted(c.EnterServiceSession(unit)) && SessionAccepted(c.EnterDiagnosticSession(unit));
          if (answered && e.Kind == fkLegacy) {
            uint16_t word = 0;
            // On legacy devices, an exception answer still counts as a response and leaves key at
            // 0xFFFF.
            int32_t rc = c.ReadRegisters(unit, 3, kKeyRegister, 1, &word);
            if (rc == mrOk) key = word;
            else if (!IsModbusException(rc)) answered = false;
            if (answered) {
              rc = c.ReadRegisters(unit, 3, kLegacyIdRegister, 4, regs);
              if (rc != mrOk && !IsModbusException(rc)) answered = false;
              // A failed block read becomes all 0xFFFF, which ReadLegacy treats as version state
              // 1.
              if (rc != mrOk) std::fill(regs, regs + 4, 0xFFFF);
            }
          }
          // Entries that are neither modern nor legacy but did answer keep the default status and
          // are not counted.
          if (!answered) {
            e.Status = ssNoResponse;
          } else if (e.Kind == fkModern) {
            ReadModern(c, unit, e, j.Models, rtu, j.ForceFwUpgrade);
            SetSearchStatus(e);
            Count(r, e);
          } else if (e.Kind == fkLegacy) {
            const uint16_t code = TModels::IdentifyLegacy(key, regs);
            ReadLegacy(e, code, regs, j.Models, rtu, j.ForceFwUpgrade);
            SetSearchStatus(e);
            Count(r, e);
          }
          if (connected) c.ReleaseDevice(unit, 3);
        }
        if (t.Params.Kind == ckModbusRtu || t.Params.Kind == ckModbusTcp) PairDoubleMeters(r);
        return true;
      });
  thread.WaitFor();
}
