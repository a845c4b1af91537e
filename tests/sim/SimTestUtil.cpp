// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/sim/SimTestUtil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

namespace simtest {
namespace {

// Generous: these only keep a broken simulator from hanging a test, they measure nothing.
constexpr int kStartMs = 20000;
constexpr int kCommandMs = 10000;

// Maps a baud rate to its termios constant; any other rate throws, so a port is never opened at a
// speed the test did not ask for.
speed_t Speed(int baud) {
  switch (baud) {
    case 300: return B300;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    default: throw std::runtime_error("test: unsupported baud rate");
  }
}

// A meter answers in its own time whatever the computer is doing, with a processor of its own. A simulator serving
// its lines runs as soon as its wait ends where the account may ask for it (root, as in CI): real-time priority, as
// the tests' scripted peers, since a raised nice value still shares the cores with other tests' simulators; else a
// raised nice value; else as any other process. Only while it serves: its start and its end (the sanitizers' leak
// check) are a few hundred milliseconds of work, which at real-time priority would hold up every ordinary thread on a
// core, the kernel's worker that carries bytes across a pseudo-terminal included, and so leave gaps in the traffic of
// every other test's line.
void SetPriority(pid_t pid, bool serving) {
  // With an error_code, a process whose /proc entry is already gone yields no iterations instead
  // of an exception.
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const pid_t tid = static_cast<pid_t>(std::atoi(task.path().filename().c_str()));
    sched_param p{};
    // Serving threads get SCHED_FIFO at priority 1; otherwise they go back to SCHED_OTHER, which
    // needs priority 0.
    p.sched_priority = serving ? 1 : 0;
    // Nice -10 is tried only if real-time scheduling is refused. When not serving, nice is always
    // reset to 0 as well, undoing either raise.
    if (::sched_setscheduler(tid, serving ? SCHED_FIFO : SCHED_OTHER, &p) != 0 || !serving)
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), serving ? -10 : 0);
  }
}

// Uses the steady clock, so deadlines do not move when the wall clock is set.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TSimProcess::TSimProcess(const std::string& scenario, const std::vector<std::string>& options) {
  char path[] = "/tmp/veksim-test-XXXXXX.json";
  // The suffix length 5 keeps ".json", and only the six X characters are replaced.
  const int fd = ::mkstemps(path, 5);
  if (fd < 0) throw std::runtime_error("test: cannot create the scenario file");
  ScenarioFile = path;
  if (::write(fd, scenario.data(), scenario.size()) != static_cast<ssize_t>(scenario.size()))
    throw std::runtime_error("write");
  ::close(fd);
  int toChild[2], fromChild[2];
  // The pipes are close-on-exec; dup2 onto descriptors 0 and 1 clears that flag, so the child
  // keeps only those copies across execv.
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> args = {std::string(VEK_BIN_DIR) + "/veksim"};
  args.insert(args.end(), options.begin(), options.end());
  // The scenario file always comes last, after any extra options.
  args.push_back(ScenarioFile);
  Pid = ::fork();
  // In the child, stdin reads commands from the test and stdout carries veksim's replies. Exit
  // code 127 means the exec failed, and the parent then reads end of file.
  if (Pid == 0) {
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  In = toChild[1];
  Out = fromChild[0];
  // Startup lines are read until READY. Real-time priority is set only then, which leaves veksim's
  // start at normal priority.
  for (;;) {
    const std::string line = ReadLine();
    if (line == "READY") {
      SetPriority(Pid, true);
      break;
    }
    if (line.empty()) throw std::runtime_error("test: veksim did not start");
    if (line.rfind("LINE ", 0) == 0) {
      const size_t a = line.find(' ', 5), b = line.find(' ', a + 1);
      // From a line of the form "LINE <name> <word> <endpoint>", keeps the name and everything
      // after the third space. For example, "LINE bus rtu /dev/pts/5" gives ("bus", "/dev/pts/5").
      Lines.emplace_back(line.substr(5, a - 5), line.substr(b + 1));
    }
  }
}

TSimProcess::~TSimProcess() {
  if (Pid > 0) {
    // Priority is lowered before SIGTERM, so the shutdown and leak check run as an ordinary
    // process.
    SetPriority(Pid, false);
    ::kill(Pid, SIGTERM);
    int status = 0;
    ::waitpid(Pid, &status, 0);
    // veksim ends cleanly on SIGTERM; anything else (a crash, a sanitizer report, a leak) is a fault of it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      ADD_FAILURE() << "veksim ended with " << (WIFEXITED(status) ? "exit code " : "signal ")
                    << (WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
  }
  // The pipes are closed only after veksim has been waited for.
  if (In >= 0) ::close(In);
  if (Out >= 0) ::close(Out);
  ::unlink(ScenarioFile.c_str());
}

// Each call has a fresh kStartMs deadline. Bytes after the first newline stay in Pending for the
// next call. A timeout, a read error or end of file all give "", which callers take as no answer.
std::string TSimProcess::ReadLine() {
  const long long deadline = NowMs() + kStartMs;
  for (;;) {
    const size_t end = Pending.find('\n');
    if (end != std::string::npos) {
      std::string line = Pending.substr(0, end);
      Pending.erase(0, end + 1);
      return line;
    }
    const long long left = deadline - NowMs();
    if (left <= 0) return "";
    pollfd p{Out, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return "";
    char buffer[4096];
    const ssize_t n = ::read(Out, buffer, sizeof buffer);
    if (n <= 0) return "";
    Pending.append(buffer, static_cast<size_t>(n));
  }
}

void TSimProcess::Signal(int signal) { ::kill(Pid, signal); }

// Returns the endpoint of the first line with that name and throws if veksim reported none.
std::string TSimProcess::Endpoint(const std::string& line) const {
  for (const auto& [name, endpoint] : Lines)
    if (name == line) return endpoint;
  throw std::runtime_error("test: no line " + line);
}

int TSimProcess::Port(const std::string& line) const {
  const std::string e = Endpoint(line);
  return std::atoi(e.substr(e.rfind(':') + 1).c_str());
}

// One command line out and one reply line back; a short write gives "" without reading.
std::string TSimProcess::Command(const std::string& command) {
  const std::string text = command + "\n";
  if (::write(In, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
  (void)kCommandMs;
  return ReadLine();
}

nlohmann::json TSimProcess::Stats() {
  const std::string line = Command("stats");
  if (line.rfind("STATS ", 0) != 0) throw std::runtime_error("test: no stats: " + line);
  // Skips the six characters of "STATS " and parses the rest of the line as JSON.
  return nlohmann::json::parse(line.substr(6));
}

// Returns the first device whose "unit" matches, or JSON null if none does.
nlohmann::json TSimProcess::DeviceStats(int unit) {
  const nlohmann::json stats = Stats();
  for (const auto& d : stats["devices"])
    if (d["unit"] == unit) return d;
  return nullptr;
}

TSerial::TSerial(const std::string& path, int baud) {
  // Opened non-blocking, so reads go through poll in Read, and without becoming the process's
  // controlling terminal.
  Fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) throw std::runtime_error("test: cannot open " + path);
  termios t{};
  ::tcgetattr(Fd, &t);
  ::cfmakeraw(&t);
  // CLOCAL ignores modem control lines and CREAD enables the receiver.
  t.c_cflag |= CLOCAL | CREAD;
  ::cfsetispeed(&t, Speed(baud));
  ::cfsetospeed(&t, Speed(baud));
  ::tcsetattr(Fd, TCSANOW, &t);
  // Discards whatever is already pending, so the first read sees only answers to this opener's
  // requests.
  Drain();
}

TSerial::~TSerial() {
  if (Fd >= 0) ::close(Fd);
}

void TSerial::Write(const Bytes& bytes) {
  if (::write(Fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("test: write");
}

// Waits up to firstMs for the first bytes, then quietMs after each chunk. The frame counts as
// complete at the first gap that long.
Bytes TSerial::Read(int firstMs, int quietMs) {
  Bytes out;
  int wait = firstMs;
  for (;;) {
    pollfd p{Fd, POLLIN, 0};
    if (::poll(&p, 1, wait) <= 0) return out;
    uint8_t buffer[1024];
    const ssize_t n = ::read(Fd, buffer, sizeof buffer);
    if (n <= 0) return out;  // the simulator went away
    out.insert(out.end(), buffer, buffer + n);
    wait = quietMs;
  }
}

// Throws away unread input and unsent output on both sides, so bytes left from an earlier exchange
// are not taken for the next answer.
void TSerial::Drain() { ::tcflush(Fd, TCIOFLUSH); }

uint16_t Crc(const Bytes& bytes) {
  // Modbus CRC-16: starts at 0xFFFF and uses the reflected polynomial 0xA001, one bit at a time.
  uint16_t crc = 0xFFFF;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

Bytes RtuFrame(uint8_t unit, const Bytes& pdu) {
  Bytes f = {unit};
  f.insert(f.end(), pdu.begin(), pdu.end());
  const uint16_t crc = Crc(f);
  // The CRC goes out low byte first, as Modbus RTU sends it.
  f.push_back(static_cast<uint8_t>(crc));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  return f;
}

Bytes RtuTransact(TSerial& port, uint8_t unit, const Bytes& pdu, int firstMs) {
  port.Drain();
  port.Write(RtuFrame(unit, pdu));
  return port.Read(firstMs);
}

Bytes ReadPdu(uint8_t fc, uint16_t start, uint16_t quantity) {
  // Start and quantity are big-endian: ReadPdu(3, 0x5000, 1) gives 03 50 00 00 01.
  return {fc, static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start), static_cast<uint8_t>(quantity >> 8),
          static_cast<uint8_t>(quantity)};
}

Bytes WritePdu(uint16_t start, const std::vector<uint16_t>& values) {
  // Function 16 with a one-byte quantity and byte count. WritePdu(0x002B, {44}) gives 10 00 2B 00
  // 01 02 00 2C.
  Bytes pdu = {16, static_cast<uint8_t>(start >> 8),    static_cast<uint8_t>(start),
               0,  static_cast<uint8_t>(values.size()), static_cast<uint8_t>(2 * values.size())};
  for (uint16_t v : values) {
    pdu.push_back(static_cast<uint8_t>(v >> 8));
    pdu.push_back(static_cast<uint8_t>(v));
  }
  return pdu;
}

std::vector<uint16_t> Words(const Bytes& frame) {
  std::vector<uint16_t> words;
  // Accepts only a read answer whose byte count at [2] equals the size minus unit, function, count
  // and two CRC bytes; anything else, such as an exception, gives no words.
  if (frame.size() < 5 || frame[2] != frame.size() - 5) return words;
  // Stops two bytes short of the end, so the CRC is never read as a word.
  for (size_t i = 3; i + 1 < frame.size() - 2; i += 2)
    words.push_back(static_cast<uint16_t>(frame[i] << 8 | frame[i + 1]));
  return words;
}

Bytes TcpTransact(int port, uint8_t unit, const Bytes& pdu, int waitMs) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  Bytes answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    // MBAP header: transaction id 0x1234, protocol 0, and the length covering the unit byte plus
    // the PDU.
    Bytes frame = {0x12, 0x34, 0, 0, static_cast<uint8_t>((pdu.size() + 1) >> 8), static_cast<uint8_t>(pdu.size() + 1),
                   unit};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    if (::write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size())) {
      pollfd p{fd, POLLIN, 0};
      int wait = waitMs;
      // Waits up to waitMs for the first bytes, then stops after 50 ms of quiet; a failed connect
      // gives an empty answer.
      while (::poll(&p, 1, wait) > 0) {
        uint8_t buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        answer.insert(answer.end(), buffer, buffer + n);
        wait = 50;
      }
    }
  }
  ::close(fd);
  return answer;
}

// Short M-Bus frame: start 0x10, C, A, the checksum C + A modulo 256, and stop 0x16.
Bytes MBusShort(uint8_t c, uint8_t a) { return {0x10, c, a, static_cast<uint8_t>(c + a), 0x16}; }

Bytes MBusLong(uint8_t c, uint8_t a, uint8_t ci, const Bytes& data) {
  // The length covers C, A and CI plus the data and is stored twice; the one-byte field limits the
  // data to 252 bytes.
  const uint8_t length = static_cast<uint8_t>(3 + data.size());
  Bytes f = {0x68, length, length, 0x68, c, a, ci};
  f.insert(f.end(), data.begin(), data.end());
  uint8_t sum = 0;
  // The checksum adds every byte from C (index 4) through the end of the data, modulo 256.
  for (size_t i = 4; i < f.size(); ++i) sum = static_cast<uint8_t>(sum + f[i]);
  f.push_back(sum);
  f.push_back(0x16);
  return f;
}

Bytes MBusSelect(uint32_t idMask) {
  // The id mask is laid out low byte first, followed by four bytes of 0xFF.
  return MBusLong(0x53, 0xFD, 0x52,
                  {static_cast<uint8_t>(idMask), static_cast<uint8_t>(idMask >> 8), static_cast<uint8_t>(idMask >> 16),
                   static_cast<uint8_t>(idMask >> 24), 0xFF, 0xFF, 0xFF, 0xFF});
}

int RunMbpoll(const std::vector<std::string>& args, std::string& out) {
  std::string command = "/usr/bin/mbpoll";
  // Each argument is wrapped in single quotes, and stderr is merged into the captured output.
  for (const std::string& a : args) command += " '" + a + "'";
  command += " 2>&1";
  out.clear();
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
  const int status = ::pclose(p);
  // Returns -1 if popen fails or mbpoll does not exit normally; otherwise its exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<long> MbpollValues(const std::string& out) {
  // Takes the number after "[n]:" on each value line, so "[3]:   -12" gives -12.
  static const std::regex value(R"(\[\d+\]:\s+(-?\d+))");
  std::vector<long> values;
  for (std::sregex_iterator it(out.begin(), out.end(), value), end; it != end; ++it)
    values.push_back(std::stol((*it)[1]));
  return values;
}

}  // namespace simtest
