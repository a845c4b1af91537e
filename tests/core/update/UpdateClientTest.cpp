// SPDX-License-Identifier: GPL-3.0-or-later
// The update client against the reference service over real TLS on loopback.
#include <netinet/in.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/LogFile.h"
#include "core/base/MiscRout.h"
#include "core/update/UpdateClient.h"
#include "core/update/UpdateProtocol.h"
#include "tests/FakeClock.h"
#include "tests/TestUtil.h"
#include "tests/core/update/UpdateServiceProcess.h"

using nlohmann::json;
using testing::HasSubstr;

namespace {

// A loopback port that nobody listens on.
int ClosedPort() {
  // Binds a socket to port 0 on loopback so the kernel picks a free port, reads that port back,
  // then closes the socket without listening, so a connection to it is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The port comes back in network byte order from getsockname and is converted for use in a URL.
  return ntohs(addr.sin_port);
}

// Counts overlapping matches, because each search resumes one character after the previous hit
// rather than after its end: "aa" occurs twice in "aaa".
int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Members are built in declaration order: Temp exists before Service and Log are given paths
// inside it.
class UpdateClientTest : public testing::Test {
protected:
  TTempDir Temp;
  // Starts the reference service in a "svc" subfolder; its certificate, answers file and request
  // log live there.
  TUpdateServiceProcess Service{Temp / "svc"};
  TLogFile Log{Temp / "update.log", 0, 0, false};
  // Handed to the client through the settings, so the pauses between attempts are recorded and can
  // be checked.
  TFakeClock Clock;

  // Fields in order: service URL, CA file that signed the service certificate, the text sent as
  // User-Agent, and the clock.
  TUpdateClientSettings Settings() { return {Service.Url(), Service.CaFile(), "VekCfg/1.2.3", &Clock}; }
  // Each call makes a new client. Create returns null when the settings are refused, as with a
  // plain http URL.
  std::unique_ptr<TUpdateHttpClient> Client() { return TUpdateHttpClient::Create(Settings(), &Log); }
  // Rereads the whole log file each time, so it includes every entry written up to the call.
  std::string LogText() { return ReadFileText(Log.FileName); }
};

}  // namespace

TEST(UpdateToken, IsMd5OfHourStampAndBody) {
  // 23:31:40 falls in the hour stamped 23:00:00. t-1800 is 23:01:40, the same hour. t+3600 is
  // 00:31:40, the next hour.
  const std::time_t t = 1765668700;  // 2025-12-13 23:31:40 UTC
  // The token is the MD5 hex of the request's UTC hour as an ISO stamp with milliseconds, followed
  // directly by the body.
  EXPECT_EQ(MakeRequestToken("{}", t), Md5Hex("2025-12-13T23:00:00.000Z{}"));
  EXPECT_EQ(MakeRequestToken("{}", t), MakeRequestToken("{}", t - 1800));  // same hour
  EXPECT_NE(MakeRequestToken("{}", t), MakeRequestToken("{}", t + 3600));  // next hour
  EXPECT_NE(MakeRequestToken("{}", t), MakeRequestToken("[]", t));         // one character of the body
  // MD5 gives 16 bytes, written as 32 hex characters.
  EXPECT_EQ(MakeRequestToken("{}", t).size(), 32u);
}

TEST(UpdateFileNames, OnlyPlainNamesAreUsed) {
  // Leading dots are allowed as long as the whole name is not "." or "..".
  for (const char* ok : {"x.fwz", "Tarn 1.2.fwz", "..x.fwz"}) EXPECT_TRUE(IsPlainFileName(ok)) << ok;
  // Empty names, the directory entries and names with either kind of path separator are refused.
  for (const char* bad : {"", ".", "..", "../x.fwz", "/tmp/x.fwz", "a/x.fwz", "a\\x.fwz"})
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
  // The explicit length keeps the embedded NUL, which a C string would cut off at "x".
  EXPECT_FALSE(IsPlainFileName(std::string("x\0.fwz", 6)));
}

TEST(UpdateProtocol, RequestsKeepTheirMemberOrder) {
  // Members come out in a fixed order. With the last argument 3, preRelease and internal are both
  // present and true. With 0, both are left out. Revision is written as a string.
  EXPECT_EQ(BuildSoftwareCheckRequest("Vek", "VekCfg", "1.2.3", 45, 3),
            R"({"publisherName":"Vek","productName":"VekCfg","latestVersion":"1.2.3","revision":"45",)"
            R"("preRelease":true,"internal":true})");
  EXPECT_EQ(BuildSoftwareCheckRequest("Vek", "VekCfg", "1.2.3", 0, 0),
            R"({"publisherName":"Vek","productName":"VekCfg","latestVersion":"1.2.3","revision":"0"})");
  // Each product code is written as four uppercase hex digits: 0x4a01 becomes "4A01".
  EXPECT_EQ(BuildPackageCheckRequest("Vek", {0x4a01, 0x7001}), R"({"brand":"Vek","products":["4A01","7001"]})");
}

TEST(UpdateProtocol, AnswersWithinLimits) {
  // 64 nested arrays are accepted and 66 are refused; the exact bound is checked in the next test.
  EXPECT_TRUE(ParseServiceJson(std::string(64, '[') + std::string(64, ']')));
  EXPECT_FALSE(ParseServiceJson(std::string(66, '[') + std::string(66, ']')));
  EXPECT_FALSE(ParseServiceJson("{"));
  // Well-formed, but the text is longer than kMaxAnswerSize, counting the brackets and quotes, so
  // it is refused.
  EXPECT_FALSE(ParseServiceJson("[\"" + std::string(kMaxAnswerSize, 'a') + "\"]"));
  const json a = *ParseServiceJson(R"({"n":1024,"s":"1024","b":true})");
  // Numbers and strings both come back as text, so 1024 and "1024" give the same value. Booleans
  // and missing members give an empty result.
  EXPECT_EQ(MemberText(a, "n"), MemberText(a, "s"));
  EXPECT_FALSE(MemberText(a, "b"));
  EXPECT_FALSE(MemberText(a, "missing"));
  // One byte per part: 1, 2 and 3 pack to 0x010203. A version with fewer than three parts is
  // refused.
  EXPECT_EQ(ParsePackedVersion("1.2.3"), 0x010203u);
  EXPECT_FALSE(ParsePackedVersion("1.2"));
}

// Depth counts nested arrays and objects, whatever the deepest one holds.
TEST(UpdateProtocol, DepthLimitCountsContainers) {
  struct Case {
    std::string open, inner, close;
  } cases[] = {{"[", "", "]"}, {"[", "1", "]"}, {R"({"k":)", "{}", "}"}, {R"({"k":)", R"("v")", "}"}};
  for (const Case& c : cases) {
    std::string fits = c.inner;
    // "{}" is already one container level, so it needs one wrap fewer. "", "1" and "\"v\"" add no
    // level.
    const int innerLevels = c.inner == "{}" ? 1 : 0;
    // Wraps until there are exactly kMaxJsonDepth containers. With "[" and "", the first wrap
    // gives "[]" and the last gives kMaxJsonDepth nested arrays.
    for (int i = innerLevels; i < kMaxJsonDepth; ++i) fits = c.open + fits + c.close;
    EXPECT_TRUE(ParseServiceJson(fits)) << c.open << c.inner;
    // One more level than the limit is refused.
    EXPECT_FALSE(ParseServiceJson(c.open + fits + c.close)) << c.open << c.inner;
  }
}

// A 204 with no body counts as success after a single attempt.
TEST_F(UpdateClientTest, NoContentIsOneSuccessfulAttempt) {
  Service.SetAnswers({{"POST /update/check", {{"status", 204}}}});
  auto client = Client();
  ASSERT_TRUE(client);
  const std::string body = BuildSoftwareCheckRequest("Vek", "VekCfg", "1.0.0", 1, 0);
  const std::string token = MakeRequestToken(body);
  // The path is relative to the service URL. The token is sent as given, in the "token" header.
  const TPostResult r = client->PostWithAttempts("update/check", body, token, &Log);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Status, 204);
  EXPECT_THAT(LogText(), HasSubstr("Create HTTP Client: OK"));
  EXPECT_THAT(LogText(), HasSubstr(". attempt 1: OK (Response code: 204)"));
  const auto requests = Service.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["body"], body);
  EXPECT_EQ(requests[0]["headers"]["token"], token);
  EXPECT_EQ(requests[0]["headers"]["User-Agent"], "VekCfg/1.2.3");
  EXPECT_THAT(requests[0]["headers"]["Content-Type"].get<std::string>(), HasSubstr("application/json"));
}

// A 503 is retried up to three attempts, with the same token each time. The two pauses of 1000 ms
// fall between attempts, not after the last one.
TEST_F(UpdateClientTest, ServiceUnavailableIsTriedThreeTimesWithTheSameToken) {
  Service.SetAnswers({{"POST /update/check", {{"status", 503}}}});
  const TPostResult r = Client()->PostWithAttempts("update/check", "{}", "abc", &Log);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Status, 503);
  EXPECT_EQ(CountOf(LogText(), "KO (HTTP error: "), 3);
  EXPECT_THAT(LogText(), HasSubstr(". attempt 3: KO"));
  EXPECT_EQ(Clock.Pauses(),
            (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)}));
  const auto requests = Service.Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& q : requests) EXPECT_EQ(q["headers"]["token"], "abc");
}

TEST_F(UpdateClientTest, RetryableFailureThatPassesEndsTheLoop) {
  // An array of answers is served one per request in turn, so the second attempt gets the 200 and
  // no third is made.
  Service.SetAnswers({{"POST /update/check", json::array({{{"status", 503}}, {{"status", 200}, {"body", "{}"}}})}});
  const TPostResult r = Client()->PostWithAttempts("update/check", "{}", "t", &Log);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Answer, "{}");
  EXPECT_EQ(Service.Requests().size(), 2u);
}

// No answer is set for this path, so the service answers 404. That is final: one attempt and no
// pause.
TEST_F(UpdateClientTest, NotFoundIsTriedOnce) {
  const TPostResult r = Client()->PostWithAttempts("update/check", "{}", "t", &Log);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Status, 404);
  EXPECT_EQ(CountOf(LogText(), ". attempt "), 1);
  EXPECT_TRUE(Clock.Pauses().empty());
}

// A refused connection is logged as a socket error and is not retried.
TEST_F(UpdateClientTest, RefusedConnectionIsTriedOnce) {
  auto settings = Settings();
  settings.ServiceUrl = "https://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  const TPostResult r = TUpdateHttpClient::Create(settings, &Log)->PostWithAttempts("update/check", "{}", "t", &Log);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(CountOf(LogText(), ". attempt 1: KO (Socket error: "), 1);
  EXPECT_EQ(CountOf(LogText(), ". attempt "), 1);
}

// The TLS handshake fails against a CA that did not sign the service certificate, so no request
// reaches the service's log.
TEST_F(UpdateClientTest, CertificateOfAnUnknownCaIsRefused) {
  auto settings = Settings();
  settings.CaFile = Service.MakeCa("other");
  const TPostResult r = TUpdateHttpClient::Create(settings, &Log)->PostWithAttempts("update/check", "{}", "t", &Log);
  EXPECT_FALSE(r.Ok);
  EXPECT_THAT(LogText(), HasSubstr("KO (Socket error: "));
  EXPECT_TRUE(Service.Requests().empty());
}

// Plain http is refused in two ways: as the service URL when the client is created, and as a
// redirect target, which is never followed.
TEST_F(UpdateClientTest, PlainHttpIsRefusedAsAddressAndAsRedirect) {
  auto settings = Settings();
  settings.ServiceUrl = "http://127.0.0.1:" + std::to_string(Service.Port) + "/";
  EXPECT_FALSE(TUpdateHttpClient::Create(settings, &Log));
  EXPECT_THAT(LogText(), HasSubstr("Create HTTP Client: KO ("));

  const std::string target = "http://127.0.0.1:" + std::to_string(Service.Port) + "/update/check2";
  Service.SetAnswers({{"POST /update/check", {{"status", 302}, {"headers", {{"Location", target}}}}},
                      {"POST /update/check2", {{"status", 204}}}});
  const TPostResult r = Client()->PostWithAttempts("update/check", "{}", "t", &Log);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(Service.Requests().size(), 1u);
}

// A redirect to another https path on the same service is followed, and the result is the target's
// answer.
TEST_F(UpdateClientTest, RedirectWithinHttpsIsFollowed) {
  Service.SetAnswers({{"POST /update/check", {{"status", 307}, {"headers", {{"Location", Service.Url() + "c2"}}}}},
                      {"POST /c2", {{"status", 204}}}});
  const TPostResult r = Client()->PostWithAttempts("update/check", "{}", "t", &Log);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Status, 204);
}

// The download must carry the token from the check answer's "token" header ("T-42"), not the token
// the check sent ("mine").
TEST_F(UpdateClientTest, AnswerTokenIsCopiedIntoTheDownload) {
  const std::string package(5000, 'p');
  WriteFileText(Temp / "svc/pkg.fwz", package);
  Service.SetAnswers({{"POST /v1/update/check", {{"status", 200}, {"body", "[]"}, {"headers", {{"token", "T-42"}}}}},
                      {"GET /v1/update/download/7", {{"file", Temp / "svc/pkg.fwz"}}}});
  auto client = Client();
  const TPostResult r = client->PostWithAttempts("v1/update/check", "{}", "mine", &Log);
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(r.Token, "T-42");
  const TDownloadResult d =
      client->DownloadAndVerify("v1/update/download/7", r.Token, Temp / "x.fwz", 5000, Md5Hex(package));
  EXPECT_TRUE(d.Ok()) << d.Error;
  EXPECT_EQ(ReadFileText(Temp / "x.fwz"), package);
  const auto requests = Service.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["headers"]["token"], "T-42");
  // The download is a GET with no body, so no Content-Type is sent.
  EXPECT_FALSE(requests[1]["headers"].contains("Content-Type"));
}

TEST_F(UpdateClientTest, DownloadsThatDoNotMatchAreRefused) {
  const std::string package(3000, 'q');
  WriteFileText(Temp / "svc/pkg.fwz", package);
  Service.SetAnswers({{"GET /d", {{"file", Temp / "svc/pkg.fwz"}}},
                      {"GET /cut", {{"file", Temp / "svc/pkg.fwz"}, {"cut", 1000}}},
                      {"GET /cutchunked", {{"file", Temp / "svc/pkg.fwz"}, {"cut", 1000}, {"chunked", true}}}});
  auto client = Client();
  const std::string dest = Temp / "x.fwz";
  // wrong hash
  TDownloadResult d = client->DownloadAndVerify("d", "t", dest, 3000, std::string(32, '0'));
  // Transfer, size and hash are reported separately, so a caller can tell which check failed.
  EXPECT_TRUE(d.Transferred && d.SizeOk);
  EXPECT_FALSE(d.HashOk);
  // the service sends less than announced in the check answer
  d = client->DownloadAndVerify("d", "t", dest, 3001, Md5Hex(package));
  EXPECT_TRUE(d.Transferred);
  EXPECT_FALSE(d.SizeOk);
  // ... or more: not stored beyond the expected size
  d = client->DownloadAndVerify("d", "t", dest, 2999, Md5Hex(package));
  EXPECT_FALSE(d.Ok());
  // Bytes past the expected size are not counted or stored.
  EXPECT_LE(d.Received, 2999);
  // a connection broken in the middle
  for (const char* path : {"cut", "cutchunked"}) {
    d = client->DownloadAndVerify(path, "t", dest, 3000, Md5Hex(package));
    EXPECT_FALSE(d.Transferred) << path;
    EXPECT_FALSE(d.Error.empty()) << path;
  }
  // 404
  d = client->DownloadAndVerify("none", "t", dest, 3000, Md5Hex(package));
  EXPECT_FALSE(d.Transferred);
}

TEST_F(UpdateClientTest, ChunkedDownloadReportsProgressWithoutTotal) {
  const std::string package(20000, 'c');
  WriteFileText(Temp / "svc/pkg.run", package);
  Service.SetAnswers({{"GET /update/download", {{"file", Temp / "svc/pkg.run"}, {"chunked", true}}},
                      {"GET /plain", {{"file", Temp / "svc/pkg.run"}}}});
  auto client = Client();
  for (const bool chunked : {true, false}) {
    // Total starts below any value reported and keeps the largest one seen.
    int64_t last = 0, total = -1;
    const TDownloadResult d = client->DownloadAndVerify(chunked ? "update/download" : "plain", "t", Temp / "x.run",
                                                        20000, Md5Hex(package), [&](int64_t received, int64_t all) {
                                                          last = received;
                                                          if (all > total) total = all;
                                                          return true;
                                                        });
    EXPECT_TRUE(d.Ok()) << d.Error;
    EXPECT_EQ(last, 20000);
    // A chunked answer has no announced length, so the total reported stays 0. The plain answer
    // reports all 20000.
    EXPECT_EQ(total, chunked ? 0 : 20000);
  }
  // a progress callback that asks to stop ends the download
  const TDownloadResult d = client->DownloadAndVerify("update/download", "t", Temp / "x.run", 20000, Md5Hex(package),
                                                      [](int64_t, int64_t) { return false; });
  EXPECT_FALSE(d.Transferred);
}

TEST_F(UpdateClientTest, DownloadsEndOnAStallNotOnTime) {
  // Small limits stand for the real ones (5 s without a byte, 300 s for a check): a slow but steady download
  // takes longer than the overall time and still completes; one that stops sending ends after the stall limit.
  const std::string package(6000, 's');
  WriteFileText(Temp / "svc/big.run", package);
  Service.SetAnswers({{"GET /steady", {{"file", Temp / "svc/big.run"}, {"pace", 0.3}}},
                      {"GET /stalled", {{"file", Temp / "svc/big.run"}, {"stall", {2500, 30}}}},
                      {"POST /slowcheck", {{"body", "[]"}, {"delay", 1.5}}}});
  TUpdateClientSettings settings = Settings();
  // The overall limit is below the read limit. A download that keeps receiving bytes outlives the
  // overall time, and only a gap of 1200 ms with no data ends it.
  settings.OverallTimeoutMs = 700;
  settings.ReadTimeoutMs = 1200;
  auto client = TUpdateHttpClient::Create(settings, &Log);
  ASSERT_TRUE(client);
  TDownloadResult d = client->DownloadAndVerify("steady", "t", Temp / "x.run", 6000, Md5Hex(package));
  EXPECT_TRUE(d.Ok()) << d.Error;
  d = client->DownloadAndVerify("stalled", "t", Temp / "x.run", 6000, Md5Hex(package));
  EXPECT_FALSE(d.Transferred);
  // The stalled answer stops after 2500 bytes, and the error names the read limit.
  EXPECT_EQ(d.Received, 2500);
  EXPECT_THAT(d.Error, HasSubstr("no data received for 1200 ms"));
  // a check request is still bounded by the overall time (a server that waits before it answers)
  const TPostResult r = client->PostWithAttempts("slowcheck", "{}", "t", &Log);
  EXPECT_FALSE(r.Ok);
}
