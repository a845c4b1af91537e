// SPDX-License-Identifier: GPL-3.0-or-later
// The serial layer on pseudo-terminals: what reaches the line, exclusive use, rate changes.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>

#include "core/comm/CommLog.h"
#include "core/comm/ModbusRtuClient.h"
#include "core/platform/SerialPort.h"
#include "tests/Unprivileged.h"
#include "tests/core/comm/CommTestSupport.h"

namespace {

speed_t MasterSpeed(const TPty& pty) {
  termios t{};
  tcgetattr(pty.Master(), &t);
  return cfgetospeed(&t);
}

TModbusClientParams RtuChannel(const std::string& port, int baud, int parity = 0) {
  return SerialChannel(ckModbusRtu, port, baud, parity, 1000);
}

// Opens the pty's line on the clock and reads up to `want` bytes within 100 ms.
size_t ReadOnClock(TPty& pty, TClock& clock, uint8_t* got, size_t want) {
  TSerialPort port;
  port.SetClock(clock);
  std::string error;
  if (!port.Open(pty.SlavePath(), 19200, 0, &error)) {
    ADD_FAILURE() << error;
    return 0;
  }
  return port.Read(got, want, 100);
}

}  // namespace

TEST(SerialPort, RateReachesThePtyAndParityIsReportedAsNotSettable) {
  TPty pty;
  TLogCapture log;
  TModbusRtuClient client(RtuChannel(pty.SlavePath(), 19200, 2));
  ASSERT_TRUE(client.Open());
  EXPECT_EQ(MasterSpeed(pty), speed_t{B19200});
  client.Close();
  std::string port = pty.SlavePath();
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "- COM port " + port + " is a pseudo-terminal: parity e cannot be set, going on without it",
                             "- Open COM port " + port + ": OK", "- Close COM port " + port}));
}

TEST(SerialPort, WithoutParityThereIsNothingToReport) {
  TPty pty;
  TSerialPort port;
  std::string error;
  ASSERT_TRUE(port.Open(pty.SlavePath(), 9600, 0, &error)) << error;
  EXPECT_TRUE(port.IsPseudoTerminal());
  EXPECT_FALSE(port.ParityIgnored());
}

TEST(SerialPort, PortInUseIsRefusedWithTheSystemText) {
  TPty pty;
  TSerialPort holder;
  std::string error;
  ASSERT_TRUE(holder.Open(pty.SlavePath(), 9600, 0, &error));
  TLogCapture log;
  TModbusRtuClient client(RtuChannel(pty.SlavePath(), 9600));
  EXPECT_FALSE(client.Open());
  EXPECT_FALSE(client.IsOpen());
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].rfind("- Open COM port " + pty.SlavePath() + ": ERROR 0x0100: Device or resource busy: ", 0),
            0u)
      << log.Lines()[0];
  holder.Close();
  EXPECT_TRUE(client.Open()) << "free again once the holder is gone";
}

TEST(SerialPort, AUserWhoIsNotRootOpensTheSameLineAgainAfterClosingIt) {
  TPty pty;
  ASSERT_EQ(chmod(pty.SlavePath().c_str(), 0666), 0);
  // Root ignores the exclusive-use flag of a terminal, so the opens run as nobody.
  const int failedAt = RunUnprivileged([&] {
    for (int attempt = 1; attempt <= 3; ++attempt) {
      TModbusRtuClient client(RtuChannel(pty.SlavePath(), 9600));
      if (!client.Open()) return attempt;
      client.Close();
    }
    return 0;
  });
  EXPECT_EQ(failedAt, 0) << "the open that failed";
  // While it is open the line stays ours alone, for the unprivileged too.
  TSerialPort holder;
  std::string error;
  ASSERT_TRUE(holder.Open(pty.SlavePath(), 9600, 0, &error)) << error;
  EXPECT_EQ(RunUnprivileged([&] {
              TSerialPort second;
              std::string text;
              return SerialLineResult(second.Open(pty.SlavePath(), 9600, 0, &text), &second) == mrPortOpenFailed ? 0
                                                                                                                 : 1;
            }),
            0);
}

TEST(SerialPort, MissingPortAndUnsupportedRate) {
  std::string error;
  TSerialPort port;
  EXPECT_EQ(SerialLineResult(port.Open("/dev/vek-no-such-port", 9600, 0, &error), &port), mrPortOpenFailed);
  EXPECT_EQ(error,
            "No such file or directory: there is no port /dev/vek-no-such-port; check that the adapter is plugged in, "
            "then refresh the list of ports");
  EXPECT_EQ(port.OpenFailure().Error, ENOENT);
  TPty pty;
  EXPECT_EQ(SerialLineResult(port.Open(pty.SlavePath(), 76800, 0, &error), &port), mrSerialSettings);
  EXPECT_FALSE(port.IsOpen());
}

// The reader is held up for a second at its look at the clock number `at` (and at every later one with `again`),
// while `meanwhile` goes on: the reader's first look sets its window, the second comes before its first wait, the
// third after it.
class THeldUpReaderClock : public TClock {
public:
  THeldUpReaderClock(int at, bool again, std::function<void()> meanwhile)
      : At(at), Again(again), Meanwhile(std::move(meanwhile)) {}
  time_point Now() const override {
    if (++Calls == At || (Again && Calls > At)) {
      Meanwhile();
      Offset += std::chrono::seconds(1);
    }
    return std::chrono::steady_clock::now() + Offset;
  }
  void SleepUntil(time_point) override {}

private:
  int At;
  bool Again;
  std::function<void()> Meanwhile;
  mutable int Calls = 0;
  mutable duration Offset{};
};

// A reader that loses the processor for longer than its window, right after it started reading: the answer arrives
// meanwhile. What is waiting when it runs again is the answer, not a silent line.
TEST(SerialPort, AnAnswerThatArrivedWhileTheReaderWaitedForTheProcessorIsRead) {
  TPty pty;
  // Opened before the port takes the line for itself: it sees when the answer can be read.
  const int watcher = ::open(pty.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(watcher, 0);
  const uint8_t answer[] = {0x01, 0x03, 0x02, 0x12, 0x34, 0xB5, 0x33};
  THeldUpReaderClock clock(2, false, [&] {
    ASSERT_EQ(::write(pty.Master(), answer, sizeof answer), static_cast<ssize_t>(sizeof answer));
    pollfd p{watcher, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
  });
  uint8_t got[sizeof answer] = {};
  EXPECT_EQ(ReadOnClock(pty, clock, got, sizeof got), sizeof answer);
  EXPECT_TRUE(std::equal(std::begin(answer), std::end(answer), got));
  ::close(watcher);
}

// The whole machine stands still while the reader waits, past the end of its window (a suspended laptop, a stalled
// virtual machine): the stall shows at the reader's look after its first wait.
TEST(SerialPort, AStallOfTheMachineIsNotTakenForASilentLine) {
  const uint8_t answer[] = {0x01, 0x03, 0x02, 0x12, 0x34, 0xB5, 0x33};
  {
    // The peer stood still as well: its answer comes a moment after the machine runs again.
    TPty pty;
    std::thread peer;
    THeldUpReaderClock clock(3, false, [&] {
      peer = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(::write(pty.Master(), answer, sizeof answer), static_cast<ssize_t>(sizeof answer));
      });
    });
    uint8_t got[sizeof answer] = {};
    EXPECT_EQ(ReadOnClock(pty, clock, got, sizeof got), sizeof answer);
    EXPECT_TRUE(std::equal(std::begin(answer), std::end(answer), got));
    peer.join();
  }
  {
    // A silent line on a machine that stalls at every wait: one more window, not an endless read.
    TPty pty;
    THeldUpReaderClock clock(3, true, [] {});
    uint8_t got[4] = {};
    EXPECT_EQ(ReadOnClock(pty, clock, got, sizeof got), 0u);
  }
}

TEST(SerialPort, ChangeBaudRate) {
  TPty pty;
  TLogCapture log;
  TModbusRtuClient client(RtuChannel(pty.SlavePath(), 9600));
  EXPECT_FALSE(client.ChangeBaudRate(2400)) << "not open";
  ASSERT_TRUE(client.Open());
  EXPECT_EQ(client.Silence, 4);
  EXPECT_TRUE(client.ChangeBaudRate(2400));
  EXPECT_EQ(MasterSpeed(pty), speed_t{B2400});
  EXPECT_EQ(client.Silence, 16);
  EXPECT_EQ(client.BaudRate, 2400);
  EXPECT_EQ(client.Timeouts.ReadTotalMs, 0) << "M-Bus phase: reads return at once";
  EXPECT_EQ(client.Timeouts.WritePerByteMs, 13750 / 2400);
  client.Close();
  std::string port = pty.SlavePath();
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "- Change baud rate of COM port " + port + ": ERROR 0x0100: port not open",
                             "- Open COM port " + port + ": OK", "- Change baud rate of COM port " + port + ": OK",
                             "- Close COM port " + port}));
}

namespace {

struct TIoctlRecord {
  int Fd = -1;
  unsigned long Request = 0;
  serial_rs485 Settings{};
  int Errno = 0;  // what the fake driver answers (0: accepts)
};
TIoctlRecord FakeDriver;

int FakeIoctl(int fd, unsigned long request, void* argument) {
  FakeDriver.Fd = fd;
  FakeDriver.Request = request;
  FakeDriver.Settings = *static_cast<serial_rs485*>(argument);
  if (FakeDriver.Errno == 0) return 0;
  errno = FakeDriver.Errno;
  return -1;
}

}  // namespace

TEST(SerialPort, Rs485DirectionIsAskedOfTheDriverWithRtsOnSend) {
  for (int refusal : {0, ENOTTY}) {
    FakeDriver = {};
    FakeDriver.Errno = refusal;
    std::string error;
    EXPECT_EQ(RequestRs485(42, &error, FakeIoctl), refusal == 0);
    EXPECT_EQ(FakeDriver.Fd, 42);
    EXPECT_EQ(FakeDriver.Request, static_cast<unsigned long>(TIOCSRS485));
    EXPECT_TRUE(FakeDriver.Settings.flags & SER_RS485_ENABLED);
    EXPECT_TRUE(FakeDriver.Settings.flags & SER_RS485_RTS_ON_SEND);
    EXPECT_FALSE(FakeDriver.Settings.flags & SER_RS485_RTS_AFTER_SEND);
    EXPECT_EQ(error.empty(), refusal == 0) << error;
  }
}

TEST(SerialPort, Rs485RefusedByAPtyIsSaidAndTheLineWorksOn) {
  TLibmodbusRtuServer server(1);
  ClearCommNotes();
  TModbusClientParams p = RtuChannel(server.PortPath(), 19200);
  p.Rs485 = true;
  TModbusRtuClient client(p);
  ASSERT_TRUE(client.Open());
  const std::vector<std::string> notes = CommNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("refuses RS-485 direction control"), std::string::npos) << notes[0];
  uint16_t word = 0;
  EXPECT_EQ(client.ReadRegisters(1, 3, 0, 1, &word), mrOk);
}

// Refused access names the group that owns the port, which the user must join; root is never refused, so the
// open runs as nobody.
TEST(SerialPort, RefusedAccessNamesTheGroupOfThePort) {
  TPty pty;
  const group* dialout = getgrnam("dialout");
  ASSERT_NE(dialout, nullptr);
  ASSERT_EQ(chown(pty.SlavePath().c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(chmod(pty.SlavePath().c_str(), 0660), 0);
  const std::string expected = "Permission denied: " + pty.SlavePath() +
                               " belongs to the group \"dialout\"; the user must be a member of it (sudo usermod -a "
                               "-G dialout $USER, then log in again)";
  EXPECT_EQ(RunUnprivileged([&] {
              TSerialPort port;
              std::string text;
              if (SerialLineResult(port.Open(pty.SlavePath(), 9600, 0, &text), &port) != mrPortOpenFailed) return 1;
              if (port.OpenFailure().Error != EACCES || port.OpenFailure().Group != "dialout") return 2;
              return text == expected ? 0 : 3;
            }),
            0);
}

// A port in use names the program that holds it.
TEST(SerialPort, PortInUseNamesTheProgramThatHoldsIt) {
  TPty pty;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');
  TSerialPort port;
  std::string text;
  const int32_t result = SerialLineResult(port.Open(pty.SlavePath(), 9600, 0, &text), &port);
  std::string name;
  std::ifstream("/proc/" + std::to_string(holder) + "/comm") >> name;
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(result, mrPortOpenFailed);
  EXPECT_EQ(port.OpenFailure().Error, EBUSY);
  const std::string held = name + " (pid " + std::to_string(holder) + ")";
  EXPECT_EQ(port.OpenFailure().Holder, held);
  EXPECT_EQ(text, "Device or resource busy: another program holds " + pty.SlavePath() + " (" + held +
                      "); close it and try again");
}

// A program that keeps a UUCP lock file names itself there, also where its open files cannot be seen.
TEST(SerialPort, HolderFromALockFile) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("vek-holder-" + std::to_string(getpid()));
  fs::create_directories(dir / "proc" / "4242");
  fs::create_directories(dir / "lock");
  std::ofstream(dir / "ttyUSB7") << "";
  std::ofstream(dir / "proc" / "4242" / "comm") << "minicom\n";
  std::ofstream(dir / "lock" / "LCK..ttyUSB7") << "      4242\n";
  const std::string port = (dir / "ttyUSB7").string(), proc = (dir / "proc").string();
  EXPECT_EQ(SerialPortHolder(port, proc, {(dir / "none").string(), (dir / "lock").string()}), "minicom (pid 4242)");
  std::ofstream(dir / "lock" / "LCK..ttyUSB7") << "      4343\n";  // a stale lock: its process is gone
  EXPECT_EQ(SerialPortHolder(port, proc, {(dir / "lock").string()}), "");
  // The kernel's list of locks names the holder of the flock before anything else.
  struct stat st {};
  ASSERT_EQ(stat(port.c_str(), &st), 0);
  fs::create_directories(dir / "proc" / "5151");
  std::ofstream(dir / "proc" / "5151" / "comm") << "picocom\n";
  std::ofstream(dir / "proc" / "locks") << "1: POSIX  ADVISORY  WRITE 4242 00:00:1 0 EOF\n"
                                        << "2: FLOCK  ADVISORY  WRITE 5151 " << std::hex << major(st.st_dev) << ":"
                                        << minor(st.st_dev) << ":" << std::dec << st.st_ino << " 0 EOF\n";
  EXPECT_EQ(SerialPortHolder(port, proc, {(dir / "lock").string()}), "picocom (pid 5151)");
  fs::remove_all(dir);
}
