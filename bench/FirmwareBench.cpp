// SPDX-License-Identifier: GPL-3.0-or-later
// Time to upgrade one modern device against the line's limit: veksim with line timing (11 bits a character at
// the line's rate), our engine on its terminal, an image of the given size.
//   bench_firmware [KIB] [BAUD]        (defaults: 256 KiB at 19200 baud)
// "line limit" is the time the bytes moved (every request and answer frame, unit id and CRC included) take on
// the wire at that rate; the efficiency is that limit over the measured time. The payload figure puts the image
// bytes alone against the same rate.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/firmware/DeviceDescription.h"
#include "core/firmware/FirmwareImage.h"
#include "core/firmware/UPDFRW.h"
#include "tests/sim/SimTestUtil.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  const uint32_t kib = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 256;
  const int baud = argc > 2 ? std::atoi(argv[2]) : 19200;
  const std::string description = VEK_BIN_DIR "/Ravel/DeviceDescription.xml";
  TDeviceDescription d;
  std::string error;
  if (!d.Load(description, &error)) {
    std::fprintf(stderr, "%s: %s\n", description.c_str(), error.c_str());
    return 1;
  }
  const TFirmwareDescription* fw = d.Find(0x7000, 1);
  const uint32_t size = std::min(kib * 1024, fw->Limits.MaxSize);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vek-fwbench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "image.hex").string();
  std::ofstream(path) << WriteIntelHex(MakeImage(fw->Limits.Base, size, {0x7000, 1, 0x010300}));

  char scenario[256];
  std::snprintf(scenario, sizeof scenario,
                R"({"lines":[{"kind":"rtu","name":"bus","baud":%d,"timing":true,"devices":[
                  {"object_code":"0x7000","address":1,"firmware":"1.2.3"}]}]})",
                baud);
  simtest::TSimProcess sim(scenario);

  TUPDFRW engine;
  std::mutex lock;
  std::condition_variable ended;
  int32_t endType = 0;
  std::string endText;
  engine.TraceActivity = [&](const std::string& text, int32_t type) {
    if (type == ttStep) return;
    std::lock_guard<std::mutex> g(lock);
    endType = type;
    endText = text;
    ended.notify_all();
  };
  engine.MediaType = mtSerial;
  engine.CommPort = sim.Endpoint("bus");
  engine.BaudRate = static_cast<enBaudRate>(baud);
  engine.Parity = paNone;
  engine.FileXMLConf = description;
  engine.Logging = false;
  engine.PathCommonApplicationData = dir.string();
  if (engine.Init() != inReady) return 1;

  const auto start = Clock::now();
  if (engine.RunActionWithBooloaderVersion(1, "1.2.3", "1.0.0", path, 0x7000, 1, 0) != raStarted) return 1;
  {
    std::unique_lock<std::mutex> g(lock);
    ended.wait(g, [&] { return endType != 0; });
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::filesystem::remove_all(dir);
  if (endType != ttSuccess) {
    std::fprintf(stderr, "upgrade failed: %s\n", endText.c_str());
    return 1;
  }

  // Frames on the wire: unit + PDU + CRC. Enter, start, the blocks, verify, run.
  const uint32_t blocks = (size + fw->BlockSize - 1) / fw->BlockSize;
  double bytes = (1 + 7 + 2) + (1 + 5 + 2) + (1 + 14 + 2) + (1 + 2 + 2) + 2 * (1 + 2 + 2) + (1 + 7 + 2);
  bytes += static_cast<double>(size) + blocks * ((1 + 5 + 4 + 2) + (1 + 4 + 2));
  const double limit = bytes * 11 / baud;
  const double payload = static_cast<double>(size) * 11 / baud;
  std::printf("upgrade of one modern device, %u KiB image (%u blocks of %u) at %d baud, line timing on:\n", size / 1024,
              blocks, fw->BlockSize, baud);
  std::printf("  measured %.1f s; line limit for the %.0f bytes moved %.1f s: %.1f %% of the line's throughput\n",
              seconds, bytes, limit, 100 * limit / seconds);
  std::printf("  image bytes alone %.1f s at the line's rate: %.1f %% payload efficiency\n", payload,
              100 * payload / seconds);
  return 0;
}
