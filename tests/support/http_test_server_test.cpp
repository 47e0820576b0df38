/*
 * Checks the test servers over real loopback connections by the raw bytes they answer. Get writes
 * a request head, Exchange sends it and splits the answer, and the tests compare status line,
 * headers and body. Handlers run on the server's threads and capture the tests' locals by
 * reference, so those locals are declared before the server, whose destructor joins the threads
 * while they still exist.
 */
#include "tests/support/http_test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quillet::testing {
namespace {

struct Answer {
  std::string head;  // status line and headers, without the empty line
  std::string body;
};

// Splits at the first empty line, whose 4 bytes "\r\n\r\n" go to neither part. An answer without
// one lands whole in `head`, so a failed status check prints all of it.
Answer Exchange(int port, const std::string& request) {
  const std::string raw = ExchangeRaw(port, request);
  const std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return {raw, ""};
  return {raw.substr(0, end), raw.substr(end + 4)};
}

// `path` goes in unescaped, so a test can send "/../" as it stands.
std::string Get(const std::string& path, const std::string& method = "GET") {
  return method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
}

TEST(HttpTestServerTest, ServeFolderServesFilesBelowItsRootOnly) {
  TempDir root;
  WriteFileBytes(root.Join("updates/C0A1B2C3D.ptc"), std::string(1234, 'p'));
  TempDir outside;
  WriteFileBytes(outside.Join("secret"), "secret");
  HttpTestServer server(ServeFolder(root.path()));

  Answer got = Exchange(server.port(), Get("/updates/C0A1B2C3D.ptc"));
  EXPECT_TRUE(got.head.starts_with("HTTP/1.1 200 ")) << got.head;
  EXPECT_EQ(got.body, std::string(1234, 'p'));
  // HEAD must announce the 1234 bytes that GET sent, yet send none of them.
  Answer head = Exchange(server.port(), Get("/updates/C0A1B2C3D.ptc", "HEAD"));
  EXPECT_TRUE(head.head.starts_with("HTTP/1.1 200 ")) << head.head;
  EXPECT_NE(head.head.find("\r\nContent-Length: 1234"), std::string::npos) << head.head;
  EXPECT_TRUE(head.body.empty());

  const std::string escape =
      "/../" + Utf8FromPath(PathFromUtf8(outside.path()).parent_path().filename()) + "/secret";
  // The last request names a file that GET has just served: a method without a route is answered
  // 404 as well.
  for (const std::string& request :
       {Get("/updates/missing.ptc"), Get("/updates"), Get("/"), Get(escape),
        Get("/updates/C0A1B2C3D.ptc", "POST")}) {
    Answer missing = Exchange(server.port(), request);
    EXPECT_TRUE(missing.head.starts_with("HTTP/1.1 404 ")) << request << missing.head;
    EXPECT_TRUE(missing.body.empty()) << request;
  }
}

TEST(HttpTestServerTest, RecordsEachRequestBeforeItsHandlerRuns) {
  std::vector<std::size_t> seen_by_handler;
  // Set after construction, because the handler is registered while the server is still being
  // built. Captured by reference, it shows the handler the later value; no request may come before
  // that.
  HttpTestServer* self = nullptr;
  HttpTestServer server([&](httplib::Server& s) {
    s.Get(R"(/item/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
      seen_by_handler.push_back(self->requests().size());
      response.set_content(request.matches[1].str() + " " + request.get_header_value("x-Asked"),
                           "text/plain");
    });
  });
  self = &server;
  // %34%32 is "42": the route's `\d+` matches only if the path is decoded and its query cut off
  // first. The spaces around "yes" must go too.
  Answer answer = Exchange(server.port(),
                           "GET /item/%34%32?query=1 HTTP/1.1\r\nX-Asked:  yes \r\n\r\n");
  EXPECT_EQ(answer.body, "42 yes");
  EXPECT_NE(answer.head.find("\r\nContent-Type: text/plain"), std::string::npos);
  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/item/42");
  EXPECT_EQ(requests[0].version, "HTTP/1.1");
  ASSERT_EQ(requests[0].headers.count("X-ASKED"), 1u);
  EXPECT_EQ(requests[0].headers.find("x-asked")->second, "yes");
  // One element of value 1: the handler ran once and found its own request already recorded.
  EXPECT_EQ(seen_by_handler, std::vector<std::size_t>{1});
}

// The answers the client tests are built on: announced lengths cut short, bodies that end
// when the connection closes, redirects, any status.
TEST(HttpTestServerTest, ProvidersRedirectsAndStatuses) {
  const std::string document(10'000, 'd');
  HttpTestServer server([&](httplib::Server& s) {
    s.Get("/cut", [&](const httplib::Request&, httplib::Response& response) {
      // Offsets 0, 1000 and 2000 write 1000 bytes each; at 3000 the false drops the connection,
      // 7000 bytes short of the announced length.
      response.set_content_provider(
          document.size(), "application/octet-stream",
          [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (offset >= 3000) return false;
            return sink.write(document.data() + offset, std::min<std::size_t>(length, 1000));
          });
    });
    s.Get("/unannounced", [&](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(
          "application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= document.size()) {
              sink.done();
              return true;
            }
            // Writes 3000, 3000, 3000 and 1000 bytes; the fifth call, at offset 10000, ends the
            // body. The check above keeps this subtraction from wrapping.
            return sink.write(document.data() + offset,
                              std::min<std::size_t>(3000, document.size() - offset));
          });
    });
    s.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("/elsewhere");
    });
    s.Get("/teapot", [](const httplib::Request&, httplib::Response& response) {
      response.status = 418;
    });
  });
  struct Case {
    const char* path;
    const char* status_line;
    const char* header;  // one header line the head must hold
    std::string body;
  } cases[] = {
      {"/cut", "HTTP/1.1 200 ", "Content-Length: 10000", std::string(3000, 'd')},
      {"/unannounced", "HTTP/1.1 200 ", "Connection: close", document},
      {"/moved", "HTTP/1.1 302 ", "Location: /elsewhere", ""},
      {"/teapot", "HTTP/1.1 418 ", "Content-Length: 0", ""},
  };
  for (const Case& c : cases) {
    Answer answer = Exchange(server.port(), Get(c.path));
    EXPECT_TRUE(answer.head.starts_with(c.status_line)) << c.path << ": " << answer.head;
    EXPECT_NE(answer.head.find(std::string("\r\n") + c.header), std::string::npos)
        << c.path << ": " << answer.head;
    EXPECT_EQ(answer.body, c.body) << c.path;
  }
  // The table can only demand a header, so a missing one is checked here.
  EXPECT_EQ(Exchange(server.port(), Get("/unannounced")).head.find("Content-Length"),
            std::string::npos);
}

}  // namespace
}  // namespace quillet::testing
