// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/SerialPort.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <grp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/platform/SystemError.h"

std::string SerialDevicePath(const std::string& portName) {
  if (portName.find('/') != std::string::npos) return portName;
  return "/dev/" + portName;
}

speed_t BaudConstant(int baudRate) {
  switch (baudRate) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return 0;
  }
}

termios MakeLineSettings(const termios& current, int baudRate, int parity) {
  termios t = current;
  // No input parity check: with it the line would replace a byte with a parity error by 0x00 (or drop or mark
  // it). The byte is passed on as received and the frame's CRC or check sum judges it.
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | IGNPAR | INPCK);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  if (parity == 1) t.c_cflag |= PARENB | PARODD;
  if (parity == 2) t.c_cflag |= PARENB;
  // Reads never block in the kernel: every wait is our own poll().
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, BaudConstant(baudRate));
  cfsetospeed(&t, BaudConstant(baudRate));
  return t;
}

int SerialWriteBoundMs(size_t bytes, int baudRate, int timeoutMs) {
  if (baudRate <= 0) return timeoutMs;
  // 11 bits a character, rounded up, plus the margin of the write time-out.
  const uint64_t baud = static_cast<uint64_t>(baudRate);
  const uint64_t lineMs = (uint64_t{bytes} * 11000 + baud - 1) / baud;
  return static_cast<int>(std::max<uint64_t>(static_cast<uint64_t>(std::max(timeoutMs, 0)), lineMs + 50));
}

namespace {

// Unix98 pseudo-terminal slaves (136-143) and the multiplexer /dev/ptmx (5, 2).
bool IsPtyDevice(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  unsigned mj = major(st.st_rdev);
  return (mj >= 136 && mj <= 143) || (mj == 5 && minor(st.st_rdev) == 2);
}

std::string SystemText(int error) {
  errno = error;
  return LastErrorText();
}

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// "name (pid N)" of a running process; empty when it is gone.
std::string ProcessText(const std::string& procDir, const std::string& pid) {
  const std::string name = ReadSmallFile(procDir + "/" + pid + "/comm");
  return name.empty() ? std::string() : name + " (pid " + pid + ")";
}

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

std::string SerialPortHolder(const std::string& path, const std::string& procDir,
                             const std::vector<std::string>& lockDirs) {
  namespace fs = std::filesystem;
  struct stat device {};
  if (::stat(path.c_str(), &device) != 0) return {};
  // The lock first: of the programs that have the port open, the one holding its lock is the one in the way.
  std::ifstream locks(procDir + "/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    fields >> number >> kind >> mode >> access >> pid >> file;
    unsigned mj = 0, mn = 0;
    unsigned long long inode = 0;
    if (kind != "FLOCK" || std::sscanf(file.c_str(), "%x:%x:%llu", &mj, &mn, &inode) != 3) continue;
    if (mj == major(device.st_dev) && mn == minor(device.st_dev) && inode == device.st_ino && AllDigits(pid)) {
      const std::string holder = ProcessText(procDir, pid);
      if (!holder.empty()) return holder;
    }
  }
  std::error_code ec;
  for (fs::directory_iterator p(procDir, ec), end; !ec && p != end; p.increment(ec)) {
    const std::string pid = p->path().filename().string();
    if (!AllDigits(pid)) continue;
    std::error_code denied;  // the files of other users' processes, unless we are root
    for (fs::directory_iterator f(p->path() / "fd", denied); !denied && f != end; f.increment(denied)) {
      struct stat held {};
      if (::stat(f->path().c_str(), &held) != 0) continue;
      const bool same = S_ISCHR(device.st_mode) ? S_ISCHR(held.st_mode) && held.st_rdev == device.st_rdev
                                                : held.st_dev == device.st_dev && held.st_ino == device.st_ino;
      if (same) {
        const std::string holder = ProcessText(procDir, pid);
        if (!holder.empty()) return holder;
      }
    }
  }
  // Programs that lock the UUCP way write their process number into LCK..<name>.
  const std::string base = fs::path(path).filename().string();
  for (const std::string& dir : lockDirs) {
    std::string pid = ReadSmallFile(dir + "/LCK.." + base);
    pid.erase(0, pid.find_first_not_of(' '));
    if (!AllDigits(pid)) continue;
    const std::string holder = ProcessText(procDir, pid);
    if (!holder.empty()) return holder;
  }
  return {};
}

TSerialOpenFailure DescribeSerialOpenFailure(const std::string& path, int error) {
  TSerialOpenFailure f;
  f.Error = error;
  f.Path = path;
  if (error == EACCES || error == EPERM) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      // The group that may use the port: dialout on Debian, uucp elsewhere; a number when it has no name.
      const group* g = ::getgrgid(st.st_gid);
      f.Group = g ? g->gr_name : std::to_string(st.st_gid);
    }
  } else if (error == EBUSY) {
    f.Holder = SerialPortHolder(path);
  }
  return f;
}

std::string SerialOpenFailureText(const TSerialOpenFailure& f) {
  const std::string system = SystemText(f.Error);
  switch (f.Error) {
    case EACCES:
    case EPERM:
      if (f.Group.empty()) return system + ": the user needs read and write access to " + f.Path;
      return system + ": " + f.Path + " belongs to the group \"" + f.Group +
             "\"; the user must be a member of it (sudo usermod -a -G " + f.Group + " $USER, then log in again)";
    case EBUSY:
      return system + ": another program holds " + f.Path + (f.Holder.empty() ? "" : " (" + f.Holder + ")") +
             "; close it and try again";
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return system + ": there is no port " + f.Path +
             "; check that the adapter is plugged in, then refresh the list of ports";
    default: return system;
  }
}

bool TSerialPort::Fail(bool readingSettings, std::string* error) {
  SettingsReadFailed = readingSettings;
  if (error) *error = LastErrorText();
  return false;
}

bool TSerialPort::Open(const std::string& portName, int baudRate, int parity, std::string* error) {
  Close();
  LastOpenFailure = {};
  SettingsReadFailed = false;
  const std::string path = SerialDevicePath(portName);
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  int openError = fd < 0 ? errno : 0;
  // Exclusive use: the lock keeps out programs that respect it, TIOCEXCL the others (except root).
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    openError = EBUSY;
    ::close(fd);  // before looking for the holder, so that it is not this program
  }
  if (openError != 0) {
    LastOpenFailure = DescribeSerialOpenFailure(path, openError);
    if (error) *error = SerialOpenFailureText(LastOpenFailure);
    return false;
  }
  ioctl(fd, TIOCEXCL);
  Fd = fd;
  Pty = IsPtyDevice(fd);
  if (!Apply(baudRate, parity, error)) {
    Close();
    return false;
  }
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIC, &lines);  // a pty has no modem lines; nothing to do then
  return true;
}

bool TSerialPort::Apply(int baudRate, int parity, std::string* error) {
  termios current{};
  if (tcgetattr(Fd, &current) != 0) return Fail(true, error);
  if (BaudConstant(baudRate) == 0) {
    errno = EINVAL;
    return Fail(false, error);
  }
  termios wanted = MakeLineSettings(current, baudRate, parity);
  // A pty may refuse with EINVAL when part of the request cannot change; the read-back decides.
  if (tcsetattr(Fd, TCSANOW, &wanted) != 0 && !(Pty && errno == EINVAL)) return Fail(false, error);
  termios got{};
  if (tcgetattr(Fd, &got) != 0) return Fail(true, error);
  bool rateOk = cfgetospeed(&got) == BaudConstant(baudRate) && (got.c_cflag & CSIZE) == CS8;
  bool parityOk = (got.c_cflag & (PARENB | PARODD)) == (wanted.c_cflag & (PARENB | PARODD));
  ParityNotSet = !parityOk;
  BaudRate = baudRate;
  if (!rateOk || (!parityOk && !Pty)) {
    errno = EINVAL;
    return Fail(false, error);
  }
  SettingsReadFailed = false;
  return true;
}

bool TSerialPort::SetBaudRate(int baudRate, std::string* error) {
  termios current{};
  if (tcgetattr(Fd, &current) != 0) return Fail(true, error);
  int parity = (current.c_cflag & PARENB) ? ((current.c_cflag & PARODD) ? 1 : 2) : 0;
  return Apply(baudRate, parity, error);
}

void TSerialPort::Close() {
  if (Fd < 0) return;
  // The flag stays on the terminal after the close (a pty lives on with its master): without this, nobody but
  // root could open the line again.
  ioctl(Fd, TIOCNXCL);
  ::close(Fd);  // also releases the lock
  Fd = -1;
}

void TSerialPort::Purge() {
  if (Fd >= 0) tcflush(Fd, TCIOFLUSH);
}

bool TSerialPort::Write(const uint8_t* data, size_t length, int timeoutMs) {
  if (Fd < 0) return false;
  auto deadline = Clock->Now() + std::chrono::milliseconds(SerialWriteBoundMs(length, BaudRate, timeoutMs));
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::write(Fd, data + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{Fd, POLLOUT, 0};
    if (::poll(&p, 1, MillisecondsLeft(*Clock, deadline)) <= 0) return false;
  }
  // Answer windows start when the frame has left: wait for the output queue to empty, within the bound.
  for (;;) {
    int pending = 0;
    if (ioctl(Fd, TIOCOUTQ, &pending) != 0) return true;  // no queue to watch
    if (pending <= 0) break;
    if (Clock->Now() >= deadline) return false;
    Clock->SleepFor(std::chrono::microseconds(200));
  }
  // The queue is empty, so tcdrain waits only for the last characters in the transmitter, which the drivers
  // bound themselves.
  return tcdrain(Fd) == 0 || errno == EINTR;
}

size_t TSerialPort::Read(uint8_t* data, size_t want, int timeoutMs) {
  if (Fd < 0) return 0;
  // Held up this far past the window, the reader did not watch the line as it ended.
  constexpr auto kHeldUp = std::chrono::milliseconds(20);
  const auto window = std::chrono::milliseconds(timeoutMs);
  auto deadline = Clock->Now() + window;
  bool renewed = false;
  size_t got = 0;
  while (got < want) {
    // The time left is taken before the read: a thread that loses the processor after finding the line empty and
    // gets it back after the window must still take the answer that arrived meanwhile.
    const int left = MillisecondsLeft(*Clock, deadline);
    ssize_t n = ::read(Fd, data + got, want - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    if (left <= 0) {
      // When the whole machine stood still (a suspended laptop, a stalled virtual machine), the answer may still be
      // on its way: a USB adapter delivers it with its next transfer, a peer on this machine stood still as well.
      // One more window, once, so that a stall is not taken for a silent line.
      const auto now = Clock->Now();
      if (renewed || now - deadline < kHeldUp) break;
      renewed = true;
      deadline = now + window;
      continue;
    }
    pollfd p{Fd, POLLIN, 0};
    int rc = ::poll(&p, 1, left);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) break;
    if (rc == 0) continue;  // the deadline is the clock's: a clock that stood still meanwhile gives more time
    if (!(p.revents & POLLIN)) {
      // Hang-up or error without data (the other end of a pty is gone): wait out the time as a quiet line would.
      Clock->SleepFor(std::chrono::milliseconds(std::min(left, 1)));
    }
  }
  return got;
}

bool RequestRs485(int fd, std::string* error, TIoctlCall ioctlCall) {
  if (!ioctlCall)
    ioctlCall = [](int f, unsigned long request, void* argument) { return ::ioctl(f, request, argument); };
  serial_rs485 settings{};
  settings.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;  // RTS high while sending, low after
  if (ioctlCall(fd, TIOCSRS485, &settings) == 0) return true;
  if (error) *error = LastErrorText();
  return false;
}
