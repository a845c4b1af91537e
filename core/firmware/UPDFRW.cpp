#include "core/firmware/UPDFRW.h"

#include <thread>

class TFirmwareJob {
public:
  virtual ~TFirmwareJob() = default;
};

struct TUPDFRW::TWorker {
  std::thread Thread;
};

TUPDFRW::TUPDFRW() : StopFlag(std::make_shared<std::atomic<bool>>(false)), Worker(std::make_unique<TWorker>()) {}

TUPDFRW::~TUPDFRW() { CleanUp(); }

enInit TUPDFRW::Init() {
  Initialized = true;
  return inReady;
}

enRunActionResult TUPDFRW::RunActionWithBooloaderVersion(int32_t, const std::string&, const std::string&,
                                                         const std::string&, int32_t, int32_t, int32_t) {
  return raUnknownError;
}

enRunActionResult TUPDFRW::RunActionOldDeviceOru(int32_t, const std::string&, int32_t, int32_t, bool) {
  return raUnknownError;
}

enRunActionResult TUPDFRW::Start(std::unique_ptr<TFirmwareJob>) { return raUnknownError; }

void TUPDFRW::StopUpgrade() { StopFlag->store(true); }

void TUPDFRW::Join() {
  if (Worker && Worker->Thread.joinable()) Worker->Thread.join();
}

void TUPDFRW::CleanUp() {
  StopUpgrade();
  Join();
  Initialized = false;
}
