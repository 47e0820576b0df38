#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/loopback_socket.h"

namespace quillet::testing {

// Header names compare without regard to case, as HTTP wants.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

using HttpHeaders = std::multimap<std::string, std::string, CaseInsensitiveLess>;

struct RecordedRequest {
  std::string method;
  std::string path;  // without the query
  std::string version;  // "HTTP/1.0", "HTTP/1.1"
  HttpHeaders headers;
};

// The handlers' side of the test server. The names and members are those of cpp-httplib's
// server, which these tests were first written against (they reach it as httplib::Server,
// httplib::Request...): the handlers build unchanged for Windows, where that library is
// not at hand.
namespace http {

struct Request : RecordedRequest {
  // The groups of the route's pattern, matched against `path`.
  std::smatch matches;
  bool has_header(const std::string& name) const { return headers.count(name) != 0; }
  // The first value of header `name`; "" when there is none.
  std::string get_header_value(const std::string& name) const;
};

// Where a content provider writes the body. `write` is false once the client has gone
// or the server stops; `done` ends a body whose length was not announced.
struct DataSink {
  std::function<bool(const char* data, std::size_t size)> write;
  std::function<void()> done;
  std::function<bool()> is_writable;
};

// Called again with the offset reached until the announced length is written; false
// drops the connection there.
using ContentProvider =
    std::function<bool(std::size_t offset, std::size_t length, DataSink& sink)>;
// Called again until it calls sink.done(); false drops the connection there. The body
// then ends when the connection closes.
using ContentProviderWithoutLength = std::function<bool(std::size_t offset, DataSink& sink)>;

struct Response {
  // 200 once a route answers, 404 when none does.
  int status = -1;
  HttpHeaders headers;
  std::string body;

  void set_header(const std::string& name, const std::string& value);
  // The body and its Content-Type; Content-Length follows from it.
  void set_content(std::string content, const std::string& content_type);
  void set_content(const char* data, std::size_t size, const std::string& content_type);
  void set_redirect(const std::string& location, int redirect_status = 302);
  // A body of `length` bytes announced in Content-Length and written as it is provided.
  void set_content_provider(std::size_t length, const std::string& content_type,
                            ContentProvider provider);
  // A body without Content-Length that ends when the connection closes.
  void set_content_provider(const std::string& content_type,
                            ContentProviderWithoutLength provider);

  // What a provider announced and writes (not part of the handlers' vocabulary).
  std::size_t provided_length = 0;
  ContentProvider provider;
  ContentProviderWithoutLength provider_without_length;
};

using Handler = std::function<void(const Request& request, Response& response)>;

// The routes of a server: GET (which answers HEAD too, with the same headers and no
// body), each a pattern the whole path must match (std::regex).
class Server {
 public:
  Server& Get(const std::string& pattern, Handler handler);

  // The first route whose pattern matches `request.path`, run on `response`; false when
  // no route matches.
  bool Route(Request& request, Response& response) const;

 private:
  std::vector<std::pair<std::regex, Handler>> get_routes_;
};

}  // namespace http

// Accepts connections on 127.0.0.1 at a free port and serves each on its own thread
// until destruction, which stops accepting, tells `stopping()` to everyone, and joins.
class LoopbackListener {
 public:
  // `serve` gets each connection's socket; the connection closes when it returns.
  explicit LoopbackListener(std::function<void(LoopbackSocket&)> serve);
  ~LoopbackListener() { Stop(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Stops accepting, tells `stopping()` to everyone and joins every thread; the
  // connections' threads may still use the listener meanwhile.
  void Stop();

  int port() const { return port_; }
  bool stopping() const { return stopping_.load(); }
  const std::atomic<bool>& stopping_flag() const { return stopping_; }

 private:
  void Accept();

  std::function<void(LoopbackSocket&)> serve_;
  int port_ = -1;  // before listener_, which sets it
  LoopbackSocket listener_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// An HTTP/1.x server on 127.0.0.1 at a free port, serving each connection on a thread of
// its own. Every answer closes its connection.
class HttpTestServer {
 public:
  // `setup` registers the routes; the constructor returns once the server accepts
  // connections.
  explicit HttpTestServer(const std::function<void(http::Server&)>& setup);
  ~HttpTestServer();  // stops, then joins every connection's thread
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int port() const { return listener_->port(); }
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  // Every request so far, in arrival order; recorded before its handler runs.
  std::vector<RecordedRequest> requests() const;
  // True once the destructor has begun; handlers that hold a connection open (a silent
  // or slow server) poll it so that the server can stop.
  bool stopping() const { return listener_->stopping(); }

 private:
  void Serve(LoopbackSocket& socket);

  http::Server routes_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  // Last: stopped and joined first, while the routes and the records still exist.
  std::unique_ptr<LoopbackListener> listener_;
};

// A bare TCP server on 127.0.0.1 at a free port for answers no well-behaved server
// gives: a body longer than announced, lengths that disagree, a trickle, an endless page.
// Every connection gets its own thread: the request head is read, then `reply` writes
// whatever bytes it likes, and the connection closes when `reply` returns.
class RawHttpServer {
 public:
  class Connection {
   public:
    Connection(LoopbackSocket& socket, const std::atomic<bool>& stopping)
        : socket_(socket), stopping_(stopping) {}
    // Sends all of `bytes`. False once the client has hung up or the server is stopping.
    bool Send(std::string_view bytes);
    bool stopping() const { return stopping_.load(); }

   private:
    LoopbackSocket& socket_;
    const std::atomic<bool>& stopping_;
  };

  explicit RawHttpServer(std::function<void(Connection&)> reply);
  ~RawHttpServer();  // stops, then joins every connection's thread
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:<port>"

 private:
  std::function<void(Connection&)> reply_;
  std::unique_ptr<LoopbackListener> listener_;
};

// Routes serving the files below `root` (a folder laid out like the update server) for
// GET and HEAD with Content-Length; 404 for anything else, paths leading out of `root`
// included.
std::function<void(http::Server&)> ServeFolder(std::string root);

// Sends `request` as it is to 127.0.0.1:`port` and returns every byte of the answer until
// the server closes; "" when nothing listens there. For checks of the servers themselves.
std::string ExchangeRaw(int port, std::string_view request);

}  // namespace quillet::testing

// The handlers are written with cpp-httplib's names (see quillet::testing::http).
namespace httplib = quillet::testing::http;
