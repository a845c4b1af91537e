// The serial layer on pseudo-terminals: what reaches the line, exclusive use, rate changes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <linux/serial.h>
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
  ASSERT_EQ(port.Open(pty.SlavePath(), 9600, 0, error), 0) << error;
  EXPECT_TRUE(port.IsPseudoTerminal());
  EXPECT_FALSE(port.ParityIgnored());
}

TEST(SerialPort, PortInUseIsRefusedWithTheSystemText) {
  TPty pty;
  TSerialPort holder;
  std::string error;
  ASSERT_EQ(holder.Open(pty.SlavePath(), 9600, 0, error), 0);
  TLogCapture log;
  TModbusRtuClient client(RtuChannel(pty.SlavePath(), 9600));
  EXPECT_FALSE(client.Open());
  EXPECT_FALSE(client.IsOpen());
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"- Open COM port " + pty.SlavePath() +
                                                   ": ERROR 0x0100: Device or resource busy"}));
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
  ASSERT_EQ(holder.Open(pty.SlavePath(), 9600, 0, error), 0) << error;
  EXPECT_EQ(RunUnprivileged([&] {
              TSerialPort second;
              std::string text;
              return second.Open(pty.SlavePath(), 9600, 0, text) == mrPortOpenFailed ? 0 : 1;
            }),
            0);
}

TEST(SerialPort, MissingPortAndUnsupportedRate) {
  std::string error;
  TSerialPort port;
  EXPECT_EQ(port.Open("/dev/vek-no-such-port", 9600, 0, error), mrPortOpenFailed);
  EXPECT_EQ(error, "No such file or directory");
  TPty pty;
  EXPECT_EQ(port.Open(pty.SlavePath(), 76800, 0, error), mrSerialSettings);
  EXPECT_FALSE(port.IsOpen());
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
    EXPECT_EQ(RequestRs485(42, error, FakeIoctl), refusal == 0);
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
  p.rs485 = true;
  TModbusRtuClient client(p);
  ASSERT_TRUE(client.Open());
  const std::vector<std::string> notes = CommNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("refuses RS-485 direction control"), std::string::npos) << notes[0];
  uint16_t word = 0;
  EXPECT_EQ(client.ReadRegisters(1, 3, 0, 1, &word), mrOk);
}
