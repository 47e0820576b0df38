// The WinINet client against real peers on the Linux side (quillet-test-peers): an HTTP
// server with fixed scenarios and tinyproxy, with and without Basic authentication.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/http_client.h"
#include "tests/support/bounded_call.h"

namespace quillet {
namespace {

std::string Peer(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

class WinInetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = Peer("QUILLET_TEST_SERVER");
    if (server_.empty()) GTEST_SKIP() << "run through quillet-test-peers";
  }
  std::string Url(const std::string& path) const { return server_ + path; }
  // The same server by name: Wine sends a proxy a path-only request line for 127.0.0.1.
  std::string UrlByName(const std::string& path) const {
    std::string url = server_;
    url.replace(url.find("127.0.0.1"), 9, "localhost");
    return url + path;
  }

  std::string server_;
  HttpClient http_;
};

std::string GzipText() {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of the gzip body\n";
  return text;
}

TEST_F(WinInetTest, OutcomesOfCompleteAndFailedRequests) {
  struct Case {
    const char* path;
    bool ok;
    int status;
    std::string body;
  } cases[] = {
      {"/plain", true, 200, "plain body"},
      {"/gzip", true, 200, GzipText()},
      {"/redirect/5", true, 200, "arrived"},
      {"/redirect/6", false, 302, ""},
      {"/redirect-to-file", false, 0, ""},
      {"/status/401", true, 401, "the server's own page"},
      {"/status/404", false, 404, ""},
      {"/status/500", false, 500, ""},
      {"/gzip-truncated", false, 200, ""},
      {"/short", false, 200, ""},
  };
  for (const Case& c : cases) {
    MemoryReceiveStream body;
    HttpResult result = http_.Get(Url(c.path), body);
    EXPECT_EQ(result.ok, c.ok) << c.path << ": " << result.error;
    if (c.status != 0) {
      EXPECT_EQ(result.status, c.status) << c.path;
    }
    // A failure stores nothing trustworthy; an error page is never stored.
    if (c.ok) {
      EXPECT_EQ(body.data(), c.body) << c.path;
    }
    if (c.status >= 400 && c.status != 401) {
      EXPECT_EQ(body.data(), "") << c.path;
    }
  }
}

TEST_F(WinInetTest, RequestsAsTheServerExpectsThem) {
  MemoryReceiveStream echo;
  ASSERT_TRUE(http_.Get(Url("/echo"), echo).ok);
  const std::string& text = echo.data();
  EXPECT_EQ(text.substr(0, text.find('\n')), "GET /echo HTTP/1.0");
  EXPECT_NE(text.find("User-Agent: Mozilla/3.0 (compatible; Quillet Updater " QUILLET_PROJECT_VERSION
                      "; Windows)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Accept-Encoding: gzip\n"), std::string::npos) << text;
  // No request to bypass caches: the update server's caches may answer.
  EXPECT_EQ(text.find("no-cache"), std::string::npos) << text;

  EXPECT_TRUE(http_.Head(Url("/plain")).ok);
  MemoryReceiveStream previous;
  ASSERT_TRUE(http_.Get(Url("/previous"), previous).ok);
  EXPECT_EQ(previous.data().substr(0, previous.data().find('\n')), "HEAD /plain HTTP/1.0");
}

TEST_F(WinInetTest, ProgressAndPumpRunOnTheCallersThread) {
  std::int64_t last_received = 0;
  std::int64_t last_length = 0;
  int pumps = 0;
  http_.SetProgressHandler([&](std::int64_t received, std::int64_t length) {
    last_received = received;
    last_length = length;
  });
  http_.SetPumpHandler([&] { ++pumps; });
  MemoryReceiveStream body;
  const auto start = std::chrono::steady_clock::now();
  HttpResult result = http_.Get(Url("/slow"), body);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(body.data(), std::string(20, 'x'));
  EXPECT_EQ(last_received, 20);
  EXPECT_EQ(last_length, 20);
  // At least one pump per 50 ms of waiting.
  EXPECT_GE(pumps, std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 50);
}

TEST_F(WinInetTest, NeverStoresMoreThanTheLimit) {
  http_.SetMaxBodySize(1000);
  MemoryReceiveStream gzip;
  HttpResult result = http_.Get(Url("/gzip"), gzip);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "the server sent more than the 1000 bytes a download may store");
  EXPECT_LE(gzip.data().size(), 1000u);
  http_.SetMaxBodySize(5);
  MemoryReceiveStream plain;
  result = http_.Get(Url("/plain"), plain);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(plain.data(), "");
}

TEST_F(WinInetTest, CancelEndsTheRequestInProgressOnly) {
  int pumps = 0;
  http_.SetPumpHandler([&] {
    if (++pumps == 3) http_.Cancel();
  });
  MemoryReceiveStream slow;
  HttpResult result = http_.Get(Url("/slow"), slow);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "the request was cancelled");
  http_.SetPumpHandler(nullptr);
  MemoryReceiveStream plain;
  EXPECT_TRUE(http_.Get(Url("/plain"), plain).ok);
  EXPECT_EQ(plain.data(), "plain body");
}

// A HEAD answered with the headers of a compressed body (nginx's gzip_static does so) has
// no body to decode: it succeeds like any other.
TEST_F(WinInetTest, AHeadOfACompressedBodySucceeds) {
  for (const char* path : {"/gzip", "/plain"}) {
    HttpResult result = http_.Head(Url(path));
    EXPECT_TRUE(result.ok) << path << ": " << result.error;
    EXPECT_EQ(result.status, 200) << path;
  }
}

// A server that sends a byte every 2 s never holds a request past the stall rule, nor a
// cancel for longer than it takes the next byte to come; a read waiting for a whole
// piece would hold either for ever.
TEST_F(WinInetTest, ATricklingServerHoldsNeitherTheStallRuleNorACancel) {
  using std::chrono::seconds;
  using std::chrono::steady_clock;
  http_.SetTimeouts(seconds(5), seconds(2));
  HttpResult stalled;
  auto start = steady_clock::now();
  ASSERT_EQ(testing::RunBounded([&] {
              MemoryReceiveStream body;
              stalled = http_.Get(Url("/trickle/page"), body);
              return true;
            }),
            testing::BoundedResult::kTrue);
  auto took = steady_clock::now() - start;
  // The stall rule or the receive timeout (the same 2 s), whichever comes first.
  EXPECT_FALSE(stalled.ok);
  EXPECT_FALSE(stalled.error.empty());
  // The stall period, then at most the gap to the next byte and Wine's slack.
  EXPECT_LT(took, seconds(7));

  http_.SetTimeouts(seconds(5), seconds(60));
  steady_clock::time_point cancelled_at;
  http_.SetPumpHandler([&] {
    if (cancelled_at == steady_clock::time_point() &&
        steady_clock::now() - start > std::chrono::milliseconds(500)) {
      cancelled_at = steady_clock::now();
      http_.Cancel();
    }
  });
  HttpResult cancelled;
  start = steady_clock::now();
  ASSERT_EQ(testing::RunBounded([&] {
              MemoryReceiveStream body;
              cancelled = http_.Get(Url("/trickle/page"), body);
              return true;
            }),
            testing::BoundedResult::kTrue);
  const auto ended = steady_clock::now();
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.error, "the request was cancelled");
  ASSERT_NE(cancelled_at, steady_clock::time_point());
  EXPECT_LT(ended - cancelled_at, seconds(4));
}

// A server that takes the request and never answers ends it at the stall time (the
// receive timeout, which Wine reads from the request handle only).
TEST_F(WinInetTest, ASilentServerEndsTheRequestAtTheStallTime) {
  using std::chrono::seconds;
  http_.SetTimeouts(seconds(5), seconds(2));
  HttpResult result;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(testing::RunBounded([&] {
              MemoryReceiveStream body;
              result = http_.Get(Url("/silent/page"), body);
              return true;
            }),
            testing::BoundedResult::kTrue);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(result.ok);
  EXPECT_LT(took, seconds(7)) << result.error;
}

TEST_F(WinInetTest, ProxyCredentialsOnlyWhenAskedFor) {
  const std::string open = Peer("QUILLET_TEST_PROXY");
  const std::string guarded = Peer("QUILLET_TEST_AUTH_PROXY");
  auto through = [&](const std::string& proxy, const std::string& user,
                     const std::string& password) {
    ProxySettings settings;
    settings.host = proxy.substr(0, proxy.find(':'));
    settings.port = proxy.substr(proxy.find(':') + 1);
    settings.user = user;
    settings.password = password;
    http_.SetProxy(settings);
    MemoryReceiveStream body;
    HttpResult result = http_.Get(UrlByName("/plain"), body);
    return std::make_pair(result, body.data());
  };
  auto [open_result, open_body] = through(open, "", "");
  EXPECT_TRUE(open_result.ok) << open_result.error;
  EXPECT_EQ(open_body, "plain body");
  auto [good, good_body] = through(guarded, "quillet", "s3cret");
  EXPECT_TRUE(good.ok) << good.error;
  EXPECT_EQ(good_body, "plain body");
  auto [none, none_body] = through(guarded, "", "");
  EXPECT_EQ(none.status, 407);
  auto [wrong, wrong_body] = through(guarded, "quillet", "wrong");
  EXPECT_NE(wrong.status, 200);
  EXPECT_NE(wrong_body, "plain body");
}

}  // namespace
}  // namespace quillet
