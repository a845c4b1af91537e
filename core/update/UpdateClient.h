// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The client side of the update service: check requests with their token, the attempt loop, and the
// download-and-verify step. One TUpdateHttpClient per exchange; every step writes its lines to the flow's log.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TClock;
class TLogFile;

// Limits on what the service may send.
inline constexpr size_t kMaxAnswerSize = 1024 * 1024;  // a JSON answer
inline constexpr int kMaxJsonDepth = 64;
inline constexpr int kMaxRedirects = 5;
inline constexpr long kConnectTimeoutMs = 7500;
inline constexpr long kReadTimeoutMs = 5000;       // no byte for this long ends a transfer (a stall)
inline constexpr long kOverallTimeoutMs = 300000;  // bounds a check request; downloads only by stalls and size
inline constexpr int kMaxAttempts = 3;

struct TUpdateClientSettings {
  std::string ServiceUrl;   // https, ending with "/"
  std::string CaFile;       // extra trusted CAs (private or test servers); empty: the system's only
  std::string UserAgent;    // product name + "/" + version
  TClock* Clock = nullptr;  // pauses between attempts; the system clock when null
  // A large installer on a slow link takes long but keeps receiving: downloads end on a stall, never on time.
  long ReadTimeoutMs = kReadTimeoutMs;
  long OverallTimeoutMs = kOverallTimeoutMs;  // check requests only
};

struct TPostResult {
  bool Ok = false;  // the last attempt got an answer with a non-error status
  long Status = 0;
  std::string Answer;
  std::string Token;  // the "token" header of the answer, copied into downloads
};

struct TDownloadResult {
  bool Transferred = false;  // the GET completed; otherwise Error says why
  std::string Error;
  int64_t Received = 0;  // size of the file as written
  bool SizeOk = false;
  bool HashOk = false;
  bool Ok() const { return Transferred && SizeOk && HashOk; }
};

// Called with bytes received so far and the announced total (0 when unknown or chunked); false cancels.
using TProgressCallback = std::function<bool(int64_t received, int64_t total)>;

// Token of a check request: MD5 of the UTC hour stamp "yyyy-mm-ddThh:00:00.000Z" followed by the body as sent.
std::string MakeRequestToken(std::string_view body, std::time_t now);
std::string MakeRequestToken(std::string_view body);

// A file name from the service is used only when it is a plain name: no folder part, not "." or "..", no NUL.
bool IsPlainFileName(std::string_view name);

class TUpdateHttpClient {
public:
  // Logs "Create HTTP Client: OK" or "KO (reason)"; null on failure.
  static std::unique_ptr<TUpdateHttpClient> Create(const TUpdateClientSettings& settings, TLogFile* log);
  ~TUpdateHttpClient();
  TUpdateHttpClient(const TUpdateHttpClient&) = delete;
  TUpdateHttpClient& operator=(const TUpdateHttpClient&) = delete;

  // POSTs a JSON body to the service address + path, up to three attempts when the failure may pass.
  TPostResult PostWithAttempts(const std::string& path, const std::string& body, const std::string& token,
                               TLogFile* log);
  // GETs the service address + path into destination, at most expectedSize bytes, then checks size and MD5
  // (expectedHash in lower case). Bounded by the announced size and by stalls (no byte for the read time-out),
  // not by an overall time. A failed download leaves what was written.
  TDownloadResult DownloadAndVerify(const std::string& path, const std::string& token, const std::string& destination,
                                    int64_t expectedSize, const std::string& expectedHash,
                                    const TProgressCallback& progress = {});

private:
  explicit TUpdateHttpClient(const TUpdateClientSettings& settings);
  struct TImpl;
  std::unique_ptr<TImpl> Impl;
};
