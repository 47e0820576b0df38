/*
 * Runs HttpClient against real local servers and checks what a request reports: ok, status, error
 * text and the bytes that reach the ReceiveStream. Ordinary answers come from HttpTestServer,
 * which also records the requests it saw; replies that need exact bytes or pacing come from
 * RawHttpServer, and the proxy rules are tried through a tinyproxy process. The server handlers
 * work beside the client, so tests that depend on timing hand over with a Flag and bound their
 * waits with kBound. The pump callback runs while Get is still waiting, which is how tests cancel
 * a transfer or nest a second request in it. Whatever a handler captures by reference is declared
 * before its server, so that it outlives the server.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tinyproxy_process.h"
#include "tests/support/scoped_env.h"
#include "tools/precompressed.h"

namespace quillet {
namespace {

using testing::ScopedEnv;

using testing::HttpTestServer;
using testing::RawHttpServer;
using testing::TempDir;
using testing::TinyproxyProcess;

// The bound for anything a test waits for; reaching it means the test failed.
constexpr std::chrono::seconds kBound{20};
// The prefix that servers match on, then the updater's name, the project's version and the
// system.
constexpr const char* kUserAgent =
    "Mozilla/3.0 (compatible; Quillet Updater " QUILLET_PROJECT_VERSION "; Linux)";

// A one-way signal between the client's thread and a server handler.
class Flag {
 public:
  // Nothing clears the flag again, so one Set releases present and later waiters alike. The change
  // is made under the mutex, so a waiter cannot miss it between testing the flag and going to
  // sleep.
  void Set() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  bool IsSet() {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
  }
  // True when the flag was set within the bound.
  bool Wait() {
    // The predicate is tested before sleeping, so a Set that came before Wait is not lost, and a
    // spurious wakeup does not count as a signal. On timeout wait_for returns the predicate's last
    // value, which is false if nobody called Set.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kBound, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

// Turns down the first piece and any later one, and counts the calls, so a test can tell a client
// that stops at the first refusal from one that goes on offering bytes.
class RefusingStream : public ReceiveStream {
 public:
  bool Write(const char*, std::size_t) override {
    ++calls;
    return false;
  }
  int calls = 0;
};


// Text whose bytes depend on their position, so that a lost, doubled or swapped piece normally
// shows in a comparison. The alphabet starts over after 26 bytes: Repeat(28) ends in "zab".
std::string Repeat(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// The status pages and redirect chains most tests use.
void StandardPages(httplib::Server& s) {
  s.Get("/page", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("regupgradeversion=2.1.0.5\r\n", "text/html");
  });
  for (int status : {401, 404, 407, 500}) {
    // `status` is captured by value because the handler runs long after this loop has ended.
    s.Get("/status/" + std::to_string(status), [status](const httplib::Request&,
                                                        httplib::Response& r) {
      r.status = status;
      if (status == 401) r.set_header("WWW-Authenticate", "Basic realm=\"updates\"");
      r.set_content("page for " + std::to_string(status), "text/html");
    });
  }
  // /hop/N redirects to /hop/N-1; /hop/0 is the document.
  s.Get(R"(/hop/(\d+))", [](const httplib::Request& q, httplib::Response& r) {
    // The pattern admits digits only, so stoi gets a number. /hop/5 needs five redirections to
    // arrive (4, 3, 2, 1, 0) and /hop/6 needs six, which puts the two on either side of the
    // client's limit.
    const int left = std::stoi(q.matches[1]);
    if (left == 0) {
      r.set_content("arrived", "text/plain");
      return;
    }
    r.set_redirect("/hop/" + std::to_string(left - 1), 302);
    // A redirection with a body of its own lets the tests notice if the client passes that body on
    // as part of the document.
    r.set_content("moved on", "text/plain");
  });
  // The target is a file that could exist on the machine, so a client that followed other schemes
  // might deliver its content instead of stopping at the 302.
  s.Get("/to-file", [](const httplib::Request&, httplib::Response& r) {
    r.set_redirect("file:///etc/hostname", 302);
  });
}

TEST(HttpClientTest, StatusDecidesSuccessAndErrorPagesStayOutOfTheStream) {
  HttpTestServer server(StandardPages);
  struct Case {
    std::string path;
    bool ok;
    int status;
    std::string body;
  };
  // The error pages do have a body on the server, so an empty string in a failing row means that
  // the client kept the page out of the stream, not that there was nothing to send.
  const Case cases[] = {
      {"/page", true, 200, "regupgradeversion=2.1.0.5\r\n"},
      // A server's challenge is reported, not answered, and is no failure.
      {"/status/401", true, 401, "page for 401"},
      {"/status/407", true, 407, "page for 407"},
      {"/status/404", false, 404, ""},
      {"/status/500", false, 500, ""},
  };
  // One client serves the whole table, so a failure in one row must leave nothing behind that
  // changes the next.
  HttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    MemoryReceiveStream body;
    HttpResult get = client.Get(server.base_url() + c.path, body);
    EXPECT_EQ(get.ok, c.ok) << get.error;
    EXPECT_EQ(get.status, c.status);
    // Error text and success exclude each other: a request that is ok has an empty error, and a
    // failed one must say something.
    EXPECT_EQ(get.error.empty(), c.ok) << get.error;
    EXPECT_EQ(body.data(), c.body);

    HttpResult head = client.Head(server.base_url() + c.path);
    EXPECT_EQ(head.ok, c.ok) << head.error;
    EXPECT_EQ(head.status, c.status);
  }
  // 401 challenges are never answered.
  for (const auto& request : server.requests()) {
    // The 401 page names a Basic realm, so a client that answered challenges would have come back
    // with this header.
    EXPECT_EQ(request.headers.count("Authorization"), 0u) << request.path;
  }
}

TEST(HttpClientTest, SendsTheUpdaterRequestHeaders) {
  HttpTestServer server(StandardPages);
  HttpClient client;
  MemoryReceiveStream body;
  ASSERT_TRUE(client.Get(server.base_url() + "/page", body).ok);
  ASSERT_TRUE(client.Head(server.base_url() + "/page").ok);

  const auto requests = server.requests();
  // Asserted, not just expected, because the lines below index the list. The exact count also
  // shows that neither request was repeated.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[1].method, "HEAD");
  for (const auto& request : requests) {
    EXPECT_EQ(request.version, "HTTP/1.0");
    // A count of one rules out a doubled header and makes it valid to dereference the result of
    // find below.
    ASSERT_EQ(request.headers.count("User-Agent"), 1u);
    EXPECT_EQ(request.headers.find("User-Agent")->second, kUserAgent);
    ASSERT_EQ(request.headers.count("Accept"), 1u);
    EXPECT_EQ(request.headers.find("Accept")->second,
              "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
    EXPECT_EQ(request.headers.count("Pragma"), 0u);
    EXPECT_EQ(request.headers.count("Cache-Control"), 0u);
  }
}

TEST(HttpClientTest, FollowsAtMostFiveRedirectionsInARow) {
  HttpTestServer server(StandardPages);
  struct Case {
    std::string path;
    bool ok;
    int status;
    std::string body;
  };
  // When the client stops following, the status is that of the last answer it received. For /hop/6
  // this is the sixth 302, after five redirections have been followed.
  const Case cases[] = {
      {"/hop/1", true, 200, "arrived"},
      {"/hop/5", true, 200, "arrived"},
      {"/hop/6", false, 302, ""},
      // Only web addresses are followed.
      {"/to-file", false, 302, ""},
  };
  HttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    MemoryReceiveStream body;
    HttpResult result = client.Get(server.base_url() + c.path, body);
    EXPECT_EQ(result.ok, c.ok) << result.error;
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.error.empty(), c.ok);
    // The bodies of the redirections themselves are not part of the document.
    EXPECT_EQ(body.data(), c.body);
  }
}

TEST(HttpClientTest, ReportsProgressForEveryPieceWithTheAnnouncedLength) {
  const std::string document = Repeat(300'000);
  HttpTestServer server([&document](httplib::Server& s) {
    s.Get("/announced", [&document](const httplib::Request&, httplib::Response& r) {
      r.set_content(document, "application/octet-stream");
    });
    // The 5000 bytes sent with the redirection are there to be left out. If the client counted
    // them, the last progress event for /via/announced would say 305000 instead of 300000.
    s.Get(R"(/via/(.*))", [](const httplib::Request& q, httplib::Response& r) {
      r.set_redirect("/" + q.matches[1].str(), 302);
      r.set_content(std::string(5000, 'r'), "text/plain");
    });
    // No Content-Length: the body ends when the server closes the connection.
    s.Get("/unannounced", [&document](const httplib::Request&, httplib::Response& r) {
      r.set_content_provider("application/octet-stream",
                             [&document](std::size_t offset, httplib::DataSink& sink) {
                               // The provider is called again until it reports done. The 300000
                               // bytes go out as 42 pieces of 7000 and a last one of 6000; the
                               // call after that finds the offset at the end and closes the body.
                               if (offset >= document.size()) {
                                 sink.done();
                                 return true;
                               }
                               const std::size_t piece =
                                   std::min<std::size_t>(7000, document.size() - offset);
                               return sink.write(document.data() + offset, piece);
                             });
    });
  });
  struct Case {
    std::string path;
    std::int64_t length;
  };
  // Counting starts afresh with the document the redirections lead to.
  for (const Case& c : {Case{"/announced", static_cast<std::int64_t>(document.size())},
                        Case{"/unannounced", -1},
                        Case{"/via/announced", static_cast<std::int64_t>(document.size())}}) {
    SCOPED_TRACE(c.path);
    // A new client for each row, since the progress handler refers to this row's `events`.
    HttpClient client;
    std::vector<std::pair<std::int64_t, std::int64_t>> events;
    client.SetProgressHandler(
        [&events](std::int64_t received, std::int64_t length) { events.emplace_back(received, length); });
    MemoryReceiveStream body;
    HttpResult result = client.Get(server.base_url() + c.path, body);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(body.data(), document);
    ASSERT_FALSE(events.empty());
    std::int64_t previous = 0;
    for (const auto& [received, length] : events) {
      // Strictly greater, so an event that brings no new bytes fails, as does a count that starts
      // over in the middle of a document. A length of -1 is how the handler learns that the server
      // announced none.
      EXPECT_GT(received, previous);
      EXPECT_EQ(length, c.length);
      previous = received;
    }
    EXPECT_EQ(events.back().first, static_cast<std::int64_t>(document.size()));
  }
}

TEST(HttpClientTest, HeadReportsNoBodyProgress) {
  HttpTestServer server(StandardPages);
  HttpClient client;
  int events = 0;
  client.SetProgressHandler([&events](std::int64_t, std::int64_t) { ++events; });
  EXPECT_TRUE(client.Head(server.base_url() + "/page").ok);
  EXPECT_EQ(events, 0);
}

TEST(HttpClientTest, FailsWhenTheServerHangsUpMidBody) {
  HttpTestServer server([](httplib::Server& s) {
    s.Get("/cut", [](const httplib::Request&, httplib::Response& r) {
      // The length of 1000 is announced, but only 500 bytes follow. The first call has offset 0
      // and sends them; the second has offset 500 and gives up, which breaks the connection.
      r.set_content_provider(1000, "application/octet-stream",
                             [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;  // closes the connection
                               const std::string half(500, 'x');
                               return sink.write(half.data(), half.size());
                             });
    });
  });
  HttpClient client;
  MemoryReceiveStream body;
  HttpResult result = client.Get(server.base_url() + "/cut", body);
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.error.empty());
  // The header had arrived in full, so the status stays 200 although the request failed. Callers
  // therefore have to read `ok`; a good status alone does not mean a whole body.
  EXPECT_EQ(result.status, 200);
}

TEST(HttpClientTest, FailsWithStatusZeroWhenNobodyAnswers) {
  // The port was free a moment ago, so the connection should be refused. Status 0 then stands for
  // a request that got no answer from any server.
  const int port = testing::FindFreeLoopbackPort();
  ASSERT_GT(port, 0);
  HttpClient client;
  MemoryReceiveStream body;
  HttpResult result = client.Get("http://127.0.0.1:" + std::to_string(port) + "/page", body);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(result.error.empty());
}

TEST(HttpClientTest, AStreamThatRefusesBytesAbortsTheTransfer) {
  // A million bytes come in many pieces, so there is plenty left to offer after the first refusal,
  // and a call count of 1 proves that the transfer really stopped there.
  const std::string document = Repeat(1'000'000);
  HttpTestServer server([&document](httplib::Server& s) {
    s.Get("/big", [&document](const httplib::Request&, httplib::Response& r) {
      r.set_content(document, "application/octet-stream");
    });
  });
  HttpClient client;
  RefusingStream body;
  HttpResult result = client.Get(server.base_url() + "/big", body);
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.error.empty());
  EXPECT_EQ(body.calls, 1);
}

// `bytes` and its gzip and zstd copies, as the publisher writes them.
struct Compressed {
  std::string gzip;
  std::string zstd;
};
// The copies are read back into strings before the function returns, so the result does not depend
// on the temporary directory, which belongs to this call.
Compressed CompressedCopies(const std::string& bytes) {
  TempDir dir;
  const std::string file = dir.Join("body");
  testing::WriteFileBytes(file, bytes);
  WritePrecompressedCopies(file);
  return {testing::ReadFileBytes(file + ".gz"), testing::ReadFileBytes(file + ".zst")};
}

// Puts the whole body in a single chunk: its size in hexadecimal, the bytes, then the empty chunk
// that ends the message. The flood of 10000000 bytes is thus introduced by "989680". The buffer
// has room for the 16 digits of a 64-bit size, the line end and the terminator.
std::string Chunked(const std::string& body) {
  char size[32];
  std::snprintf(size, sizeof(size), "%zx\r\n", body.size());
  return size + body + "\r\n0\r\n\r\n";
}

// The limit has to hold however the size is disguised: announced, unannounced, contradictory,
// chunked or compressed. The flood is more than 150 times the limit, and the bomb unpacks to
// 4194304 bytes, 64 times the limit, though its wire form is far below it.
TEST(HttpClientTest, AServerCannotMakeAGetStoreMoreThanItsLimits) {
  constexpr std::size_t kLimit = 64 * 1024;
  const std::string flood(10'000'000, 'x');
  // 4 MiB of zeros travel as a few kB.
  const Compressed bomb = CompressedCopies(std::string(4 << 20, '\0'));
  // Unpacks to exactly 65536 bytes, so the compressed rows also show that a body which just fits
  // is not refused.
  const Compressed at_limit = CompressedCopies(Repeat(kLimit));
  struct Case {
    const char* name;
    std::string reply;
    bool ok;
    std::size_t most_stored;
  };
  // For a row that succeeds, `most_stored` is the exact size; for a failing row it is a ceiling,
  // because some bytes may already have been stored when the excess was noticed. Where it is 0,
  // the header alone must be enough to turn the answer down.
  const Case cases[] = {
      // libcurl reads a plain body no further than its announced length: what follows is
      // not part of the answer.
      {"plain, longer than announced", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n" + flood,
       true, 10},
      {"chunked past the announced length",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\n" +
           Chunked(flood),
       false, 10},
      {"lengths that disagree",
       "HTTP/1.0 200 OK\r\nContent-Length: 10\r\nContent-Length: 10000000\r\n\r\n" + flood, false,
       0},
      {"a length no file has",
       "HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n" + flood, false, 0},
      {"announced beyond the limit", "HTTP/1.0 200 OK\r\nContent-Length: 10000000\r\n\r\n" + flood,
       false, 0},
      {"unannounced beyond the limit", "HTTP/1.0 200 OK\r\n\r\n" + flood, false, kLimit},
      {"gzip bomb", "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + bomb.gzip, false, kLimit},
      {"zstd bomb", "HTTP/1.0 200 OK\r\nContent-Encoding: zstd\r\n\r\n" + bomb.zstd, false, kLimit},
      {"unannounced, exactly the limit", "HTTP/1.0 200 OK\r\n\r\n" + Repeat(kLimit), true, kLimit},
      {"gzip, exactly the limit",
       "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + at_limit.gzip, true, kLimit},
      {"zstd, exactly the limit",
       "HTTP/1.0 200 OK\r\nContent-Encoding: zstd\r\n\r\n" + at_limit.zstd, true, kLimit},
  };
  HttpClient client;
  client.SetMaxBodySize(kLimit);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply is sent byte for byte as written, which the rows with contradictory or impossible
    // lengths depend on. `c` may be captured by reference because the server lives only for this
    // turn of the loop.
    RawHttpServer server([&c](RawHttpServer::Connection& connection) { connection.Send(c.reply); });
    MemoryReceiveStream body;
    HttpResult result = client.Get(server.base_url() + "/file", body);
    EXPECT_EQ(result.ok, c.ok) << result.error;
    EXPECT_EQ(result.error.empty(), c.ok) << result.error;
    EXPECT_LE(body.data().size(), c.most_stored);
    if (c.ok) {
      EXPECT_EQ(body.data().size(), c.most_stored);
    }
  }
}

// Here the limit belongs to the stream, and the client is given none. It is measured on decoded
// bytes: the "one byte more" copies are much smaller than 1 MiB on the wire, yet unpack to 1048577
// bytes and must fail the request.
TEST(HttpClientTest, AMemoryStreamHoldsNoMoreThanItsLimit) {
  constexpr std::size_t kLimit = 1024 * 1024;
  const std::string page = Repeat(kLimit);
  const Compressed exact = CompressedCopies(page);
  const Compressed over = CompressedCopies(page + "x");
  struct Case {
    const char* name;
    const char* encoding;
    const std::string* wire;
    bool ok;
  };
  const Case cases[] = {
      {"plain, exactly the limit", "", &page, true},
      {"gzip, exactly the limit", "gzip", &exact.gzip, true},
      {"gzip, one byte more", "gzip", &over.gzip, false},
      {"zstd, one byte more", "zstd", &over.zstd, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server([&c](httplib::Server& s) {
      s.Get("/page", [&c](const httplib::Request&, httplib::Response& r) {
        // The plain row has an empty encoding and sends no such header, so the client has to take
        // its body as it stands.
        if (*c.encoding != '\0') r.set_header("Content-Encoding", c.encoding);
        // A type the test server would not compress once more.
        r.set_content(*c.wire, "application/octet-stream");
      });
    });
    HttpClient client;
    MemoryReceiveStream body(kLimit);
    HttpResult result = client.Get(server.base_url() + "/page", body);
    EXPECT_EQ(result.ok, c.ok) << result.error;
    EXPECT_LE(body.data().size(), kLimit);
    if (c.ok) {
      // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of a megabyte
      // each.
      EXPECT_TRUE(body.data() == page);
    }
  }
}

TEST(HttpClientTest, AnErrorPageIsNotReadToItsEnd) {
  Flag client_hung_up;
  RawHttpServer server([&client_hung_up](RawHttpServer::Connection& connection) {
    // The header has no Content-Length, so the client cannot tell from it how long the page is; it
    // has to hang up because of the status alone.
    if (!connection.Send("HTTP/1.0 500 Internal Server Error\r\n\r\n")) return;
    const std::string piece(64 * 1024, 'e');
    // 256 MiB, far more than the connection buffers hold.
    for (int i = 0; i < 4096; ++i) {
      // Send also fails when the test server itself is shutting down. Only a failure outside
      // shutdown shows that the client closed the connection, so only that one sets the flag.
      if (!connection.Send(piece)) {
        if (!connection.stopping()) client_hung_up.Set();
        return;
      }
    }
  });
  HttpClient client;
  MemoryReceiveStream body;
  HttpResult result = client.Get(server.base_url() + "/endless", body);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.status, 500);
  EXPECT_TRUE(body.data().empty());
  // Waits instead of looking once: the server may notice the closed connection only some time
  // after Get has returned.
  EXPECT_TRUE(client_hung_up.Wait()) << "the client read the whole error page";
}

TEST(HttpClientTest, ASilentServerEndsTheRequestAfterTheStallTimeout) {
  // The handler has to ask its own server whether it is stopping, but it is set up while that
  // server is still being constructed. It therefore holds a reference to this pointer, which must
  // be filled in before the first request.
  HttpTestServer* server_ptr = nullptr;
  HttpTestServer server([&server_ptr](httplib::Server& s) {
    s.Get("/silent", [&server_ptr](const httplib::Request&, httplib::Response& r) {
      // Hold the connection without a byte until the test is over.
      const auto deadline = std::chrono::steady_clock::now() + kBound;
      // Ends early once the server is stopping, so that the test does not have to sit out the full
      // bound. If the client never gave up, the handler would answer after 20 seconds, the request
      // would succeed and the test would fail.
      while (!server_ptr->stopping() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      r.set_content("late", "text/plain");
    });
  });
  server_ptr = &server;
  HttpClient client;
  // The second value is the stall time. It is kept to one second, well below the 20 seconds for
  // which the handler can stay silent.
  client.SetTimeouts(std::chrono::seconds(5), std::chrono::seconds(1));
  int pumps = 0;
  client.SetPumpHandler([&pumps] { ++pumps; });
  MemoryReceiveStream body;
  HttpResult result = client.Get(server.base_url() + "/silent", body);
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.error.empty());
  // The pump has to run even though no byte arrives; it cannot be driven by received data alone.
  EXPECT_GT(pumps, 0);
}

// Sends a body announced as `length` bytes in pieces of `piece` bytes every `every`, until
// it is all out, the client hangs up (then `hung_up` is set) or the bound has passed.
std::function<void(RawHttpServer::Connection&)> Trickle(std::size_t length, std::size_t piece,
                                                        std::chrono::milliseconds every,
                                                        Flag* hung_up) {
  // Everything is captured by value because the returned function outlives this call. For
  // `hung_up` that copies only the pointer, so the Flag itself must live as long as the server.
  return [=](RawHttpServer::Connection& connection) {
    if (!connection.Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(length) +
                         "\r\n\r\n")) {
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    for (std::size_t sent = 0; sent < length && std::chrono::steady_clock::now() < deadline;
         sent += piece) {
      // The last piece is cut to what is left, so the body never exceeds its announced length.
      // With 40000 bytes in pieces of 2000 there are 20 sends at 100 ms each, about 2 seconds in
      // all.
      if (!connection.Send(std::string(std::min(piece, length - sent), 't'))) {
        // Callers that do not care about the hang-up pass null. A failed send during the server's
        // own shutdown is not counted as the client's doing.
        if (hung_up != nullptr && !connection.stopping()) hung_up->Set();
        return;
      }
      // Pacing the server, not waiting for anything.
      std::this_thread::sleep_for(every);
    }
  };
}

TEST(HttpClientTest, AServerThatOnlyTricklesEndsTheRequestAfterTheStallTimeout) {
  using std::chrono::milliseconds;
  // The middle row delivers 50 bytes ten times a second, so something keeps arriving and the
  // request must still end: the rule is about speed, not silence. The last row runs for about 2
  // seconds, twice the stall time, and must succeed, so the stall time is no limit on the whole
  // transfer.
  struct Case {
    const char* name;
    std::size_t length;
    std::size_t piece;
    milliseconds every;
    bool ok;
  };
  // The stall rule is under 1024 bytes a second for the stall time (1 s here).
  const Case cases[] = {
      {"2 bytes a second", 1'000'000, 2, milliseconds(1000), false},
      {"500 bytes a second", 1'000'000, 50, milliseconds(100), false},
      {"20 kB a second for 2 s", 40'000, 2000, milliseconds(100), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Flag hung_up;
    RawHttpServer server(Trickle(c.length, c.piece, c.every, &hung_up));
    HttpClient client;
    client.SetTimeouts(std::chrono::seconds(5), std::chrono::seconds(1));
    MemoryReceiveStream body;
    HttpResult result = client.Get(server.base_url() + "/trickle", body);
    EXPECT_EQ(result.ok, c.ok) << result.error;
    if (c.ok) {
      EXPECT_EQ(body.data().size(), c.length);
    } else {
      // The client gave up, long before the server would have finished or stopped.
      EXPECT_TRUE(hung_up.Wait());
    }
  }
}

TEST(HttpClientTest, CancelFromThePumpEndsTheTransferAndLaterRequestsRun) {
  // 100 bytes every 20 ms is about 5000 bytes a second, so the body would take some 200 seconds.
  // Get cannot finish it by itself before the cancellation takes effect.
  RawHttpServer slow(Trickle(1'000'000, 100, std::chrono::milliseconds(20), nullptr));
  HttpTestServer server(StandardPages);
  HttpClient client;
  std::int64_t received = 0;
  client.SetProgressHandler([&received](std::int64_t bytes, std::int64_t) { received = bytes; });
  bool cancelled = false;
  int pumps_after_cancel = 0;
  // The pump waits for the first progress report before it cancels, so the request is caught in
  // the middle of its body. That is why status 200 can be expected below along with a failed
  // result.
  client.SetPumpHandler([&] {
    if (cancelled) {
      ++pumps_after_cancel;
    } else if (received > 0) {
      // The transfer is under way: the user closes the window.
      client.Cancel();
      cancelled = true;
    }
  });
  MemoryReceiveStream body;
  HttpResult result = client.Get(slow.base_url() + "/slow", body);
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.status, 200);
  EXPECT_NE(result.error.find("cancelled"), std::string::npos) << result.error;
  // Not one more pump is allowed after Cancel: the request has to end at once, not at the next
  // data or timeout.
  EXPECT_EQ(pumps_after_cancel, 0) << "the request went on waiting after Cancel";
  EXPECT_LT(body.data().size(), 1'000'000u);

  MemoryReceiveStream later;
  // The same client is used again, so a cancellation must not stick to it. The pump is still
  // installed and goes on counting during this request, which is why its count was checked above.
  HttpResult next = client.Get(server.base_url() + "/page", later);
  EXPECT_TRUE(next.ok) << next.error;
  EXPECT_EQ(later.data(), "regupgradeversion=2.1.0.5\r\n");
}

// Three requests end up on one call stack. The outer Get pumps at depth 0 and starts the inner
// one; that one pumps at depth 1, cancels and fetches /page; the pump of that third request finds
// depth 2 and does nothing. Cancel must hit the first two and spare the third.
TEST(HttpClientTest, CancelEndsEveryRequestInProgressButNoneStartedAfterIt) {
  Flag release;
  HttpTestServer server([&](httplib::Server& s) {
    StandardPages(s);
    s.Get("/held", [&release](const httplib::Request&, httplib::Response& r) {
      release.Wait();
      r.set_content("held page", "text/plain");
    });
  });
  HttpClient client;
  int depth = 0;
  HttpResult inner;
  HttpResult after_cancel;
  MemoryReceiveStream inner_body;
  MemoryReceiveStream after_cancel_body;
  client.SetPumpHandler([&] {
    if (depth == 0) {
      // A nested command starts a request of its own while the first one waits.
      depth = 1;
      // The depth is raised before this call because the same pump runs inside it; otherwise each
      // level would start yet another request.
      inner = client.Get(server.base_url() + "/held", inner_body);
    } else if (depth == 1) {
      depth = 2;
      // Both waiting requests are still on the stack below this callback, so neither can return
      // before it does. Their cancellation has to be remembered while the new request runs to its
      // end.
      client.Cancel();
      // Started after Cancel, so it runs normally, even while the others wait below it.
      after_cancel = client.Get(server.base_url() + "/page", after_cancel_body);
      // Frees both held handlers, as the flag stays set. Their pages may now arrive, but the inner
      // and outer requests must report the cancellation all the same.
      release.Set();
    }
  });
  MemoryReceiveStream outer_body;
  HttpResult outer = client.Get(server.base_url() + "/held", outer_body);
  // Without depth 2 the inner results would still be default values, and checking them would prove
  // nothing.
  ASSERT_EQ(depth, 2);
  EXPECT_TRUE(after_cancel.ok) << after_cancel.error;
  EXPECT_EQ(after_cancel_body.data(), "regupgradeversion=2.1.0.5\r\n");
  for (const HttpResult* cancelled : {&inner, &outer}) {
    EXPECT_FALSE(cancelled->ok);
    EXPECT_NE(cancelled->error.find("cancelled"), std::string::npos) << cancelled->error;
  }
}

// Client and server wait for each other here: the page is sent only after a pump. A client that
// blocked without pumping would leave the handler waiting out its bound, and `server_saw_pump`
// would be false even though the page arrived in the end.
TEST(HttpClientTest, ThePumpRunsWhileTheServerIsSlow) {
  Flag pumped;
  bool server_saw_pump = false;
  HttpTestServer server([&](httplib::Server& s) {
    s.Get("/slow", [&](const httplib::Request&, httplib::Response& r) {
      // Answer only once the client has shown it keeps the window live while waiting.
      server_saw_pump = pumped.Wait();
      r.set_content("slow page", "text/plain");
    });
  });
  HttpClient client;
  client.SetPumpHandler([&pumped] { pumped.Set(); });
  MemoryReceiveStream body;
  HttpResult result = client.Get(server.base_url() + "/slow", body);
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(server_saw_pump);
  EXPECT_EQ(body.data(), "slow page");
}

TEST(HttpClientTest, ARequestFromInsideThePumpDoesNotDisturbTheWaitingOne) {
  Flag inner_done;
  HttpTestServer server([&](httplib::Server& s) {
    s.Get("/outer", [&](const httplib::Request&, httplib::Response& r) {
      // Keeps the outer answer back until the inner request is complete, so the two are certain to
      // overlap. A client that queued the inner request behind the outer one would be stuck until
      // the bound.
      inner_done.Wait();
      r.set_content("outer document", "text/plain");
    });
    s.Get("/inner", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("inner document", "text/plain");
    });
  });
  HttpClient client;
  bool nested = false;
  HttpResult inner_result;
  MemoryReceiveStream inner_body;
  std::vector<std::int64_t> outer_progress;
  client.SetPumpHandler([&] {
    // The pump also runs during the inner Get. Setting `nested` before that call makes it return
    // here instead of starting requests without end.
    if (nested) return;
    nested = true;
    inner_result = client.Get(server.base_url() + "/inner", inner_body);
    inner_done.Set();
  });
  MemoryReceiveStream outer_body;
  HttpResult outer_result = client.Get(server.base_url() + "/outer", outer_body);
  EXPECT_TRUE(nested);
  EXPECT_TRUE(inner_result.ok) << inner_result.error;
  EXPECT_EQ(inner_body.data(), "inner document");
  EXPECT_TRUE(outer_result.ok) << outer_result.error;
  EXPECT_EQ(outer_result.status, 200);
  EXPECT_EQ(outer_body.data(), "outer document");
}

TEST(HttpClientTest, AnEmptyProxyHostMeansDirectEvenWithAProxyInTheEnvironment) {
  HttpTestServer server(StandardPages);
  // Nothing listens on this port, so a request that took the proxy from the environment would
  // fail. Success therefore shows that the connection was direct.
  const int dead_port = testing::FindFreeLoopbackPort();
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(dead_port);
  ScopedEnv http_proxy("http_proxy", dead_proxy.c_str());
  ScopedEnv all_proxy("ALL_PROXY", dead_proxy.c_str());
  // An inherited list that covers the test server would let the request pass even if the client
  // did honour the proxy variables.
  ScopedEnv no_proxy("no_proxy", nullptr);
  ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
  HttpClient client;
  client.SetProxy(ProxySettings{});
  MemoryReceiveStream body;
  HttpResult result = client.Get(server.base_url() + "/page", body);
  EXPECT_TRUE(result.ok) << result.error;
}

TEST(HttpClientTest, AProxyPortThatIsNoNumberFailsClearly) {
  HttpTestServer server(StandardPages);
  HttpClient client;
  // The values cover text that is no number, a number with something after it, and numbers outside
  // 1 to 65535. A parser that stopped at the first non-digit would take "80x" for 80.
  for (const char* port : {"eighty", "80x", "0", "70000", "-1"}) {
    SCOPED_TRACE(port);
    client.SetProxy(ProxySettings{"127.0.0.1", port, "", ""});
    MemoryReceiveStream body;
    HttpResult result = client.Get(server.base_url() + "/page", body);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find(port), std::string::npos) << result.error;
    // The request must not fall back to a direct connection. The server keeps its record over the
    // whole loop, so one stray request would fail this row and those after it.
    EXPECT_TRUE(server.requests().empty());
  }
}

// Holds the one pair of credentials that tinyproxy is started with, so the tests can present the
// same pair or depart from it on purpose.
class HttpClientProxyTest : public ::testing::Test {
 protected:
  static constexpr const char* kUser = "quilletuser";
  static constexpr const char* kPassword = "Pw-s3cr3t-77";
};

TEST_F(HttpClientProxyTest, CredentialsAreSentOnlyAfterTheProxyAsksForThem) {
  TinyproxyProcess proxy(kUser, kPassword);
  ASSERT_TRUE(proxy.running()) << proxy.problem();
  HttpTestServer server(StandardPages);
  const std::string port = std::to_string(proxy.port());
  struct Case {
    const char* name;
    ProxySettings settings;
    bool ok;
    int status;
    std::string body;
  };
  // The wrong password comes after the right one on the same client, so credentials or a
  // connection kept from the earlier row would show up as a 200.
  const Case cases[] = {
      // A 407 is no failure: the caller reads the status.
      {"no credentials", {proxy.host(), port, "", ""}, true, 407, ""},
      {"user without password", {proxy.host(), port, kUser, ""}, true, 407, ""},
      {"right credentials", {proxy.host(), port, kUser, kPassword}, true, 200,
       "regupgradeversion=2.1.0.5\r\n"},
      // tinyproxy answers a wrong password with 401.
      {"wrong password", {proxy.host(), port, kUser, "Pw-wrong-88"}, true, 401, ""},
  };
  HttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client.SetProxy(c.settings);
    MemoryReceiveStream body;
    HttpResult result = client.Get(server.base_url() + "/page", body);
    EXPECT_EQ(result.ok, c.ok) << result.error << "\n" << proxy.Log();
    EXPECT_EQ(result.status, c.status);
    // Bodies are compared only for the page itself; the text of a refusal is tinyproxy's own and
    // not fixed here.
    if (c.status == 200) {
      EXPECT_EQ(body.data(), c.body);
    }
    HttpResult head = client.Head(server.base_url() + "/page");
    EXPECT_EQ(head.status, c.status);
  }
  // Only the right credentials reach the server, and then through the proxy.
  const auto requests = server.requests();
  // Four rows with a GET and a HEAD each make eight requests, but only the two with the right
  // credentials get past the proxy. None of the refused ones may reach the server directly.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    // These credentials are meant for the proxy and must not travel on to the server behind it.
    EXPECT_EQ(request.headers.count("Proxy-Authorization"), 0u);
    EXPECT_EQ(request.headers.find("User-Agent")->second, kUserAgent);
  }
}

TEST_F(HttpClientProxyTest, ThePasswordAppearsInNoErrorText) {
  TinyproxyProcess proxy(kUser, kPassword);
  ASSERT_TRUE(proxy.running()) << proxy.problem();
  const std::string dead_port = std::to_string(testing::FindFreeLoopbackPort());
  const std::string live_port = std::to_string(proxy.port());
  const int free_port = testing::FindFreeLoopbackPort();
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(free_port) + "/page";
  struct Case {
    const char* name;
    ProxySettings settings;
    std::string url;
  };
  // Each row fails at a different stage: connecting to the proxy, the proxy reaching the target,
  // resolving the proxy's name, and opening the tunnel that an https address needs. The error text
  // is built from different details each time, and in the third row the password is itself the
  // host name.
  const Case cases[] = {
      {"proxy not listening", {"127.0.0.1", dead_port, kUser, kPassword}, nowhere},
      {"proxy cannot reach the server", {"127.0.0.1", live_port, kUser, kPassword}, nowhere},
      {"password in the host field", {kPassword, "8080", kUser, kPassword}, nowhere},
      {"tunnel refused", {"127.0.0.1", live_port, kUser, "Pw-wrong-88"},
       "https://127.0.0.1:" + std::to_string(free_port) + "/"},
  };
  HttpClient client;
  client.SetTimeouts(std::chrono::seconds(5), std::chrono::seconds(5));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client.SetProxy(c.settings);
    MemoryReceiveStream body;
    HttpResult result = client.Get(c.url, body);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    // Searches for the password of this row, so the tunnel row looks for the wrong password it
    // sent. That must stay out of the text just like the right one.
    EXPECT_EQ(result.error.find(c.settings.password), std::string::npos) << result.error;
  }
}

TEST_F(HttpClientProxyTest, TheProxyInTheSettingsCarriesEveryHostWhateverNoProxySays) {
  TinyproxyProcess proxy(kUser, kPassword);
  ASSERT_TRUE(proxy.running()) << proxy.problem();
  HttpTestServer server(StandardPages);
  HttpClient client;
  // No credentials: the proxy answers 407 itself, which only happens when the request
  // went to it; a direct one would get the page.
  client.SetProxy(ProxySettings{proxy.host(), std::to_string(proxy.port()), "", ""});
  // Every one of these lists covers the server's address, "*" by matching any host. Were the
  // variable honoured, the request would go direct and return 200 instead of 407.
  for (const char* hosts : {"127.0.0.1", "*", "localhost,127.0.0.1"}) {
    SCOPED_TRACE(hosts);
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
      SCOPED_TRACE(name);
      // Each spelling is set by itself and only for this turn, so a client that ignored just one
      // of them would still be caught by the other.
      ScopedEnv no_proxy(name, hosts);
      MemoryReceiveStream body;
      HttpResult result = client.Get(server.base_url() + "/page", body);
      EXPECT_EQ(result.status, 407) << result.error;
    }
  }
  // Checked once after all six combinations, because the record covers every request made in the
  // test.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace quillet
