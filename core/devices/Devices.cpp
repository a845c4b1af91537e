// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/devices/Devices.h"

#include <cinttypes>
#include <clocale>
#include <mutex>

#include "core/base/FmtException.h"
#include "core/base/MiscRout.h"
#include "core/comm/CommLog.h"
#include "core/comm/CommThread.h"
#include "core/comm/LineKinds.h"
#include "core/devices/ConfigurationRules.h"
#include "core/devices/CreateDevice.h"
#include "core/devices/Models.h"
#include "core/platform/SerialPort.h"

namespace {

// The index is the channel kind: ReadChannel casts the position of the matching text to
// TChannelKind, and SaveToXml indexes with the kind.
const char* const kProtocolTexts[] = {"modbus-rtu", "modbus-tcp", "m-bus"};
// The same serial lines reached through a transparent gateway; files without them load as before.
const char* const kOverTcpTexts[] = {"modbus-rtu-tcp", nullptr, "m-bus-tcp"};

// An optional 0x or 0X prefix, then at most 8 hex digits; value is assigned only when parsing
// succeeds.
bool ParseHex32(const std::string& text, uint32_t& value) {
  std::string t = Trim(text);
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
  unsigned long long v;
  return ParseHex(t, v, 8) && (value = static_cast<uint32_t>(v), true);
}

// A number child within [lo, hi] (and one the check accepts); the default when absent. A refusal names the element
// and its text.
int32_t ReadInt(const pugi::xml_node& parent, const char* name, int32_t defaultValue, long long lo, long long hi,
                bool (*check)(long long) = nullptr) {
  // An absent element gives the default unchecked. Example: baudrate "12345" is within [1,
  // INT32_MAX] but fails KnownBaudRate and throws "Invalid baudrate (12345)".
  pugi::xml_node n = parent.child(name);
  if (!n) return defaultValue;
  long long v;
  std::string text = n.text().get();
  if (!ParseNumber(text, v) || v < lo || v > hi || (check && !check(v)))
    throw FmtException("Invalid %s (%s)", name, text.c_str());
  return static_cast<int32_t>(v);
}

// The INT32_MAX test comes first so that the narrowing cast cannot change the rate.
bool KnownBaudRate(long long rate) { return rate <= INT32_MAX && BaudConstant(static_cast<int>(rate)) != 0; }

// The file declares UTF-8: a text that is not would be shown garbled and written back as it came.
void CheckTexts(const pugi::xml_node& parent) {
  // Only the direct children's texts are checked.
  for (pugi::xml_node c : parent.children())
    if (!IsValidUtf8(c.text().get())) throw FmtException("Invalid %s (not UTF-8 text)", c.name());
}

// The channel of the last "communication_channel" that names a protocol; the defaults otherwise.
TModbusClientParams ReadChannel(const pugi::xml_node& root) {
  // The port starts at the Modbus TCP default, so a serial channel still carries a usable port.
  const int tcpPort = LineKindRules(ckModbusTcp).Port;
  TModbusClientParams channel = DefaultChannel(ckModbusRtu);
  channel.Port = tcpPort;
  for (pugi::xml_node child : root.children("communication_channel")) {
    pugi::xml_node protocol = child.child("protocol");
    if (!protocol) continue;
    CheckTexts(child);
    std::string text = protocol.text().get();
    int kind = -1;
    bool overTcp = false;
    // Both tables are tried for each index; "modbus-rtu-tcp" gives kind 0 with overTcp set.
    for (int k = 0; k < 3; ++k) {
      if (text == kProtocolTexts[k]) kind = k;
      if (kOverTcpTexts[k] && text == kOverTcpTexts[k]) kind = k, overTcp = true;
    }
    if (kind < 0) throw FmtException("Invalid protocol");
    channel.Kind = static_cast<TChannelKind>(kind);
    channel.OverTcp = overTcp;
    // A serial line over TCP reads its host and port here and then its serial settings below,
    // since its kind is not ckModbusTcp.
    if (overTcp) {
      channel.Host = child.child("ip_address").text().get();
      channel.Port = ReadInt(child, "port", tcpPort, 1, 65535);
    }
    // Only values the program can use: the rates the serial layer sets, the search page's time-out ranges.
    const TLineKindRules& rules = LineKindRules(kind);
    if (kind == ckModbusTcp) {
      channel.Host = child.child("ip_address").text().get();
      channel.Port = ReadInt(child, "port", tcpPort, 1, 65535);
      channel.ReadTimeout = ReadInt(child, "read_timeout", rules.ReadTimeout, kMinTcpTimeout, kMaxTcpTimeout);
    } else {
      channel.ComPort = child.child("com_port").text().get();
      channel.BaudRate = ReadInt(child, "baudrate", rules.BaudRate, 1, INT32_MAX, KnownBaudRate);
      channel.Parity = ReadInt(child, "parity", rules.Parity, 0, 2);
      // Any integer is accepted; nonzero turns secondary addressing on.
      if (kind == ckMBus)
        channel.SecondaryAddressing = ReadInt(child, "secondary_addressing", 0, INT32_MIN, INT32_MAX) != 0;
      else
        channel.Timeout = ReadInt(child, "timeout", rules.Timeout, kMinRtuTimeout, kMaxRtuTimeout);
    }
  }
  return channel;
}

void AddText(pugi::xml_node parent, const char* name, const std::string& value) {
  parent.append_child(name).text().set(value.c_str());
}

// The element of a saved variable: its name with every space made '_' ("Run hours Thrsh" gives Run_hours_Thrsh).
std::string SavedElementName(const TVariable& v) {
  std::string element = v.Spec->Name;
  for (char& c : element)
    if (c == ' ') c = '_';
  return element;
}

}  // namespace

// A shared lock is enough for reading; AddDevice and ClearDevices take it exclusively.
int TDevices::Count() const {
  std::shared_lock lock(Lock);
  return static_cast<int>(Items.size());
}

TDevice* TDevices::Item(int index) const {
  return index >= 0 && index < static_cast<int>(Items.size()) ? Items[index].get() : nullptr;
}

// lock false is for a caller already holding Lock. The device gets this project's slot, so its
// writes without a thread reach this project's polling thread.
void TDevices::AddDevice(std::unique_ptr<TDevice> device, bool lock) {
  std::unique_lock guard(Lock, std::defer_lock);
  if (lock) guard.lock();
  device->WriteRequests = &WriteRequests;
  Items.push_back(std::move(device));
  Modified = true;
}

void TDevices::ClearDevices(bool lock) {
  std::unique_lock guard(Lock, std::defer_lock);
  if (lock) guard.lock();
  Items.clear();
  Modified = true;
}

// Writes the channel, then one item per device, the same order LoadFromXml reads.
void TDevices::SaveToXml(pugi::xml_document& doc) {
  pugi::xml_node root = doc.append_child("devices");
  pugi::xml_node ch = root.append_child("communication_channel");
  const int kind = Channel.Kind;
  // Only kinds with an over-TCP text can be saved that way; Modbus TCP has none, so its OverTcp
  // flag is not written.
  const bool overTcp = Channel.OverTcp && kind >= 0 && kind <= 2 && kOverTcpTexts[kind];
  AddText(ch, "protocol", overTcp ? kOverTcpTexts[kind] : kind >= 0 && kind <= 2 ? kProtocolTexts[kind] : "");
  if (overTcp) {
    AddText(ch, "ip_address", Channel.Host);
    AddText(ch, "port", std::to_string(Channel.Port));
  }
  if (kind == ckModbusTcp) {
    AddText(ch, "ip_address", Channel.Host);
    AddText(ch, "port", std::to_string(Channel.Port));
    AddText(ch, "read_timeout", std::to_string(Channel.ReadTimeout));
  } else {
    AddText(ch, "com_port", Channel.ComPort);
    // Written as unsigned, the form the loader's range check accepts.
    AddText(ch, "baudrate", std::to_string(static_cast<uint32_t>(Channel.BaudRate)));
    AddText(ch, "parity", std::to_string(Channel.Parity));
    if (kind == ckMBus)
      AddText(ch, "secondary_addressing", Channel.SecondaryAddressing ? "1" : "0");
    else
      AddText(ch, "timeout", std::to_string(Channel.Timeout));
  }
  {
    std::shared_lock lock(Lock);
    for (const auto& d : Items) {
      pugi::xml_node item = root.append_child("item");
      // The object code in hex with the 0x prefix, for example 0x1a for 26; a device without a
      // model writes 0.
      AddText(item, "model", Format("%#04x", d->Model ? d->Model->ObjectCode : 0));
      AddText(item, "modbus_addr", std::to_string(d->UnitId));
      if (kind == ckMBus) {
        // 255 (no primary address) is what a missing "mbus_addr" means; the loader takes no other form of it.
        if (d->MBusSecondaryAddress != 0)
          AddText(item, "mbus_secaddr", Format("%08" PRIX32, d->MBusSecondaryAddress));
        else if (d->MBusAddress != 255)
          AddText(item, "mbus_addr", std::to_string(d->MBusAddress));
      }
      AddText(item, "name", d->Name);
      if (d->Part != 0) AddText(item, "part", std::to_string(d->Part));
      for (const auto& v : d->Variables) {
        if (!(v->Spec->Flags & vfSaved)) continue;
        const std::string element = SavedElementName(*v);
        // A variable not read since loading writes back the text the file held for it, or an empty
        // element when the file had none.
        if (!v->Valid) {
          const auto loaded = d->SavedTexts.find(element);
          AddText(item, element.c_str(), loaded != d->SavedTexts.end() ? loaded->second : "");
          continue;
        }
        std::string value = v->FormatValue();
        // Files always use '.', whatever the locale's decimal separator.
        const std::string point = std::localeconv()->decimal_point;
        if (point != ".")
          for (size_t at = value.find(point); at != std::string::npos; at = value.find(point, at + 1))
            value.replace(at, point.size(), ".");
        AddText(item, element.c_str(), value);
      }
    }
  }
  // Cleared only after the whole document is built.
  Modified = false;
}

// Everything is built in locals and swapped in under the exclusive lock only after every item has
// parsed, so any refusal leaves the current project and channel as they were.
void TDevices::LoadFromXml(const pugi::xml_document& doc) {
  pugi::xml_node root = doc.child("devices");
  if (!root) throw FmtException("<devices> node not found");

  // The channel first: what an item's missing M-Bus address means depends on it.
  const TModbusClientParams channel = ReadChannel(root);
  const bool mbusChannel = channel.Kind == ckMBus;
  std::vector<std::unique_ptr<TDevice>> items;
  // Bit n marks Modbus address n + 1, covering 1 to 255.
  std::bitset<255> used;

  for (pugi::xml_node child : root.children("item")) {
    if (items.size() >= kMaxProjectDevices)
      throw FmtException("Too many devices in the project (more than %d)", static_cast<int>(kMaxProjectDevices));
    CheckTexts(child);
    std::string modelText = child.child("model").text().get();
    long long code = -1;
    TModel* model = ParseNumber(modelText, code) && code >= 0 && code <= 0xFFFF
                        ? Models.Find(static_cast<uint16_t>(code))
                        : nullptr;
    if (!model) throw FmtException("Undefined device model (%s)", modelText.c_str());

    std::string unitText = child.child("modbus_addr").text().get();
    long long unit = 0;
    // The element is required and must hold 1 to 255.
    if (!child.child("modbus_addr") || !ParseNumber(unitText, unit) || unit < 1 || unit > 255)
      throw FmtException("Invalid Modbus address (%s)", unitText.c_str());

    // A missing M-Bus address is 255 on an M-Bus channel; other channels have no M-Bus addresses.
    long long mbus = 255;
    if (pugi::xml_node n = child.child("mbus_addr")) {
      std::string text = n.text().get();
      if (!ParseNumber(text, mbus) || mbus < 0 || mbus > kMaxMBusPrimaryAddress)
        throw FmtException("Invalid M-Bus address (%s)", text.c_str());
    }
    uint32_t secondary = 0;
    if (pugi::xml_node n = child.child("mbus_secaddr")) {
      std::string text = n.text().get();
      if (!ParseHex32(text, secondary) || secondary == 0xFFFFFFFFu)
        throw FmtException("Invalid M-Bus secondary address (%s)", text.c_str());
    }
    // On any channel but M-Bus both M-Bus addresses become 0, whatever the file holds.
    if (!mbusChannel) mbus = 0, secondary = 0;
    long long part = 0;
    if (pugi::xml_node n = child.child("part")) {
      std::string text = n.text().get();
      if (!ParseNumber(text, part) || part < 0 || part > 255) throw FmtException("Invalid part (%s)", text.c_str());
    }
    auto device = CreateDevice(child.child("name").text().get(), model, static_cast<uint8_t>(unit),
                               static_cast<uint8_t>(mbus), secondary, static_cast<uint8_t>(part));
    if (!device) throw FmtException("Unsupported device model (%s)", modelText.c_str());
    // Keeps the file's text only for saved variables whose element is present, keyed by element
    // name as SaveToXml looks it up.
    for (const auto& v : device->Variables)
      if (v->Spec->Flags & vfSaved)
        if (pugi::xml_node n = child.child(SavedElementName(*v).c_str())) device->SavedTexts[n.name()] = n.text().get();
    // A second device at the same address sets the same bit and is not refused.
    used.set(static_cast<size_t>(unit - 1));
    items.push_back(std::move(device));
  }

  std::unique_lock lock(Lock);
  for (auto& d : items) d->WriteRequests = &WriteRequests;
  Items = std::move(items);
  UsedUnitIds = used;
  Channel = channel;
  Modified = false;
  // Loaded tells a project read from a file from one built by SetFromSearch, which sets it false.
  Loaded = true;
}

// The polling thread is stopped and waited for before the devices it uses are destroyed.
TDevices::~TDevices() { StopVariablesLoop(); }

TDevice* TDevices::FindByName(const std::string& name, bool caseSensitive) const {
  std::shared_lock lock(Lock);
  for (const auto& d : Items)
    if (caseSensitive ? d->Name == name : EqualsNoCase(d->Name, name)) return d.get();
  return nullptr;
}

void TDevices::SetPollMode(TDevice* device, int32_t mode) {
  std::shared_lock lock(Lock);
  // A null device gives every device the mode; otherwise only that device gets it and all others
  // get 0.
  for (const auto& d : Items) d->PollMode = !device || d.get() == device ? mode : 0;
}

// The shared lock is held for the whole pass, so an exclusive lock taken elsewhere waits until it
// ends. Returns whether the thread was asked to stop.
bool TDevices::PollPass(TCommThread& thread) {
  std::shared_lock lock(Lock);
  for (const auto& d : Items) {
    if (thread.Terminated()) return true;
    const TPollResult rc = d->PollVariables(thread, OnceMode, ResetReadOnce && FirstPass);
    if (rc == prTerminated) return true;
    // After closing, a pause of 3000 ms, then the channel is reopened if still closed and the next
    // device is polled.
    if (rc == prChannelFailure) {
      CommLog("- Force channel disconnection");
      thread.Client()->Close();
      thread.Pause(3000);
      CommLog("- Channel re-connection");
      if (!thread.Client()->IsOpen()) thread.Client()->Open();
    }
  }
  // Cleared only after a pass that reached the end, so the ReadOnce reset applies to each device
  // once, in that first complete pass.
  FirstPass = false;
  ++Passes;
  return thread.Terminated();
}

// Any running loop is stopped before the flags change, and the new thread runs PollPass over the
// present Channel.
void TDevices::StartVariablesLoop(bool onceMode, bool resetFlags) {
  StopVariablesLoop();
  FirstPass = true;
  OnceMode = onceMode;
  ResetReadOnce = resetFlags;
  CommLog("BEGIN VARIABLES LOOP (channel=%s)", DescribeChannel(Channel).c_str());
  LoopThread = std::make_unique<TCommThread>(Channel, false, false, nullptr, this,
                                             [this](TCommThread& thread, void*) { return PollPass(thread); });
}

// Terminate and then WaitFor, so the thread has ended before reset destroys it.
void TDevices::StopVariablesLoop() {
  if (!LoopThread) return;
  LoopThread->Terminate();
  LoopThread->WaitFor();
  CommLog("END VARIABLES LOOP\n");
  LoopThread.reset();
}

// The loop is stopped first because Items is replaced below.
void TDevices::SetFromSearch(const TFieldStructure& results, bool skipUnidentified, bool selectModbusTable) {
  StopVariablesLoop();
  std::vector<std::unique_ptr<TDevice>> items;
  std::bitset<255> used;
  const bool mbus = results.Channel.Kind == ckMBus;
  for (int i = 0; i < results.Count && i < kMaxFieldDevices; ++i) {
    const TFieldDevice& e = results.Entries[i];
    // Every found address is marked, skipped entries too, so UnitIdTaken refuses it for a move.
    if (e.Address != 0 && e.Address != 255) used.set(e.Address - 1);
    if (skipUnidentified && e.Status >= ssNoResponse) continue;
    if (!e.Model || !e.Model->Spec) continue;
    // A model with parts on an M-Bus channel gives two devices, parts 1 and 2. Example: primary
    // address 5 gives units 5 and 6, both with M-Bus address 5; with secondary addressing they get
    // units 253 and 254, M-Bus address 253 and the entry's identification number.
    const int count = e.Model->Spec->Parts && mbus ? 2 : 1;
    for (int k = 0; k < count; ++k) {
      uint8_t unit = e.Address, mbusAddress = 0;
      uint32_t secondary = 0;
      if (mbus && results.Channel.SecondaryAddressing) {
        mbusAddress = 253;
        secondary = e.IdentificationNo;
        unit = static_cast<uint8_t>(253 + k);
      } else if (mbus) {
        unit = static_cast<uint8_t>(e.Address + k);
        mbusAddress = e.Address;
      }
      // With one device the entry's own part is kept.
      const uint8_t part = static_cast<uint8_t>(count == 2 ? k + 1 : e.Part);
      auto device = CreateDevice("", e.Model, unit, mbusAddress, secondary, part);
      if (!device) continue;  // class 0: known but not supported
      device->IdCode = e.IdCode;
      // The firmware version is taken only when the entry's version bits equal 2; otherwise
      // FwVersion stays 0.
      if ((e.Flags & ffVersionMask) == 2) device->FwVersion = e.FwVersion;
      device->ProductName = e.Text;
      items.push_back(std::move(device));
    }
  }
  {
    std::unique_lock lock(Lock);
    for (auto& d : items) d->WriteRequests = &WriteRequests;
    Items = std::move(items);
    Channel = results.Channel;
    UsedUnitIds = used;
  }
  Modified = true;
  Loaded = false;
  // Runs after the exclusive lock is released, since SelectModbusTable's thread takes the shared
  // lock.
  if (selectModbusTable && (Channel.Kind == ckModbusRtu || Channel.Kind == ckModbusTcp)) SelectModbusTable();
}

// Numbers outside 1 to 255 are never taken.
bool TDevices::UnitIdTaken(int unitId) const {
  return unitId >= 1 && unitId <= static_cast<int>(UsedUnitIds.size()) && UsedUnitIds.test(unitId - 1);
}

// A number out of range or taken is refused before any write. step wraps the write; without one it
// runs at once. The bitset changes only after WriteUnitId succeeds.
bool TDevices::MoveDevice(TDevice& device, int unitId,
                          const std::function<bool(const std::function<bool()>& write)>& step) {
  if (unitId < kMinUnitId || unitId > kMaxUnitId || UnitIdTaken(unitId)) return false;
  const int oldUnitId = device.UnitId;
  const TBusStep here = [](const std::function<bool()>& write) { return write(); };
  if (!WriteUnitId(device, unitId, step ? step : here)) return false;
  if (oldUnitId >= 1) UsedUnitIds.reset(oldUnitId - 1);
  UsedUnitIds.set(unitId - 1);
  return true;
}

void TDevices::SelectModbusTable() {
  CommLog("SET MODBUS TABLE (channel=%s)", DescribeChannel(Channel).c_str());
  // A one-off thread, waited for here: each device with a "Modbus table" variable gets 0 written
  // under a full mask, with three attempts, directly on this thread.
  TCommThread thread(Channel, false, false, nullptr, this, [this](TCommThread& t, void*) {
    std::shared_lock lock(Lock);
    for (const auto& d : Items)
      if (TVariable* table = d->FindVariable("Modbus table")) table->WriteMasked(0, -1, 3, &t);
    return true;
  });
  thread.WaitFor();
  CommLog("END OF SET MODBUS TABLE\n");
}
