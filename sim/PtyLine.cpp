// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/PtyLine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/base/DeviceConstants.h"
#include "sim/Checksums.h"

namespace sim {
namespace {

constexpr size_t kMaxFrame = 1024;    // longer runs of bytes are noise, not a request
constexpr size_t kMaxRtuFrame = 256;  // unit id, a PDU of at most 253 bytes, CRC
constexpr uint8_t kAck = 0xE5;
constexpr uint8_t kSelectedAddress = 0xFD, kBroadcastAnswer = 0xFE, kBroadcastSilent = 0xFF;

struct TSpeed {
  speed_t Code;
  int Baud;
};
constexpr TSpeed kSpeeds[] = {{B300, 300},     {B600, 600},     {B1200, 1200},   {B2400, 2400},
                              {B4800, 4800},   {B9600, 9600},   {B19200, 19200}, {B38400, 38400},
                              {B57600, 57600}, {B115200, 115200}};

speed_t SpeedCode(int baud) {
  for (const TSpeed& s : kSpeeds)
    if (s.Baud == baud) return s.Code;
  throw std::runtime_error("unsupported baud rate " + std::to_string(baud));
}

int BaudOf(speed_t code) {
  for (const TSpeed& s : kSpeeds)
    if (s.Code == code) return s.Baud;
  return 0;
}

struct TMBusFrame {
  uint8_t C = 0, A = 0, CI = 0;
  bool Long = false;
  std::vector<uint8_t> Data;
};

bool ParseMBus(const std::vector<uint8_t>& f, TMBusFrame& out) {
  if (f.size() == 5 && f[0] == 0x10 && f[4] == 0x16 && MBusChecksum(&f[1], 2) == f[3]) {
    out.C = f[1], out.A = f[2];
    return true;
  }
  if (f.size() >= 9 && f[0] == 0x68 && f[3] == 0x68 && f[1] == f[2] && f.size() == f[1] + 6u && f.back() == 0x16 &&
      f[1] >= 3 && MBusChecksum(&f[4], f[1]) == f[f.size() - 2]) {
    out.C = f[4], out.A = f[5], out.CI = f[6], out.Long = true;
    out.Data.assign(f.begin() + 7, f.end() - 2);
    return true;
  }
  return false;
}

std::vector<uint8_t> LongFrame(const std::vector<uint8_t>& userData) {
  std::vector<uint8_t> f = {0x68, static_cast<uint8_t>(userData.size()), static_cast<uint8_t>(userData.size()), 0x68};
  f.insert(f.end(), userData.begin(), userData.end());
  f.push_back(MBusChecksum(userData.data(), userData.size()));
  f.push_back(0x16);
  return f;
}

}  // namespace

// On a real line colliding answers slip against each other and break parity and check sums, so a master never
// hears several answers as one valid frame, even when their ANDed bytes happen to form one: spoil its check.
std::vector<uint8_t> CollideMBus(const std::vector<std::vector<uint8_t>>& answers) {
  std::vector<uint8_t> out = Collide(answers);
  TMBusFrame frame;
  if (answers.size() > 1 && ParseMBus(out, frame)) out[out.size() - 2] ^= 0xFF;
  return out;
}

std::vector<TLineRun> StaggerMBus(std::vector<TTimedAnswer> answers) {
  std::stable_sort(answers.begin(), answers.end(),
                   [](const TTimedAnswer& a, const TTimedAnswer& b) { return a.AtChars < b.AtChars; });
  // Acknowledgements of devices that answer at once arrive one after another (the premise of CollideMBus's
  // callers); a single character never overlaps another one, it waits for it.
  size_t ackFree = 0;
  for (TTimedAnswer& a : answers)
    if (a.Bytes.size() == 1 && a.Bytes[0] == kAck) {
      a.AtChars = std::max(a.AtChars, ackFree);
      ackFree = a.AtChars + 1;
    }
  size_t length = 0;
  for (const TTimedAnswer& a : answers) length = std::max(length, a.AtChars + a.Bytes.size());
  // Per character time: the bytes sent then, ANDed (the bits one pulls down win), and by how many.
  std::vector<uint8_t> line(length, 0xFF);
  std::vector<int> senders(length, 0);
  for (const TTimedAnswer& a : answers)
    for (size_t i = 0; i < a.Bytes.size(); ++i) {
      line[a.AtChars + i] &= a.Bytes[i];
      ++senders[a.AtChars + i];
    }
  std::vector<TLineRun> runs;
  for (size_t i = 0; i < length;) {
    if (senders[i] == 0) {
      ++i;
      continue;
    }
    TLineRun run{i, {}};
    bool overlapped = false;
    for (; i < length && senders[i] > 0; ++i) {
      run.Bytes.push_back(line[i]);
      overlapped = overlapped || senders[i] > 1;
    }
    TMBusFrame frame;
    if (overlapped && ParseMBus(run.Bytes, frame)) run.Bytes[run.Bytes.size() - 2] ^= 0xFF;  // as CollideMBus
    runs.push_back(std::move(run));
  }
  return runs;
}

std::vector<uint8_t> CollideRtu(const std::vector<std::vector<uint8_t>>& answers) {
  std::vector<uint8_t> out = Collide(answers);
  if (answers.size() > 1 && !out.empty() && ModbusCrc(out.data(), out.size()) == 0) out.back() ^= 0xFF;
  return out;
}

TPtyLine::~TPtyLine() {
  Stop();
  if (Listener >= 0) ::close(Listener);
  if (!Cfg.Link.empty()) ::unlink(Cfg.Link.c_str());
  if (Slave >= 0) ::close(Slave);
  if (Master >= 0) ::close(Master);
}

std::string TPtyLine::Endpoint() const {
  if (Cfg.OverTcp) return Cfg.Host + ":" + std::to_string(BoundPort);
  return Cfg.Link.empty() ? SlavePath : Cfg.Link;
}

void TPtyLine::Open() {
  if (Cfg.OverTcp) {
    // A transparent gateway: whatever one client sends goes onto the line, and the line's bytes back to it.
    Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (Listener < 0) throw std::runtime_error("cannot create a socket");
    const int one = 1;
    ::setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(Cfg.Port));
    if (::inet_pton(AF_INET, Cfg.Host.c_str(), &a.sin_addr) != 1) throw std::runtime_error("bad host address " + Cfg.Host);
    if (::bind(Listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(Listener, 8) != 0)
      throw std::runtime_error("cannot listen on " + Cfg.Host + ":" + std::to_string(Cfg.Port) + ": " + std::strerror(errno));
    socklen_t size = sizeof a;
    ::getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &size);
    BoundPort = ntohs(a.sin_port);
    SpeedCode(Cfg.Baud);  // the same rates as a serial line
    for (TSimDevice* d : Devs) d->SetLineBaud(Cfg.Baud);
    return;
  }
  Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (Master < 0 || ::grantpt(Master) != 0 || ::unlockpt(Master) != 0)
    throw std::runtime_error("cannot create a pseudo-terminal: " + std::string(std::strerror(errno)));
  SlavePath = ::ptsname(Master);
  // We keep the terminal open ourselves: the line lives on between two openers, and the settings with it.
  Slave = ::open(SlavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (Slave < 0) throw std::runtime_error("cannot open " + SlavePath);
  termios t{};
  ::tcgetattr(Slave, &t);
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  ::cfsetispeed(&t, SpeedCode(Cfg.Baud));
  ::cfsetospeed(&t, SpeedCode(Cfg.Baud));
  ::tcsetattr(Slave, TCSANOW, &t);
  if (!Cfg.Link.empty()) {
    ::unlink(Cfg.Link.c_str());
    if (::symlink(SlavePath.c_str(), Cfg.Link.c_str()) != 0) throw std::runtime_error("cannot create link " + Cfg.Link);
  }
  for (TSimDevice* d : Devs) d->SetLineBaud(Cfg.Baud);
}

int TPtyLine::OpenerBaud() const {
  if (Cfg.OverTcp) return Cfg.Baud;  // the gateway's serial side keeps its rate
  termios t{};
  if (::tcgetattr(Master, &t) != 0) return 0;
  return BaudOf(::cfgetospeed(&t));
}

double TPtyLine::SilenceMs() const {
  // 3.5 characters, but never below 1.75 ms (the rule for fast lines); a pty delivers a frame in one piece.
  return std::max(1.75, CharactersMs(1, Cfg.Baud) * 3.5);
}

void TPtyLine::Send(const std::vector<uint8_t>& bytes, int baud) {
  if (Master < 0) return;  // over TCP with nobody connected
  if (!Cfg.Timing) {
    WriteAll(Master, bytes.data(), bytes.size(), 500);
    return;
  }
  // Line timing: the bytes leave at the line's pace, a few at a time.
  const auto begin = TSimClock::now();
  size_t sent = 0;
  while (sent < bytes.size()) {
    const size_t chunk = std::min<size_t>(bytes.size() - sent, std::max<size_t>(1, baud / 5500));
    const auto due = begin + std::chrono::duration_cast<TSimClock::duration>(
                                 std::chrono::duration<double, std::milli>(CharactersMs(sent + chunk, baud)));
    std::this_thread::sleep_until(due);
    if (!WriteAll(Master, bytes.data() + sent, chunk, 500)) return;
    sent += chunk;
  }
}

void TPtyLine::AcceptConnection() {
  const int client = ::accept4(Listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (client < 0) return;
  if (Master >= 0) {
    // Is the connection we serve still there? A client that reconnects closes the old one first.
    uint8_t byte;
    const ssize_t n = ::recv(Master, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) DropConnection();
  }
  if (Master >= 0) {
    ::close(client);  // one master on the line at a time
    return;
  }
  const int one = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Master = client;
}

void TPtyLine::DropConnection() {
  if (Master >= 0) ::close(Master);
  Master = -1;
}

void TPtyLine::Run() {
  std::vector<uint8_t> frame;
  TSimClock::time_point lastByte{}, firstByte{};
  bool collided = false;
  if (Cfg.Kind == TLineKind::Bacnet) PhaseEnd = TSimClock::now();
  while (!Stopping) {
    double waitMs = 50;
    if (Cfg.Kind == TLineKind::Bacnet) waitMs = std::min(waitMs, RunTokenTraffic());
    if (!frame.empty()) {
      const double quiet = std::chrono::duration<double, std::milli>(TSimClock::now() - lastByte).count();
      const double timed = Cfg.Timing ? CharactersMs(frame.size(), Cfg.Baud) -
                                            std::chrono::duration<double, std::milli>(TSimClock::now() - firstByte).count()
                                      : 0;
      const double left = std::max(SilenceMs() - quiet, timed);
      if (left <= 0) {
        ProcessFrame(frame, collided);
        frame.clear();
        collided = false;
        continue;
      }
      waitMs = std::min(waitMs, left);
    }
    pollfd p[2] = {{Master, POLLIN, 0}, {Listener, POLLIN, 0}};
    const int ready = ::poll(p, Cfg.OverTcp ? 2 : 1, static_cast<int>(std::max(1.0, waitMs)));
    if (ready <= 0) continue;
    uint8_t buffer[512];
    ssize_t n = 0;
    if (Master >= 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      n = ::read(Master, buffer, sizeof buffer);
      if (n == 0 && Cfg.OverTcp) {
        DropConnection();
        frame.clear();
      }
    }
    if (Cfg.OverTcp && (p[1].revents & POLLIN)) AcceptConnection();
    if (n <= 0) continue;
    if (frame.empty()) firstByte = TSimClock::now();
    lastByte = TSimClock::now();
    if (frame.size() + static_cast<size_t>(n) <= kMaxFrame) frame.insert(frame.end(), buffer, buffer + n);
    if (Cfg.Kind == TLineKind::Bacnet && TokenBurst()) collided = true;  // our request ran into token frames
  }
}

void TPtyLine::ProcessFrame(const std::vector<uint8_t>& frame, bool collided) {
  const int baud = OpenerBaud();
  if (Cfg.Echo) Send(frame, baud);  // the adapter hears itself
  if (collided) return;  // garbled on the wire: nobody understood it
  if (Cfg.Kind == TLineKind::MBus) {
    ExpireModbusPhases();
    if (ProcessMBus(frame, baud)) return;
  }
  ProcessRtu(frame, baud);
}

void TPtyLine::ProcessRtu(const std::vector<uint8_t>& frame, int baud) {
  // Shorter than unit, function and CRC, longer than any request, or a wrong CRC: a device keeps silent.
  if (frame.size() < 4 || frame.size() > kMaxRtuFrame || ModbusCrc(frame.data(), frame.size()) != 0) return;
  const uint8_t unit = frame[0];
  const bool mbus = Cfg.Kind == TLineKind::MBus;
  auto unitOf = [mbus](TSimDevice& d) { return mbus ? d.ModbusPhaseUnitId() : d.UnitId(); };
  bool otherRate = false;
  auto reaches = [&](TSimDevice& d) {
    if (d.Baud() != baud && !Cfg.GarbleOtherRates) return false;  // at another rate the device hears only noise
    if (mbus && !d.InModbusPhase()) return false;
    if (unit != 0 && unitOf(d) != unit) return false;
    if (d.Baud() != baud) otherRate = true;
    return true;
  };
  std::vector<TAnswer> answers = AnswerModbus(frame.data() + 1, frame.size() - 3, unit == 0, reaches, unitOf);
  if (answers.empty()) return;
  SleepMs(DelayOf(answers));
  std::vector<std::vector<uint8_t>> frames;
  for (const TAnswer& a : answers) {
    std::vector<uint8_t> f = {a.Unit};
    f.insert(f.end(), a.Pdu.begin(), a.Pdu.end());
    uint16_t crc = ModbusCrc(f.data(), f.size());
    if (a.Device->Faults().BadCrc) crc ^= 0x5A5A;
    f.push_back(static_cast<uint8_t>(crc));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    frames.push_back(std::move(f));
  }
  std::vector<uint8_t> out = Cfg.Noise;
  std::vector<uint8_t> collided = CollideRtu(frames);
  if (otherRate) {
    // What a receiver at another rate makes of the answer: other bytes, and no CRC holds over them.
    for (uint8_t& b : collided) b = static_cast<uint8_t>(b * 5 + 0x3D);
    if (ModbusCrc(collided.data(), collided.size()) == 0) collided.back() ^= 0xFF;
  }
  out.insert(out.end(), collided.begin(), collided.end());
  Send(out, baud);
  // Masters that heard the answer hold the token a moment longer.
  if (Cfg.Kind == TLineKind::Bacnet && !Bursting) PhaseEnd = std::max(PhaseEnd, TSimClock::now() + std::chrono::milliseconds(20));
  AfterAnswers(answers);
}

void TPtyLine::ExpireModbusPhases() {
  std::lock_guard<std::mutex> guard(Lock);
  const auto now = TSimClock::now();
  for (TSimDevice* d : Devs)
    if (d->Part() == 1 && d->ModbusPhase && now - d->LastModbus > std::chrono::milliseconds(Cfg.ModbusTimeoutMs))
      d->ModbusPhase = false;  // no Modbus traffic for too long: back to M-Bus by itself
}

bool TPtyLine::ProcessMBus(const std::vector<uint8_t>& raw, int baud) {
  TMBusFrame f;
  if (!ParseMBus(raw, f)) return false;
  std::vector<TTimedAnswer> answers;
  std::vector<std::pair<TSimDevice*, int>> newBauds;
  auto Delay = [](TSimDevice* d) { return static_cast<size_t>(d->Leader()->Config().MBusDelayChars); };
  {
    std::lock_guard<std::mutex> guard(Lock);
    const uint8_t fn = f.C & 0x4F;  // without the FCB and FCV bits
    const bool selection = f.Long && fn == 0x43 && f.CI == 0x52 && f.A == kSelectedAddress;
    for (TSimDevice* d : Devs) {
      if (d->Part() != 1 || d->InModbusPhase() || d->Baud() != baud) continue;
      if (selection) {
        // Selection by identification number (wildcard digits F), manufacturer, version and medium.
        if (f.Data.size() < 8) continue;
        uint32_t id = 0;
        for (int i = 0; i < 4; ++i) id |= static_cast<uint32_t>(f.Data[i]) << (8 * i);
        const uint16_t man = static_cast<uint16_t>(f.Data[4] | f.Data[5] << 8);
        d->MBusSelected = d->MatchesSelection(id, man, f.Data[6], f.Data[7]);
        ++d->Stats.MBusFrames;
        if (d->MBusSelected && !d->Faults().Silent) answers.push_back({Delay(d), {kAck}});
        continue;
      }
      const bool addressed = f.A == d->Config().Address || f.A == kBroadcastAnswer || f.A == kBroadcastSilent ||
                             (f.A == kSelectedAddress && d->MBusSelected);
      if (!addressed) continue;
      ++d->Stats.MBusFrames;
      const bool answer = f.A != kBroadcastSilent && !d->Faults().Silent;
      if (!f.Long && f.C == 0x40) {  // SND_NKE: link reset; at the selected address it also ends the selection
        if (f.A == kSelectedAddress) d->MBusSelected = false;
        if (answer) answers.push_back({Delay(d), {kAck}});
      } else if (!f.Long && (fn == 0x4B || fn == 0x4A)) {  // REQ_UD2 / REQ_UD1
        if (answer && !d->Faults().NoData) {
          answers.push_back({Delay(d), LongFrame(d->MBusUserData(static_cast<uint8_t>(d->Config().Address)))});
          std::vector<uint8_t>& sent = answers.back().Bytes;
          if (d->Faults().BadCrc) sent[sent.size() - 2] ^= 0x5A;  // a wrong check sum
        }
      } else if (f.Long && fn == 0x43) {  // SND_UD
        if (f.CI == 0x51 && f.Data.size() >= 4 && f.Data[0] == 0xFF && f.Data[1] == 0x55) {
          const uint16_t key = static_cast<uint16_t>(f.Data[2] | f.Data[3] << 8);
          if (key == kProtocolSwitchKey) {
            d->ModbusPhase = true;
            d->ModbusPhaseUnit = f.A == kSelectedAddress ? kSelectedAddress : static_cast<uint8_t>(d->Config().Address);
            d->LastModbus = TSimClock::now();
          }
        } else if (f.CI >= 0xB8 && f.CI <= 0xBF) {
          newBauds.push_back({d, 300 << (f.CI - 0xB8)});  // taken over after the acknowledgement
        }
        if (answer) answers.push_back({Delay(d), {kAck}});
      }
    }
  }
  // Acknowledgements of several devices arrive one after another; longer answers overlap and garble; a
  // device's answer delay puts silence before its answer.
  const auto begin = TSimClock::now();
  for (const TLineRun& run : StaggerMBus(std::move(answers))) {
    std::this_thread::sleep_until(begin +
                                  std::chrono::duration_cast<TSimClock::duration>(
                                      std::chrono::duration<double, std::milli>(CharactersMs(run.AtChars, baud))));
    Send(run.Bytes, baud);
  }
  std::lock_guard<std::mutex> guard(Lock);
  for (auto& [device, rate] : newBauds)
    for (TSimDevice* d : Devs)
      if (d->Leader() == device) d->SetBaud(rate);
  return true;
}

bool TPtyLine::TokenBurst() const { return Bursting; }

double TPtyLine::RunTokenTraffic() {
  const TTokenTraffic& t = Cfg.Token;
  const auto now = TSimClock::now();
  if (t.BurstMs == 0 || t.Masters.empty()) return 50;
  if (now >= PhaseEnd) {
    Bursting = !Bursting;
    PhaseEnd = now + std::chrono::milliseconds(Bursting ? t.BurstMs : t.PauseMs);
    NextToken = now;
  }
  if (!Bursting) return std::chrono::duration<double, std::milli>(PhaseEnd - now).count();
  while (NextToken <= now) {
    // Token to the next master; every 16th pass also a Poll For Master to an absent station.
    const uint8_t src = static_cast<uint8_t>(t.Masters[TokenHolder % t.Masters.size()]);
    TokenHolder = (TokenHolder + 1) % t.Masters.size();
    const bool poll = ++TokenCount % 16 == 0;
    const uint8_t dst = poll ? static_cast<uint8_t>((src + 1) & 0x7F) : static_cast<uint8_t>(t.Masters[TokenHolder]);
    std::vector<uint8_t> frame = {0x55, 0xFF, static_cast<uint8_t>(poll ? 0x01 : 0x00), dst, src, 0x00, 0x00};
    frame.push_back(MstpHeaderCrc(&frame[2], 5));
    WriteAll(Master, frame.data(), frame.size(), 0);  // nobody reading: the token frames are lost
    NextToken += std::chrono::milliseconds(t.IntervalMs);
  }
  return std::chrono::duration<double, std::milli>(std::min(NextToken, PhaseEnd) - now).count();
}

}  // namespace sim
