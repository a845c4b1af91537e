// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/search/LineDiagnosis.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/base/FmtException.h"
#include "core/comm/CommLog.h"
#include "core/comm/ModbusClient.h"
#include "core/comm/ModbusMBusClient.h"
#include "core/comm/ModbusRtuClient.h"
#include "core/platform/PortAccess.h"
#include "core/platform/SerialPort.h"
#include "core/platform/TcpConnection.h"
#include "core/platform/TcpStream.h"

namespace {

using TBytes = std::vector<uint8_t>;

// Each Exchange, after its first byte, keeps reading until no byte arrives for this long. A slow
// device that pauses longer inside one answer has its reply cut in two, and the tail is left for
// the next probe's Purge.
constexpr int kQuietMs = 60;  // a pause this long ends what a probe collects
// FindRate tries these rates in order and stops at the first one whose CRC holds; the configured
// rate is skipped there.
const int kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
// Indexed by the parity number (0 none, 1 odd, 2 even), the same numbering the channel's Parity
// uses.
const char* const kParityNames[] = {"none", "odd", "even"};

// Holding register 0: every device answers it, with data or with an exception; either frame proves the line.
TBytes RtuProbe(uint8_t unit) {
  // Request layout: unit, function 3, start register 0x0000, count 0x0001. The CRC is appended
  // below.
  TBytes f = {unit, 0x03, 0x00, 0x00, 0x00, 0x01};
  // The CRC covers the six bytes above, so it must be computed before the CRC bytes are pushed.
  const uint16_t crc = ModbusCrc16(f.data(), f.size());
  // The Modbus RTU CRC goes low byte first, then high byte.
  f.push_back(static_cast<uint8_t>(crc));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  return f;
}

// The fourth byte is the sum of the second and third, kept to eight bits. For address 5 it is
// 0x45; for address 0xC0 the sum 0x100 wraps to 0x00.
TBytes MBusLinkReset(uint8_t address) { return {0x10, 0x40, address, static_cast<uint8_t>(0x40 + address), 0x16}; }

// What one probe brought back, taken apart.
struct TProbeResult {
  bool Echo = false;
  size_t Stray = 0;
  bool Valid = false;    // a frame of the unit whose check holds
  bool Garbled = false;  // bytes, but no frame whose check holds
  uint8_t Exception = 0;
};

// Sends the frame and collects what comes back: the first byte within timeoutMs, then until the line is quiet.
TBytes Exchange(TByteStream& line, const TBytes& frame, int timeoutMs) {
  // Leftover bytes from an earlier probe would otherwise be read as this probe's answer.
  line.Purge();
  // A failed write returns no bytes, so ProbeAll counts that address as silent.
  if (!line.Write(frame.data(), frame.size(), timeoutMs + 1000)) return {};
  TBytes got(1024);
  // Only the first byte gets the full time-out; every later read waits just kQuietMs. A device
  // that answers late is still heard, and a finished answer costs only the quiet gap.
  size_t n = line.Read(got.data(), 1, timeoutMs);
  // Reading stops when the line goes quiet or when 1024 bytes have arrived.
  while (n > 0 && n < got.size()) {
    const size_t more = line.Read(got.data() + n, got.size() - n, kQuietMs);
    if (more == 0) break;
    n += more;
  }
  got.resize(n);
  return got;
}

// Takes a reply apart in three steps: first strip an exact copy of the request (echo), then up to
// four leading 0x00/0xFF bytes, then look for a frame whose check holds. `got` is taken by value
// because the echo is erased from it.
TProbeResult Analyse(const TBytes& sent, TBytes got, bool mbus, uint8_t unit) {
  TProbeResult r;
  // The echo counts only when the whole request appears at the start. A partial copy stays in the
  // bytes and normally makes the reply garbled.
  if (got.size() >= sent.size() && std::equal(sent.begin(), sent.end(), got.begin())) {
    r.Echo = true;
    got.erase(got.begin(), got.begin() + static_cast<long>(sent.size()));
  }
  // For RTU, a 0x00 or 0xFF that equals the unit address ends the run, because it may be the
  // answer's first byte. For unit 0xFF, a reply 0xFF 0x03 … keeps Stray at 0.
  while (r.Stray < got.size() && r.Stray < 4 && (got[r.Stray] == 0x00 || got[r.Stray] == 0xFF) &&
         !(mbus ? false : got[r.Stray] == unit))
    ++r.Stray;
  // Example: a reply of only 0x00 0x00 leaves Stray at 2 and rest empty. The reset makes it count
  // as garbled bytes rather than stray bytes before an answer.
  if (r.Stray == got.size()) r.Stray = 0;  // nothing after them: not stray bytes but all there is
  const TBytes rest(got.begin() + static_cast<long>(r.Stray), got.end());
  if (rest.empty()) return r;
  if (mbus) {
    // M-Bus is judged by its first remaining byte alone: the single-byte acknowledgement or
    // nothing.
    r.Valid = rest[0] == kMBusAck;
  } else {
    // The answer is the leading part whose CRC holds (the rest may be more noise).
    for (size_t n = 5; n <= rest.size() && !r.Valid; ++n)
      if (rest[0] == unit && ModbusCrc16(rest.data(), n) == 0) {
        r.Valid = true;
        // A set high bit in the function code marks an exception reply, whose third byte is the
        // exception code. A data answer leaves Exception at 0.
        if (rest[1] & 0x80) r.Exception = rest[2];
      }
  }
  r.Garbled = !r.Valid;
  // Stray bytes are reported only in front of a valid answer. With a garbled reply they are part
  // of the noise.
  if (r.Garbled) r.Stray = 0;
  return r;
}

// Variant and Args are left empty. With() fills them for findings whose text takes values.
TLineFinding Finding(const char* code, std::string finding, std::string cause, std::string fix) {
  return {code, std::move(finding), std::move(cause), std::move(fix), {}, {}};
}

// Variant picks an alternative wording of the finding, and Args are the values its text is built
// from.
TLineFinding With(TLineFinding f, const char* variant, std::vector<std::string> args) {
  f.Variant = variant;
  f.Args = std::move(args);
  return f;
}

// The first and the last address, the values of AddressRange's text.
std::vector<std::string> RangeArgs(const std::vector<uint8_t>& a) {
  // The "-" placeholders keep two arguments even when no address was given.
  if (a.empty()) return {"-", "-"};
  return {std::to_string(a.front()), std::to_string(a.back())};
}

std::string AddressRange(const std::vector<uint8_t>& a) {
  if (a.empty()) return "-";
  // Assumes the addresses are in rising order: only the first and last are shown, as "1 to 247".
  return a.size() == 1 ? std::to_string(a.front()) : Format("%u to %u", a.front(), a.back());
}

struct TSummary {
  // Each counts addresses, not bytes. Exceptions11 counts exceptions 10 and 11, the gateway
  // exceptions of Modbus.
  int Valid = 0, Garbled = 0, Echo = 0, Stray = 0, Silent = 0, Exceptions11 = 0;
  // 0 means none yet; FindRate probes this address.
  uint8_t FirstTalking = 0;  // an address that gave any bytes
};

class TDiagnosis {
public:
  TDiagnosis(const TModbusClientParams& c, const std::vector<uint8_t>& addresses, const std::function<bool()>& stop,
             const std::function<void(const std::string&)>& progress)
      : Channel(c), Stop(stop), Progress(progress), Mbus(c.Kind == ckMBus) {
    // At most kDiagnosisMaxAddresses addresses are probed, taken from the front of the list.
    Addresses.assign(addresses.begin(),
                     addresses.begin() + static_cast<long>(std::min(addresses.size(), kDiagnosisMaxAddresses)));
    // Modbus TCP uses the read time-out, M-Bus the answer window for its baud rate, and RTU the
    // channel time-out.
    Timeout = c.Kind == ckModbusTcp ? c.ReadTimeout : Mbus ? MBusAnswerWindowMs(c.BaudRate) : c.Timeout;
    // A zero or negative time-out would make the first read return at once, so 500 ms is used
    // instead.
    if (Timeout <= 0) Timeout = 500;
  }

  // OverTcp is only looked at when the kind is not Modbus TCP, so a Modbus TCP channel always
  // takes the MBAP path.
  TLineDiagnosis Run() {
    if (Channel.Kind == ckModbusTcp)
      RunModbusTcp();
    else if (Channel.OverTcp)
      RunTransparent();
    else
      RunSerial();
    return Result;
  }

private:
  bool Stopped() const { return Stop && Stop(); }
  // Every step goes to three places: the communication log, Result.Steps, and the caller's
  // progress callback when one is set.
  void Step(const std::string& text) {
    CommLog("- Diagnose: %s", text.c_str());
    Result.Steps.push_back(text);
    if (Progress) Progress(text);
  }
  void Add(TLineFinding f) { Result.Findings.push_back(std::move(f)); }

  // Probes every address on an open line.
  TSummary ProbeAll(TByteStream& line, int baud) {
    TSummary s;
    for (uint8_t a : Addresses) {
      // Probing stops once three addresses gave valid answers. The counts then describe only the
      // addresses probed so far.
      if (Stopped() || s.Valid >= 3) break;  // three answering devices prove the line
      const TBytes frame = Mbus ? MBusLinkReset(a) : RtuProbe(a);
      const TBytes got = Exchange(line, frame, Timeout);
      const TProbeResult r = Analyse(frame, got, Mbus, a);
      Step(Format("address %u at %d baud: %zu bytes back%s%s%s%s", a, baud, got.size(), r.Echo ? ", echo" : "",
                  r.Stray ? ", stray bytes" : "", r.Valid ? ", a valid answer" : "",
                  r.Garbled ? ", no check holds" : ""));
      s.Echo += r.Echo;
      s.Stray += r.Stray > 0;
      s.Valid += r.Valid;
      s.Garbled += r.Garbled;
      // An address with neither a valid nor a garbled reply is silent. This also covers a failed
      // write or a reply made only of echo.
      s.Silent += !r.Valid && !r.Garbled;
      s.Exceptions11 += r.Exception == 0x0B || r.Exception == 0x0A;
      if ((r.Valid || r.Garbled) && s.FirstTalking == 0) s.FirstTalking = a;
    }
    // ProbeAll may run more than once per diagnosis, as in RunModbusTcp's fallback; the highest
    // count is kept.
    Result.Answering = std::max(Result.Answering, s.Valid);
    return s;
  }

  // `serial` suppresses the gateway variant of no_crc, because on a serial port RunSerial goes on
  // to FindRate instead. Several findings can be added together, for example echo and no_answer.
  void LineFindings(const TSummary& s, bool serial) {
    if (s.Echo > 0)
      Add(With(
          Finding("echo", "the adapter echoes what it sends",
                  "the adapter hears its own transmission (an RS-485 adapter with echo, or a two-wire line read back)",
                  Mbus ? "switch the adapter's echo off: M-Bus exchanges take the copy for an answer"
                       : "nothing is needed: the program skips the copy; switch the adapter's echo off if it has a "
                         "switch"),
          Mbus ? "mbus" : "", {}));
    if (s.Stray > 0)
      Add(Finding("stray_bytes", "stray bytes (0x00 or 0xFF) come before the answers",
                  "the adapter or the driver switches the line's direction late and leaves a byte on the line",
                  "nothing is needed: the program finds the answer after them; a bias (fail-safe) resistor pair on "
                  "the line, or RS-485 direction control (--rs485), removes them"));
    // Only when nothing valid came back. Behind a gateway the rate cannot be changed from here, so
    // the gateway's settings are blamed.
    if (s.Valid == 0 && s.Garbled > 0 && !serial)
      Add(With(Finding("no_crc", "bytes come back but no CRC holds",
                       "the gateway's serial side runs at another baud rate or parity than the devices",
                       "set the gateway's serial port to the devices' rate and parity"),
               "gateway", {}));
    // Example: addresses 1 to 10 all silent gives no_answer with Args {"1", "10"}, and variant
    // "single" only when one address was probed.
    if (s.Valid == 0 && s.Garbled == 0)
      Add(With(
          Finding("no_answer", Format("nothing at all comes back from addresses %s", AddressRange(Addresses).c_str()),
                  "the wiring (A and B swapped or open), a missing termination, devices without power, or no device "
                  "at these addresses or at this rate",
                  "check A/B wiring and the 120 ohm termination at both ends of the line, that the devices are "
                  "powered, and their address and baud rate; search all addresses"),
          Addresses.size() == 1 ? "single" : "", RangeArgs(Addresses)));
  }

  // Serial lines only: the rate (then the parity) whose CRCs hold.
  void FindRate(TSerialPort& port, uint8_t address) {
    // Filled by SetBaudRate and Open, but only their success is used.
    std::string error;
    const auto holds = [&](int baud) {
      // A rate the adapter refuses counts as not holding.
      if (!port.SetBaudRate(baud, &error)) return false;
      const TBytes frame = RtuProbe(address);
      const TProbeResult r = Analyse(frame, Exchange(port, frame, Timeout), false, address);
      Step(Format("address %u at %d baud: %s", address, baud, r.Valid ? "a valid answer" : "no valid answer"));
      return r.Valid;
    };
    for (int baud : kRates) {
      // The configured rate already failed in ProbeAll. During a stop the remaining rates are
      // skipped.
      if (baud == Channel.BaudRate || Stopped()) continue;
      if (holds(baud)) {
        Add(With(Finding("no_crc", "bytes come back but no CRC holds",
                         Format("the devices run at %d baud, not at %d", baud, Channel.BaudRate),
                         Format("search at %d baud (or with all combinations)", baud)),
                 "rate", {std::to_string(baud), std::to_string(Channel.BaudRate)}));
        return;
      }
    }
    // The same rate with another parity.
    port.SetBaudRate(Channel.BaudRate, &error);
    for (int parity = 0; parity < 3 && !Stopped(); ++parity) {
      if (parity == Channel.Parity) continue;
      std::string text;
      // The port is reopened for each parity. When the port reports that parity is ignored, a
      // valid answer would prove nothing about parity, so that parity is skipped.
      if (!port.Open(Channel.ComPort, Channel.BaudRate, parity, &text) || port.ParityIgnored()) continue;
      const TBytes frame = RtuProbe(address);
      if (Analyse(frame, Exchange(port, frame, Timeout), false, address).Valid) {
        Add(With(Finding("no_crc", "bytes come back but no CRC holds",
                         Format("the devices use parity %s", kParityNames[parity]),
                         Format("search with parity %s (or with all combinations)", kParityNames[parity])),
                 "parity", {kParityNames[parity]}));
        return;
      }
    }
    // Reached when no other rate and no other parity gives a valid answer at FirstTalking.
    Add(With(Finding("no_crc", "bytes come back but no CRC holds at any rate",
                     "noise on the line: A and B swapped, a missing termination or ground, or another master talking",
                     "check the wiring, the termination and that no other master is on the line"),
             "noise", {}));
  }

  void RunSerial() {
    Step("open " + SerialDevicePath(Channel.ComPort));
    // Access is checked before opening so that a missing port, a permission or group problem, or a
    // busy port each gets its own finding. Each of these ends the diagnosis.
    const TPortAccessReport access = CheckPortAccess(Channel.ComPort);
    const std::string path = SerialDevicePath(Channel.ComPort);
    switch (access.Access) {
      case paMissing:
        Add(With(
            Finding("port_missing", "the port " + path + " does not exist",
                    "the adapter is not plugged in, or it has another name", "plug the adapter in and choose its port"),
            "", {path}));
        return;
      case paPermission:
        Add(With(
            Finding("port_permission", "this account may not use " + path,
                    access.Group.empty() ? "the device's permissions" : "the port belongs to the group " + access.Group,
                    access.Group.empty()
                        ? "ask the administrator for access to the port"
                        : "join the group: sudo usermod -aG " + access.Group + " $USER, then log in again"),
            access.Group.empty() ? "" : "group", {path, access.Group}));
        return;
      case paBusy: {
        std::string holders;
        // The holders are joined into one comma-separated text, for example "a, b".
        for (const std::string& h : access.Holders) holders += (holders.empty() ? "" : ", ") + h;
        Add(With(Finding("port_busy", "the port " + path + " is in use",
                         holders.empty() ? "another program holds it" : "held by " + holders,
                         "close the other program (or stop its service), then try again"),
                 holders.empty() ? "" : "holders", {path, holders}));
        return;
      }
      case paOther:
        Add(With(Finding("port_error", "the port " + path + " cannot be opened: " + access.SystemText,
                         "the driver refuses the port", "unplug the adapter and plug it in again"),
                 "", {path, access.SystemText}));
        return;
      case paOpenable: break;
    }
    TSerialPort port;
    std::string error;
    // Opened at the configured rate and parity; the probes below run at these settings.
    if (!port.Open(Channel.ComPort, Channel.BaudRate, Channel.Parity, &error)) {
      Add(With(
          Finding("port_settings", "the port does not take " + std::to_string(Channel.BaudRate) + " baud: " + error,
                  "the adapter does not support this rate", "choose another rate"),
          "", {std::to_string(Channel.BaudRate), error}));
      return;
    }
    const TSummary s = ProbeAll(port, Channel.BaudRate);
    LineFindings(s, true);
    // FindRate runs only when bytes came but nothing held; a silent line already has its no_answer
    // finding.
    if (s.Valid == 0 && s.Garbled > 0) {
      if (Mbus) {
        Add(With(Finding("no_crc", "bytes come back but no acknowledgement",
                         "the devices run at another baud rate, or several answer at once",
                         "search at the devices' rate (M-Bus: 300, 2400 or 9600)"),
                 "mbus", {}));
      } else {
        FindRate(port, s.FirstTalking);
      }
    }
  }

  // A fresh connection; false after a finding when none is possible. 'held': the gateway closed it at once.
  bool Connect(TTcpConnection& c, bool& held) {
    held = false;
    // The connect time-out is at least 3000 ms, whatever the channel time-out.
    if (!c.Connect(Channel.Host, Channel.Port, std::max(3000, Timeout), SystemClock())) {
      // errno is read at once, before any other call can change it.
      const int why = errno;
      const std::string where = Channel.Host + ":" + std::to_string(Channel.Port);
      // errno 0 after a failed connect is taken as a name that could not be resolved.
      if (why == 0)
        Add(With(Finding("unknown_host", "the name " + Channel.Host + " is not known",
                         "a typing error or no name service", "give the gateway's IP address"),
                 "", {Channel.Host}));
      else if (why == ECONNREFUSED)
        Add(With(Finding("connection_refused", "nothing listens at " + where,
                         "a wrong port, or the gateway's server is off", "check the gateway's port (Modbus TCP: 502)"),
                 "", {where}));
      else
        Add(With(Finding("unreachable", "the gateway at " + where + " cannot be reached: " + std::strerror(why),
                         "a wrong address, another network, or a firewall", "check the address and the network"),
                 "", {where, std::strerror(why)}));
      return false;
    }
    // The connection is checked for being closed only after this pause, so a gateway that drops it
    // at once is seen here.
    SystemClock().SleepFor(std::chrono::milliseconds(150));  // a gateway serving another master closes at once
    held = !c.Alive();
    if (held)
      Add(Finding("one_connection", "the gateway closes the connection at once",
                  "it accepts one connection only, and another master holds it",
                  "stop the other master (a SCADA, a second configurator) or allow more connections on the gateway"));
    // `held` is set both when the gateway closed the connection and when the return is false. A
    // failed connect returns false with `held` left false.
    return !held;
  }

  // One MBAP request on the connection: 1 an answer, 0 nothing, -1 bytes that are not Modbus TCP.
  int MbapProbe(TTcpConnection& c, uint8_t unit, uint8_t& exception) {
    // MBAP header: transaction 0x1234, protocol 0, length 6 (unit plus five PDU bytes), followed
    // by the same read of register 0 as the RTU probe.
    const uint8_t request[] = {0x12, 0x34, 0, 0, 0, 6, unit, 0x03, 0, 0, 0, 1};
    c.DiscardInput();
    if (!c.Send(request, sizeof request)) return 0;
    uint8_t got[300];
    const long n = c.Receive(got, sizeof got, Timeout, SystemClock());
    if (n <= 0) return 0;
    // A reply must echo the transaction and protocol ids and hold at least the header, the
    // function and one more byte. Anything else, such as an RTU frame, returns -1.
    if (n < 9 || got[0] != 0x12 || got[1] != 0x34 || got[2] != 0 || got[3] != 0) return -1;
    // Byte 7 is the function code; with its high bit set, byte 8 is the exception code.
    exception = (got[7] & 0x80) ? got[8] : 0;
    return 1;
  }

  void RunModbusTcp() {
    TTcpConnection c;
    bool held = false;
    Step("connect to " + Channel.Host + ":" + std::to_string(Channel.Port));
    if (!Connect(c, held)) return;
    int answers = 0, other = 0, exceptions11 = 0;
    for (uint8_t a : Addresses) {
      // Gateway exceptions do not count towards the three answers that prove the line.
      if (Stopped() || answers - exceptions11 >= 3) break;
      uint8_t exception = 0;
      const int r = MbapProbe(c, a, exception);
      Step(Format("unit %u: %s", a,
                  r > 0   ? (exception ? Format("exception %u", exception).c_str() : "an answer")
                  : r < 0 ? "bytes that are not Modbus TCP"
                          : "nothing"));
      answers += r > 0;
      other += r < 0;
      exceptions11 += r > 0 && (exception == 0x0B || exception == 0x0A);
      // The loop ends once the gateway closes the connection, since later probes could not be
      // sent.
      if (!c.Alive()) break;
    }
    Result.Answering = answers - exceptions11;
    // Every answer was exception 10 or 11, meaning the gateway speaks Modbus TCP but reached no
    // device.
    if (answers > 0 && answers == exceptions11) {
      Add(With(
          Finding("gateway_no_device", Format("exception 11 from every unit (%s)", AddressRange(Addresses).c_str()),
                  "the gateway speaks Modbus TCP, but no device behind it answers at these addresses",
                  "check the gateway's serial settings and wiring, and the devices' addresses"),
          Addresses.size() == 1 ? "single" : "", RangeArgs(Addresses)));
      return;
    }
    // At least one real device answered, so no finding is added.
    if (answers > 0) return;
    // Nothing in Modbus TCP: perhaps the gateway passes RTU frames as they are (and serves one connection).
    c.Close();
    TTcpStream stream;
    // Raw RTU frames are sent over a plain stream. Connection failures here add no finding of
    // their own; gateway_silent follows.
    if (stream.Open(Channel.Host, Channel.Port, std::max(3000, Timeout))) {
      const TSummary s = ProbeAll(stream, Channel.BaudRate);
      // Only a valid RTU answer changes the finding. Garbled bytes fall through to gateway_silent.
      if (s.Valid > 0) {
        Add(With(Finding("speaks_rtu_over_tcp", "the gateway answers RTU frames, not Modbus TCP",
                         "it is a transparent gateway: it passes serial frames as they are",
                         "choose the line kind Modbus RTU over TCP (--rtu-tcp " + Channel.Host + ":" +
                             std::to_string(Channel.Port) + ")"),
                 "", {Channel.Host + ":" + std::to_string(Channel.Port)}));
        return;
      }
    }
    Add(Finding("gateway_silent", "the gateway answers nothing, neither Modbus TCP nor RTU frames",
                "a gateway in another mode (another protocol), or nothing behind it",
                "check the gateway's mode (Modbus TCP to RTU) and its serial side"));
  }

  // Rejects an unreachable or single-connection gateway first, then probes with RTU frames. Only
  // when nothing at all came back does it try Modbus TCP.
  void RunTransparent() {
    Step("connect to " + Channel.Host + ":" + std::to_string(Channel.Port));
    {
      TTcpConnection c;
      bool held = false;
      // The connection exists only for this check. It is closed at the end of this block, before
      // the stream connects.
      if (!Connect(c, held)) return;
    }
    TTcpStream stream;
    // A stream that cannot be opened ends the diagnosis without a finding.
    if (!stream.Open(Channel.Host, Channel.Port, std::max(3000, Timeout))) return;
    const TSummary s = ProbeAll(stream, Channel.BaudRate);
    // M-Bus is not tried as Modbus TCP. Garbled bytes also skip this check, since a Modbus TCP
    // gateway would not answer RTU frames at all.
    if (s.Valid == 0 && s.Garbled == 0 && !Mbus) {
      // Perhaps it is a Modbus TCP gateway.
      stream.Close();
      TTcpConnection c;
      uint8_t exception = 0;
      bool held = false;
      // Only the first address is asked, with a fixed 3000 ms time-out.
      if (!Addresses.empty() && c.Connect(Channel.Host, Channel.Port, 3000, SystemClock()) &&
          MbapProbe(c, Addresses.front(), exception) > 0) {
        (void)held;
        Add(With(
            Finding(
                "speaks_modbus_tcp", "the gateway answers Modbus TCP, not RTU frames", "it is a Modbus TCP gateway",
                "choose the line kind Modbus TCP (--tcp " + Channel.Host + ":" + std::to_string(Channel.Port) + ")"),
            "", {Channel.Host + ":" + std::to_string(Channel.Port)}));
        return;
      }
    }
    // With serial false, garbled answers are blamed on the gateway's serial settings.
    LineFindings(s, false);
  }

  TModbusClientParams Channel;
  std::function<bool()> Stop;
  std::function<void(const std::string&)> Progress;
  // Set once from the channel kind; it chooses the probe frame, its analysis and which finding
  // texts are used.
  const bool Mbus;
  std::vector<uint8_t> Addresses;
  int Timeout = 500;
  // Collects the steps, the findings and the count of answering devices; Run returns it.
  TLineDiagnosis Result;
};

}  // namespace

TLineDiagnosis DiagnoseLine(const TModbusClientParams& channel, const std::vector<uint8_t>& addresses,
                            const std::function<bool()>& stop,
                            const std::function<void(const std::string&)>& progress) {
  CommLog("DIAGNOSE LINE (channel=%s)", DescribeChannel(channel).c_str());
  // The diagnosis object lives only for this call, and its Result is returned.
  return TDiagnosis(channel, addresses, stop, progress).Run();
}
