// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A serial line over termios: raw, 8 data bits, 1 stop bit, parity none/odd/even, no flow control, DTR and
// RTS held inactive, used by one program at a time. Every wait is a poll() bounded by the client's clock.
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/platform/ByteStream.h"
#include "core/platform/Clock.h"

// "ttyUSB0" means "/dev/ttyUSB0"; a name with a '/' is a path already.
std::string SerialDevicePath(const std::string& portName);
// The termios speed constant of a rate; 0 when the platform has none.
speed_t BaudConstant(int baudRate);
// The settings asked of the line: 'current' turned raw, with the rate and parity (0 none, 1 odd, 2 even).
termios MakeLineSettings(const termios& current, int baudRate, int parity);

// How long writing 'bytes' at the baud rate may take before it counts as failed, given the write time-out.
int SerialWriteBoundMs(size_t bytes, int baudRate, int timeoutMs);

// RS-485 direction control by the driver: RTS raised while sending (TIOCSRS485). 'ioctlCall' is the system's ioctl
// (tests give a fake one). False with the driver's reason when it refuses: USB adapters switch by themselves.
using TIoctlCall = int (*)(int fd, unsigned long request, void* argument);
bool RequestRs485(int fd, std::string* error = nullptr, TIoctlCall ioctlCall = nullptr);

// Why a serial port could not be opened: the system's error and what it tells of the device, so that the user
// learns what to do (join the group that owns the port, close the program that holds it, plug the adapter in).
struct TSerialOpenFailure {
  int Error = 0;       // errno of the open or of the lock; 0 when the port opened
  std::string Path;    // the device tried
  std::string Group;   // access refused: the group that owns the device, when known
  std::string Holder;  // in use: the program that holds it, "name (pid N)", when it can be found
};
// Fills Group or Holder as the error asks.
TSerialOpenFailure DescribeSerialOpenFailure(const std::string& path, int error);
// The failure for a user: the system's message, why, and what to do.
std::string SerialOpenFailureText(const TSerialOpenFailure& failure);
// The program that has the device open, "name (pid N)", from the open files in /proc or a UUCP lock file in
// lockDirs; empty when none can be seen (another user's processes are hidden from a normal user).
std::string SerialPortHolder(const std::string& path, const std::string& procDir = "/proc",
                             const std::vector<std::string>& lockDirs = {"/run/lock", "/var/lock"});

class TSerialPort : public TByteStream {
public:
  TSerialPort() = default;
  TSerialPort(const TSerialPort&) = delete;
  TSerialPort& operator=(const TSerialPort&) = delete;
  ~TSerialPort() override { Close(); }

  // False when the device cannot be opened (OpenFailure tells why; error has the message with what to do) or does
  // not take the settings (SettingsUnreadable tells which step; error has the system's message).
  bool Open(const std::string& portName, int baudRate, int parity, std::string* error = nullptr);
  void Close() override;
  bool IsOpen() const override { return Fd >= 0; }
  // Changes only the rate; fails as Open does on the settings.
  bool SetBaudRate(int baudRate, std::string* error) override;

  // A pseudo-terminal keeps its rate but drops parity; true when the parity asked for did not stick.
  bool ParityIgnored() const { return ParityNotSet; }
  bool IsPseudoTerminal() const { return Pty; }
  // Why the last Open could not open the device (Error 0 when it could).
  const TSerialOpenFailure& OpenFailure() const { return LastOpenFailure; }
  // The last Open or SetBaudRate failed because the line's settings could not be read (rather than not applied).
  bool SettingsUnreadable() const { return SettingsReadFailed; }

  // Discards what was received and not yet sent.
  void Purge() override;
  // Writes the frame and returns once it has been transmitted, or false when that takes longer than
  // timeoutMs or fails.
  bool Write(const uint8_t* data, size_t length, int timeoutMs) override;
  // Reads until 'want' bytes have arrived or timeoutMs has passed (0: only what is there); returns the count. A
  // reader held up past its window by the machine gets one more.
  size_t Read(uint8_t* data, size_t want, int timeoutMs) override;

  void SetClock(TClock& clock) override { Clock = &clock; }
  int Handle() const { return Fd; }

private:
  bool Apply(int baudRate, int parity, std::string* error);
  bool Fail(bool readingSettings, std::string* error);

  int Fd = -1;
  TSerialOpenFailure LastOpenFailure;
  bool Pty = false;
  bool ParityNotSet = false;
  bool SettingsReadFailed = false;
  int BaudRate = 0;
  TClock* Clock = &SystemClock();
};
