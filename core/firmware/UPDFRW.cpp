// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/firmware/UPDFRW.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>

#include "core/base/DeviceConstants.h"
#include "core/comm/BusResult.h"
#include "core/comm/LineKinds.h"
#include "core/comm/ModbusClient.h"
#include "core/comm/ModbusMBusClient.h"
#include "core/firmware/DeviceDescription.h"
#include "core/firmware/FirmwareImage.h"

namespace {

// Attempts per boot-loader request before the transfer counts as broken.
constexpr int kAttempts = 3;
// A legacy device needs a moment to restart into its boot loader; it is asked this often, this far apart.
constexpr int kBootWaitAttempts = 10;
constexpr auto kBootWaitPause = std::chrono::milliseconds(200);

// Indexes the rows of kTexts, and txCount sizes the table, so a new text needs an enumerator
// before txCount and a row at the same position.
enum TTextId {
  txChecking, txEntering, txErasing, txTransferring, txVerifying, txStarting, txDone, txRefused, txWrongImage,
  txNoAnswer, txBootTooOld, txBlockFailed, txVerifyFailed, txStopped, txStartFailed, txCount
};

// Step and end texts in the engine's two languages.
const char* const kTexts[txCount][2] = {
    {"Checking firmware file...", "Verifica del file firmware..."},
    {"Entering boot loader...", "Avvio del boot loader..."},
    {"Erasing device memory...", "Cancellazione della memoria del dispositivo..."},
    {"Transferring firmware...", "Trasferimento del firmware..."},
    {"Verifying firmware...", "Verifica del firmware..."},
    {"Starting new firmware...", "Avvio del nuovo firmware..."},
    {"Firmware upgrade completed", "Aggiornamento del firmware completato"},
    {"Firmware file refused: %s", "File firmware rifiutato: %s"},
    {"The firmware file is for object code %04X, image %02X; the device is %04X, image %02X",
     "Il file firmware è per il codice oggetto %04X, immagine %02X; il dispositivo è %04X, immagine %02X"},
    {"The device does not answer the boot loader request (%s)",
     "Il dispositivo non risponde alla richiesta del boot loader (%s)"},
    {"Boot loader version %s is too old (%s required)", "La versione %s del boot loader è troppo vecchia (richiesta %s)"},
    {"Block %u of %u not accepted (%s)", "Blocco %u di %u non accettato (%s)"},
    {"Firmware verification failed: the device holds another image", "Verifica del firmware fallita: il dispositivo contiene un'altra immagine"},
    {"Firmware upgrade stopped by the user", "Aggiornamento del firmware interrotto dall'utente"},
    {"The new firmware could not be started (%s)", "Impossibile avviare il nuovo firmware (%s)"},
};

// An empty path is refused before stat, and a path that stat cannot read counts as no folder.
bool IsFolder(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Unpacks the major << 16 | minor << 8 | patch layout: 0x010203 gives "1.2.3". Bits above 24 are
// dropped, and "255.255.255" fits the 16 bytes.
std::string VersionText(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u", (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  return text;
}

// Appends the most significant byte first: 0x12345678 pushes 12 34 56 78, the order Get32 reads
// back.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int shift = 24; shift >= 0; shift -= 8) v.push_back(static_cast<uint8_t>(x >> shift));
}

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

// One firmware going into one device; runs on the worker thread and owns the bus client meanwhile.
class TFirmwareJob {
public:
  // Set by RunAction.
  bool Legacy = false;
  uint8_t Id = 0;
  uint16_t ObjectCode = 0;
  uint8_t Address = 0;
  bool ForceNoChangeBaud = false;
  TFirmwareDescription Description;
  std::string Path;
  TModbusClientParams Channel;
  // Owned by the job while it runs; ReopenAt replaces it with a client at other line settings.
  std::unique_ptr<TModbusClient> Client;
  bool Italian = false;
  std::string LogPath;
  // Clock and Stop must be set before Run, because both are dereferenced without a check.
  TClock* Clock = nullptr;
  const std::atomic<bool>* Stop = nullptr;
  std::function<void(int32_t, int32_t)> Progress;
  std::function<void(const std::string&, int32_t)> Trace;

  // Ends with the type of TraceActivity's end.
  int32_t Run(std::string& endText);
  // Opens the log for appending on every call, so no file stays open between entries; with an
  // empty LogPath nothing is written.
  void Log(const std::string& text) const;
  // printf-style: the arguments must match the conversions of the chosen row, and Italian picks
  // its column.
  std::string Text(TTextId id, ...) const;

private:
  // One boot-loader request with its retries; the answer PDU (of a fixed length) in answer. 0 or the last bus
  // result.
  int32_t Request(uint8_t unit, const std::vector<uint8_t>& pdu, std::vector<uint8_t>& answer, size_t answerLength);
  bool Stopped() const { return Stop->load(); }
  void Step(TTextId id) {
    const std::string text = Text(id);
    Log(text);
    if (Trace) Trace(text, ttStep);
  }
  // Gives the end type of a failure after a successful enter request, trying to send the device
  // back to its image unless erased.
  int32_t Fail(uint8_t unit, bool erased, std::string& endText, const std::string& text);
  bool ReopenAt(int baud, int parity);
};

std::string TFirmwareJob::Text(TTextId id, ...) const {
  char text[512];
  va_list args;
  va_start(args, id);
  std::vsnprintf(text, sizeof text, kTexts[id][Italian ? 1 : 0], args);
  va_end(args);
  return text;
}

void TFirmwareJob::Log(const std::string& text) const {
  if (LogPath.empty()) return;
  std::ofstream out(LogPath, std::ios::app);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  out << stamp << " " << text << "\n";
}

// The answer must be exactly answerLength bytes and must echo the request's first two bytes
// (function and sub-function). answer is written only on success.
int32_t TFirmwareJob::Request(uint8_t unit, const std::vector<uint8_t>& pdu, std::vector<uint8_t>& answer,
                              size_t answerLength) {
  int32_t rc = mrNoAnswer;
  uint8_t buffer[kMaxPduSize];
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Reset on each attempt, because Transact overwrites length with what it received.
    size_t length = answerLength;  // known: the transport need not wait for the end of the answer
    rc = Client->Transact(unit, pdu.data(), pdu.size(), buffer, sizeof buffer, length);
    // A wrong length or echo counts as mrReplyContent and is retried like a missing answer.
    if (rc == mrOk && (length != answerLength || buffer[0] != pdu[0] || buffer[1] != pdu[1]))
      rc = mrReplyContent;
    if (rc == mrOk) {
      answer.assign(buffer, buffer + length);
      return rc;
    }
    // A transport failure ends the retries at once and is returned as it is.
    if (IsTransportFailure(rc)) break;
  }
  return rc;
}

bool TFirmwareJob::ReopenAt(int baud, int parity) {
  // The client keeps its line settings for its life: a new one at the boot loader's settings.
  Client->Close();
  TModbusClientParams p = Channel;
  p.BaudRate = baud;
  p.Parity = parity;
  Client = CreateClient(p);
  // Run treats false as a port that could not be opened and ends with ttFailInBoot.
  if (!Client) return false;
  Client->SetClock(*Clock);
  return Client->Open();
}

int32_t TFirmwareJob::Fail(uint8_t unit, bool erased, std::string& endText, const std::string& text) {
  endText = text;
  if (erased) return ttFailInBoot;  // a legacy device without its image stays in its boot loader
  // Back to the image that was running; a legacy device that refuses stays in its boot loader.
  std::vector<uint8_t> answer;
  const int32_t rc = Request(unit, {kBootFunction, kBootLeave}, answer, 2);
  // A modern device that ignores the leave request still ends as ttFailRunning; a legacy one ends
  // as ttFailInBoot unless it answers.
  return rc == mrOk || !Legacy ? ttFailRunning : ttFailInBoot;
}

// Steps run in a fixed order: check the file, enter the boot loader, start (erase), send the
// blocks, verify, run. Each failure after a successful enter goes through Fail.
int32_t TFirmwareJob::Run(std::string& endText) {
  Step(txChecking);
  TFirmwareImage image;
  std::string error;
  // Everything before the enter request only reads the file, so these failures end as
  // ttFailRunning without touching the device.
  if (!LoadImageFile(Path, Description.Format, Description.Limits, image, &error)) {
    endText = Text(txRefused, error.c_str());
    return ttFailRunning;
  }
  TImageHeader header;
  if (!ParseImageHeader(image, header)) {
    endText = Text(txRefused, Italian ? "intestazione dell'immagine mancante" : "the image header is missing");
    return ttFailRunning;
  }
  // Both header fields must match the requested object code and image id, or the device gets
  // nothing.
  if (header.ObjectCode != ObjectCode || header.ImageId != Id) {
    endText = Text(txWrongImage, header.ObjectCode, header.ImageId, ObjectCode, Id);
    return ttFailRunning;
  }
  const uint32_t size = static_cast<uint32_t>(image.Data.size());
  // Ceiling division: 1000 bytes in 256-byte blocks gives 4 blocks, the last of 232 bytes.
  const uint32_t blocks = (size + Description.BlockSize - 1) / Description.BlockSize;
  if (blocks > 0x10000) {  // the block's sequence number has 16 bits
    endText = Text(txRefused, Italian ? "troppi blocchi per il protocollo" : "too many blocks for the protocol");
    return ttFailRunning;
  }
  // The whole image's CRC goes into the start request and is compared again at verification.
  const uint32_t crc = ImageCrc32(image.Data.data(), image.Data.size());
  Log("Image " + Path + ": " + std::to_string(size) + " bytes, version " + VersionText(header.Version));
  if (Stopped()) {
    endText = Text(txStopped);
    return ttFailRunning;
  }

  // Into the boot loader. A legacy device restarts into it at its own address, 9600 baud, no parity.
  Step(txEntering);
  std::vector<uint8_t> answer;
  // The key and the object code go most significant byte first. The 5-byte answer echoes the first
  // two bytes and carries the boot-loader version in the other three.
  const std::vector<uint8_t> enter = {kBootFunction, kBootEnter, static_cast<uint8_t>(kBootEnterKey >> 8),
                                      static_cast<uint8_t>(kBootEnterKey & 0xFF), Id,
                                      static_cast<uint8_t>(ObjectCode >> 8), static_cast<uint8_t>(ObjectCode)};
  int32_t rc = Request(Address, enter, answer, 5);
  if (rc != mrOk) {
    endText = Text(txNoAnswer, BusResultText(rc).c_str());
    return ttFailRunning;
  }
  uint8_t unit = Address;
  // A legacy device already at kLegacyBootAddress waits in its boot loader and has answered there.
  // Any other legacy device restarts and must be found again at the boot address.
  if (Legacy && Address != kLegacyBootAddress) {
    unit = kLegacyBootAddress;
    const bool serial = Channel.Kind != ckModbusTcp;
    // The port is reopened only when its rate or parity differs from the boot loader's and
    // ForceNoChangeBaud is not set; a TCP gateway is never reopened.
    if (serial && !ForceNoChangeBaud && (Channel.BaudRate != kLegacyBootBaud || Channel.Parity != 0)) {
      if (!ReopenAt(kLegacyBootBaud, 0)) {
        endText = Text(txNoAnswer, BusResultText(mrPortOpenFailed).c_str());
        return ttFailInBoot;
      }
    }
    // Even when asked to stop: only the boot loader itself can send the device back to its image.
    rc = mrNoAnswer;
    // Up to 10 enter requests, each with its own retries, with a 200 ms pause before every one,
    // the first included: 2 s of pauses in all when the device never answers.
    for (int i = 0; i < kBootWaitAttempts && rc != mrOk; ++i) {
      Clock->SleepFor(kBootWaitPause);
      rc = Request(unit, enter, answer, 5);
    }
    // The device has already left its image, so this failure ends as ttFailInBoot without a leave
    // request.
    if (rc != mrOk) {
      endText = Text(txNoAnswer, BusResultText(rc).c_str());
      return ttFailInBoot;
    }
  }
  // Taken from the last answered enter request: bytes 01 02 03 give 0x010203, version 1.2.3.
  const uint32_t bootVersion = static_cast<uint32_t>(answer[2]) << 16 | static_cast<uint32_t>(answer[3]) << 8 | answer[4];
  if (bootVersion < Description.MinBootVersion)
    return Fail(unit, false, endText,
                Text(txBootTooOld, VersionText(bootVersion).c_str(), VersionText(Description.MinBootVersion).c_str()));
  if (Stopped()) return Fail(unit, false, endText, Text(txStopped));

  Step(txErasing);
  // 14 bytes: function and sub-function, then base, size and CRC, four bytes each, most
  // significant first.
  std::vector<uint8_t> start = {kBootFunction, kBootStart};
  Put32(start, image.Base);
  Put32(start, size);
  Put32(start, crc);
  rc = Request(unit, start, answer, 2);
  // From here on a legacy device has lost its old image, whatever the answer said.
  const bool erased = Legacy;
  // For a modern device erased stays false, so a failure from here on still sends the leave
  // request and ends as ttFailRunning.
  if (rc != mrOk) return Fail(unit, erased, endText, Text(txNoAnswer, BusResultText(rc).c_str()));

  Step(txTransferring);
  for (uint32_t block = 0; block < blocks; ++block) {
    if (Stopped()) return Fail(unit, erased, endText, Text(txStopped));
    const uint32_t offset = block * Description.BlockSize;
    // Only the last block may be shorter: at offset 768 of 1000 bytes, n is 232.
    const uint32_t n = std::min(Description.BlockSize, size - offset);
    // Layout: function, sub-function, the 16-bit block number most significant first, byte count,
    // n data bytes, then the block's 4-byte CRC appended by Put32.
    std::vector<uint8_t> pdu(5 + n);
    pdu[0] = kBootFunction;
    pdu[1] = kBootBlock;
    pdu[2] = static_cast<uint8_t>(block >> 8);
    pdu[3] = static_cast<uint8_t>(block);
    pdu[4] = static_cast<uint8_t>(n);
    std::copy_n(image.Data.begin() + offset, n, pdu.begin() + 5);
    Put32(pdu, ImageCrc32(&image.Data[offset], n));
    rc = Request(unit, pdu, answer, 4);
    // The 4-byte answer must also echo the block number. A mismatch fails the transfer without a
    // further retry, since Request has already accepted the answer.
    if (rc == mrOk && (answer[2] != pdu[2] || answer[3] != pdu[3])) rc = mrReplyContent;
    if (rc != mrOk)
      return Fail(unit, erased, endText, Text(txBlockFailed, block + 1, blocks, BusResultText(rc).c_str()));
    // One-based: after block 0 the event gets (1, blocks), after the last (blocks, blocks).
    if (Progress) Progress(static_cast<int32_t>(block + 1), static_cast<int32_t>(blocks));
  }

  // The device checks the whole image against the CRC it was given before it may start it.
  Step(txVerifying);
  rc = Request(unit, {kBootFunction, kBootVerify}, answer, 7);
  if (rc != mrOk) return Fail(unit, erased, endText, Text(txNoAnswer, BusResultText(rc).c_str()));
  // The 7-byte answer holds the device's CRC in bytes 2 to 5 and a status in byte 6 that must be
  // 1.
  if (Get32(&answer[2]) != crc || answer[6] != 1) {
    Log("Verification: device CRC " + std::to_string(Get32(&answer[2])) + ", image CRC " + std::to_string(crc));
    return Fail(unit, erased, endText, Text(txVerifyFailed));
  }
  if (Stopped()) return Fail(unit, erased, endText, Text(txStopped));

  Step(txStarting);
  rc = Request(unit, {kBootFunction, kBootRun}, answer, 2);
  // An unanswered run request still goes through Fail, so a modern device is asked to leave the
  // boot loader.
  if (rc != mrOk) return Fail(unit, erased, endText, Text(txStartFailed, BusResultText(rc).c_str()));
  endText = Text(txDone);
  return ttSuccess;
}

// Holds the worker thread and the device description that Init loads and the RunAction methods
// search.
struct TUPDFRW::TWorker {
  std::thread Thread;
  TDeviceDescription Description;
};

TUPDFRW::TUPDFRW() : Worker(std::make_unique<TWorker>()) {}

TUPDFRW::~TUPDFRW() { CleanUp(); }

// Waits for any worker and clears Initialized first, so a failing Init leaves the engine refusing
// starts until a later Init succeeds. The first failing check decides the result.
enInit TUPDFRW::Init() {
  Join();
  Initialized = false;
  if (MediaType == mtSerial) {
    if (CommPort.empty()) return inInvalidComPort;
  } else if (MediaType == mtTcp) {
    // A host containing a space, tab or slash is refused, as is a port outside 1 to 65535.
    if (IPAddress.empty() || IPAddress.find_first_of(" \t/") != std::string::npos || IPPortModBus <= 0 ||
        IPPortModBus > 65535)
      return inInvalidIpAddress;
  } else {
    return inInvalidComPort;
  }
  if (Logging && !IsFolder(PathLogging)) return inLogDirNotExist;
  if (!IsFolder(PathCommonApplicationData)) return inWorkDirNotExist;
  if (!IsFile(FileXMLConf)) return inXmlNotExist;
  std::string error;
  if (!Worker->Description.Load(FileXMLConf, &error)) return inXmlReadError;
  Initialized = true;
  return inReady;
}

enRunActionResult TUPDFRW::RunActionWithBooloaderVersion(int32_t ID_FRW, const std::string& CurrentAppVersion,
                                                         const std::string& CurrentBootLoaderVersion,
                                                         const std::string& PathHEX, int32_t ObjectCode,
                                                         int32_t InterfaceAddress, int32_t DeviceAddress) {
  if (!Initialized) return raWrongParameter;
  // Running is cleared just before the end event, so a start after the end passes this check;
  // Start still joins the old thread.
  if (Running) return raWrongFirmwareCount;
  if (ID_FRW < 0 || ID_FRW > 255 || ObjectCode < 0 || ObjectCode > 0xFFFF) return raIdFrwNotFound;
  const TFirmwareDescription* d =
      Worker->Description.Find(static_cast<uint16_t>(ObjectCode), static_cast<uint8_t>(ID_FRW));
  if (!d) return raIdFrwNotFound;
  if (d->Format != TImageFormat::IntelHex) return raWrongIdFrw;
  uint32_t current = 0, boot = 0;
  if (!ParseVersionText(CurrentAppVersion, current) || !ParseVersionText(CurrentBootLoaderVersion, boot))
    return raMismatchedVersion;
  // 0.0.0: the boot loader's version was not read; the device tells it when it is entered.
  if (boot != 0 && boot < d->MinBootVersion) return raWrongBootVersion;
  // These checks come after the description and version checks, so a bad address with an unknown
  // ID_FRW gives raIdFrwNotFound.
  if (InterfaceAddress < 1 || InterfaceAddress > 253 || DeviceAddress != 0 || PathHEX.empty()) return raWrongParameter;
  if (!IsFile(PathHEX)) return raMotNotFound;
  auto job = std::make_unique<TFirmwareJob>();
  job->Legacy = false;
  job->Id = static_cast<uint8_t>(ID_FRW);
  job->ObjectCode = static_cast<uint16_t>(ObjectCode);
  job->Address = static_cast<uint8_t>(InterfaceAddress);
  job->Description = *d;
  job->Path = PathHEX;
  return Start(std::move(job));
}

enRunActionResult TUPDFRW::RunActionOldDeviceOru(int32_t ID_FRW, const std::string& PathMOT, int32_t ObjectCode,
                                                 int32_t DeviceAddress, bool ForceNoChangeBaud) {
  if (!Initialized) return raWrongParameter;
  if (Running) return raWrongFirmwareCount;
  if (ID_FRW < 0 || ID_FRW > 255 || ObjectCode < 0 || ObjectCode > 0xFFFF) return raIdFrwNotFound;
  const TFirmwareDescription* d =
      Worker->Description.Find(static_cast<uint16_t>(ObjectCode), static_cast<uint8_t>(ID_FRW));
  if (!d) return raIdFrwNotFound;
  // Only S-record descriptions suit this method; an Intel HEX one gives raWrongIdFrw.
  if (d->Format != TImageFormat::SRecord) return raWrongIdFrw;
  // 253: a device on an M-Bus line that was selected by its identification number and switched to Modbus
  // answers there, whatever its own address.
  if (DeviceAddress < 1 ||
      (DeviceAddress > kMaxUnitId && DeviceAddress != kLegacyBootAddress && DeviceAddress != kMBusSecondaryAddress) ||
      PathMOT.empty())
    return raWrongParameter;
  if (!IsFile(PathMOT)) return raMotNotFound;
  auto job = std::make_unique<TFirmwareJob>();
  job->Legacy = true;
  job->Id = static_cast<uint8_t>(ID_FRW);
  job->ObjectCode = static_cast<uint16_t>(ObjectCode);
  job->Address = static_cast<uint8_t>(DeviceAddress);
  job->ForceNoChangeBaud = ForceNoChangeBaud;
  job->Description = *d;
  job->Path = PathMOT;
  return Start(std::move(job));
}

enRunActionResult TUPDFRW::Start(std::unique_ptr<TFirmwareJob> job) {
  // Waits for the previous worker, which has cleared Running but may still be finishing; assigning
  // a new thread to a joinable std::thread would end the program.
  Join();
  TModbusClientParams& p = job->Channel;
  if (MediaType == mtTcp) {
    p.Kind = ckModbusTcp;
    p.Host = IPAddress;
    p.Port = IPPortModBus;
    p.ReadTimeout = Timeout;
  } else {
    p.Kind = ckModbusRtu;
    p.ComPort = CommPort;
    p.BaudRate = BaudRate;
    p.Parity = Parity;
    p.Timeout = Timeout;
  }
  // Culture strings starting with "it" pick Italian: "it-IT" does, "en-US" does not.
  job->Italian = UICulture.rfind("it", 0) == 0;
  job->LogPath = Logging && !PathLogging.empty() ? PathLogging + "/UPDFRW.log" : std::string();
  job->Clock = Clock;
  job->Client = CreateClient(p);
  // Failures to create or open the client return before Running is set, so no TraceActivity
  // follows them.
  if (!job->Client) return raComOpenError;
  job->Client->SetClock(*Clock);
  if (!job->Client->Open()) {
    job->Log("Cannot open " + DescribeChannel(p));
    return raComOpenError;
  }
  job->Log("Start on " + DescribeChannel(p) + ", object code " + std::to_string(job->ObjectCode) + ", address " +
           std::to_string(job->Address) + ", file " + job->Path);
  // Reset for every job, so a stop asked for between jobs does not end the next one.
  StopFlag = false;
  job->Stop = &StopFlag;
  job->Progress = ProgressPackUpgrade;
  job->Trace = TraceActivity;
  Running = true;
  // The lambda owns the job and uses this, so the engine must outlive the thread; CleanUp and the
  // destructor join it.
  Worker->Thread = std::thread([this, job = std::move(job)]() mutable {
    std::string text;
    const int32_t type = job->Run(text);
    job->Client->Close();  // the caller's own line steps follow: the port must be free
    job->Log(text + " (" + std::to_string(type) + ")");
    // Cleared before the end is told, so that the receiver may start the next firmware at once.
    Running = false;
    if (job->Trace) job->Trace(text, type);
  });
  return raStarted;
}

void TUPDFRW::StopUpgrade() { StopFlag = true; }

void TUPDFRW::Join() {
  if (Worker && Worker->Thread.joinable()) Worker->Thread.join();
}

// The stop comes first, so a running transfer ends at its next check instead of running to
// completion before the join returns.
void TUPDFRW::CleanUp() {
  StopUpgrade();
  Join();
  Initialized = false;
}
