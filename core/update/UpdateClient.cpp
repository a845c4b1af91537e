// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/update/UpdateClient.h"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "core/base/LogFile.h"
#include "core/base/MiscRout.h"
#include "core/platform/Clock.h"

namespace {

// Stores the reason only when the caller asked for one, and always returns false, so a failing
// step can end with a single "return Fail(...)".
bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

void Log(TLogFile* log, const std::string& text) {
  if (log) log->WriteText(text);
}

// Characters that may stand in a URL as they are; everything else is percent-encoded.
bool IsUrlChar(unsigned char c) {
  // Letters and digits pass unchanged, as do the listed reserved and unreserved characters. '%' is
  // among them, so a path that is already percent-encoded is not encoded a second time.
  if (std::isalnum(c)) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string EncodeUrl(const std::string& url) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : url) {
    if (IsUrlChar(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // Each other byte becomes "%" and two upper-case hex digits; a space (0x20) becomes "%20".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void GlobalInit() {
  static std::once_flag once;
  // curl_global_init must run once before any handle is created; call_once makes that hold when
  // several threads create clients.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one transfer collects: the body (into memory or a file, within a cap) and the "token" answer header.
struct TTransfer {
  std::string* Memory = nullptr;
  std::FILE* File = nullptr;
  int64_t Cap = 0;
  int64_t Written = 0;
  bool OverCap = false;
  std::string Token;
  const TProgressCallback* Progress = nullptr;
  // Stall watch: the time of the last byte received (headers or body) and how long a silence may last.
  std::chrono::steady_clock::time_point LastByte = std::chrono::steady_clock::now();
  std::chrono::milliseconds StallLimit{kReadTimeoutMs};
  bool Stalled = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  const size_t n = size * count;
  // The cap holds for the whole body, not for each chunk. With Cap 100 and 90 bytes already
  // written, a 20-byte chunk is refused before any of it is stored. Returning a count other than n
  // makes curl abort the transfer.
  if (t->Written + static_cast<int64_t>(n) > t->Cap) {
    t->OverCap = true;
    return 0;  // ends the transfer
  }
  if (t->Memory) t->Memory->append(data, n);
  // A short write to the file also aborts the transfer, but it leaves OverCap false, so the error
  // text falls back to curl's own message.
  if (t->File && std::fwrite(data, 1, n, t->File) != n) return 0;
  t->Written += static_cast<int64_t>(n);
  t->LastByte = std::chrono::steady_clock::now();
  return n;
}

size_t ReadHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  t->LastByte = std::chrono::steady_clock::now();
  std::string_view line(data, size * count);
  // Every status line starts a new answer, so only a token sent with the final answer after
  // redirects is kept.
  if (line.starts_with("HTTP/")) t->Token.clear();  // a new answer (after a redirect)
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && EqualsNoCase(Trim(line.substr(0, colon)), "token"))
    t->Token = Trim(line.substr(colon + 1));
  return size * count;
}

// Called at least about once a second, also while nothing arrives.
int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* t = static_cast<TTransfer*>(user);
  // Header and body bytes both refresh LastByte, so a transfer is ended only after StallLimit
  // passes with nothing received at all. Returning non-zero from this callback aborts the
  // transfer.
  if (std::chrono::steady_clock::now() - t->LastByte > t->StallLimit) {
    t->Stalled = true;
    return 1;
  }
  // With no callback, or an empty one, the transfer goes on; otherwise a false answer from the
  // callback cancels it.
  return !t->Progress || !*t->Progress || (*t->Progress)(dlnow, dltotal) ? 0 : 1;
}

}  // namespace

std::string MakeRequestToken(std::string_view body, std::time_t now) {
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[64];
  // Minutes and seconds are always written as zero. Any moment from 14:00:00 to 14:59:59 UTC
  // therefore gives the same stamp, and the token is the same for the whole hour.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:00:00.000Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour);
  return Md5Hex(std::string(stamp) + std::string(body));
}

std::string MakeRequestToken(std::string_view body) { return MakeRequestToken(body, std::time(nullptr)); }

bool IsPlainFileName(std::string_view name) {
  // Rejects anything that could leave the target folder, such as "../x", "a/b" or "a\b". A
  // string_view built from a std::string can hold an embedded NUL, so that case is checked as
  // well.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

struct TUpdateHttpClient::TImpl {
  TUpdateClientSettings Settings;
  CURL* Curl = nullptr;
  char ErrorText[CURL_ERROR_SIZE] = {};
  ~TImpl() {
    if (Curl) curl_easy_cleanup(Curl);
  }

  // Settings every request of this client shares: verified TLS 1.2 or newer, https only (redirects too).
  bool Configure(std::string* error) {
    GlobalInit();
    Curl = curl_easy_init();
    if (!Curl) return Fail(error, "cannot create the HTTP handler");
    CURLcode rc = CURLE_OK;
    // After the first failing option, no further option is applied and rc keeps that first error,
    // which is then reported once.
    auto set = [&](CURLoption option, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(Curl, option, value);
    };
    set(CURLOPT_ERRORBUFFER, ErrorText);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // Without a CA file, curl's default trust store is used.
    if (!Settings.CaFile.empty()) set(CURLOPT_CAINFO, Settings.CaFile.c_str());
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_COOKIEFILE, "");  // cookies accepted and resent
    set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_WRITEFUNCTION, WriteBody);
    set(CURLOPT_HEADERFUNCTION, ReadHeader);
    if (rc != CURLE_OK) return Fail(error, curl_easy_strerror(rc));
    // The address is checked only after the options are set, so a handle that exists but is
    // unusable is still freed when the TImpl is destroyed.
    if (!Settings.ServiceUrl.starts_with("https://"))
      return Fail(error, "the update service address is not https: " + Settings.ServiceUrl);
    return true;
  }

  // One transfer; the status code, or the library's failure text in error.
  // overallMs 0: no overall limit (downloads); stalls end every transfer.
  CURLcode Perform(TTransfer& t, long overallMs, long& status, std::string* error) {
    // The error buffer is cleared first, so text left from an earlier transfer on the same handle
    // cannot be reported for this one.
    ErrorText[0] = 0;
    t.StallLimit = std::chrono::milliseconds(Settings.ReadTimeoutMs);
    // The stall clock restarts here rather than at the TTransfer's construction, so time spent
    // before the transfer does not count as silence.
    t.LastByte = std::chrono::steady_clock::now();
    // For curl a value of 0 means no overall limit, which is what downloads pass.
    curl_easy_setopt(Curl, CURLOPT_TIMEOUT_MS, overallMs);
    curl_easy_setopt(Curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(Curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(Curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(Curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(Curl, CURLOPT_XFERINFODATA, &t);
    const CURLcode rc = curl_easy_perform(Curl);
    status = 0;
    curl_easy_getinfo(Curl, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK && error) {
      // Our own reasons for aborting come first, because curl would report those only as a generic
      // write or callback abort.
      if (t.OverCap)
        *error = "the answer is larger than allowed";
      else if (t.Stalled)
        *error = "no data received for " + std::to_string(Settings.ReadTimeoutMs) + " ms";
      else
        *error = ErrorText[0] ? ErrorText : curl_easy_strerror(rc);
    }
    return rc;
  }
};

TUpdateHttpClient::TUpdateHttpClient(const TUpdateClientSettings& settings) : Impl(std::make_unique<TImpl>()) {
  Impl->Settings = settings;
}

TUpdateHttpClient::~TUpdateHttpClient() = default;

std::unique_ptr<TUpdateHttpClient> TUpdateHttpClient::Create(const TUpdateClientSettings& settings, TLogFile* log) {
  // The constructor is private, so a client can only exist once Configure has succeeded through
  // this path.
  std::unique_ptr<TUpdateHttpClient> client(new TUpdateHttpClient(settings));
  std::string error;
  if (!client->Impl->Configure(&error)) {
    Log(log, "Create HTTP Client: KO (" + FlattenLines(error) + ")");
    return nullptr;
  }
  Log(log, "Create HTTP Client: OK");
  return client;
}

TPostResult TUpdateHttpClient::PostWithAttempts(const std::string& path, const std::string& body,
                                                const std::string& token, TLogFile* log) {
  TClock& clock = Impl->Settings.Clock ? *Impl->Settings.Clock : SystemClock();
  CURL* curl = Impl->Curl;
  const std::string url = EncodeUrl(Impl->Settings.ServiceUrl + path);
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json; charset=utf-8");
  headers = curl_slist_append(headers, ("token: " + token).c_str());
  // An empty "Expect:" header stops curl from sending "Expect: 100-continue" and waiting for the
  // server's reply before the body.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, Impl->Settings.UserAgent.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // curl does not copy the POST data, so body must stay alive until the transfers below finish; it
  // does, because it is this function's parameter.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));

  TPostResult result;
  for (int n = 0;; ++n) {
    if (n > 0) clock.SleepFor(std::chrono::milliseconds(1000));
    std::string line = ". attempt " + std::to_string(n + 1) + ": ";
    TTransfer t;
    std::string answer;
    t.Memory = &answer;
    t.Cap = static_cast<int64_t>(kMaxAnswerSize);
    long status = 0;
    std::string error;
    bool retry = false;
    result.Ok = false;
    // A transport failure or a 4xx status leaves retry false and ends the loop; only 5xx answers
    // are tried again, with a one-second pause before each. So up to three attempts, and the
    // result is always that of the last one.
    if (Impl->Perform(t, Impl->Settings.OverallTimeoutMs, status, &error) != CURLE_OK) {
      line += "KO (Socket error: " + FlattenLines(error) + ")";
    } else if (status >= 400) {
      line += "KO (HTTP error: HTTP " + std::to_string(status) + ")";
      retry = status > 499;
    } else {
      line += "OK (Response code: " + std::to_string(status) + ")";
      result.Ok = true;
    }
    Log(log, line);
    result.Status = status;
    result.Answer = std::move(answer);
    result.Token = t.Token;
    if (!retry || n + 1 >= kMaxAttempts) break;
  }
  // The handle is detached from the header list before the list is freed, so no later request on
  // this handle can use the freed list.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  return result;
}

TDownloadResult TUpdateHttpClient::DownloadAndVerify(const std::string& path, const std::string& token,
                                                     const std::string& destination, int64_t expectedSize,
                                                     const std::string& expectedHash,
                                                     const TProgressCallback& progress) {
  TDownloadResult result;
  std::FILE* file = std::fopen(destination.c_str(), "wb");
  if (!file) {
    result.Error = LastErrorText();
    return result;
  }
  CURL* curl = Impl->Curl;
  const std::string url = EncodeUrl(Impl->Settings.ServiceUrl + path);
  curl_slist* headers = curl_slist_append(nullptr, ("token: " + token).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, Impl->Settings.UserAgent.c_str());
  TTransfer t;
  t.File = file;
  // With no positive expected size the cap is 0, and any body at all is refused.
  t.Cap = expectedSize > 0 ? expectedSize : 0;  // more than announced is refused, not stored
  t.Progress = &progress;
  long status = 0;
  std::string error;
  const CURLcode rc = Impl->Perform(t, 0, status, &error);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  // The flush result is taken before fclose, so a write error that shows only on the final flush
  // still fails the download.
  const bool flushed = std::fflush(file) == 0;
  std::fclose(file);
  result.Received = t.Written;
  if (rc != CURLE_OK) {
    result.Error = error;
  } else if (status >= 400) {
    result.Error = "HTTP " + std::to_string(status);
  } else if (!flushed) {
    result.Error = LastErrorText();
  } else {
    result.Transferred = true;
  }
  if (!result.Transferred) return result;
  // Checks run in order: transfer, then size, then hash. The file's MD5 is computed only when the
  // size matches exactly.
  result.SizeOk = result.Received == expectedSize;
  if (!result.SizeOk) return result;
  result.HashOk = Md5HexFile(destination) == expectedHash;
  return result;
}
