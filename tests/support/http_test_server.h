#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillet::testing {

// Header names compare without regard to case, as HTTP wants.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

struct RecordedRequest {
  std::string method;
  std::string path;  // without the query
  std::string version;  // "HTTP/1.0", "HTTP/1.1"
  std::multimap<std::string, std::string, CaseInsensitiveLess> headers;
};

// A cpp-httplib server on 127.0.0.1 at a free port, serving from its own threads.
class HttpTestServer {
 public:
  // `setup` registers the handlers before the server starts listening; the constructor
  // returns once the server accepts connections. `setup` must not install a pre-routing
  // handler: the server uses it to record requests.
  explicit HttpTestServer(const std::function<void(httplib::Server&)>& setup);
  ~HttpTestServer();  // stops and joins
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  // Every request so far, in arrival order; recorded before its handler runs.
  std::vector<RecordedRequest> requests() const;
  // True once the destructor has begun; handlers that hold a connection open (a silent
  // or slow server) poll it so that the server can stop.
  bool stopping() const { return stopping_.load(); }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

// A bare TCP server on 127.0.0.1 at a free port for answers no well-behaved server library
// gives: a body longer than announced, lengths that disagree, a trickle, an endless page.
// Every connection gets its own thread: the request head is read, then `reply` writes
// whatever bytes it likes, and the connection closes when `reply` returns.
class RawHttpServer {
 public:
  class Connection {
   public:
    Connection(int socket, const std::atomic<bool>& stopping)
        : socket_(socket), stopping_(stopping) {}
    // Sends all of `bytes`. False once the client has hung up or the server is stopping.
    bool Send(std::string_view bytes);
    bool stopping() const { return stopping_.load(); }

   private:
    int socket_;
    const std::atomic<bool>& stopping_;
  };

  explicit RawHttpServer(std::function<void(Connection&)> reply);
  ~RawHttpServer();  // stops, then joins every connection's thread
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:<port>"

 private:
  void Accept();
  void Serve(int socket);

  std::function<void(Connection&)> reply_;
  int listener_ = -1;
  int port_ = -1;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// Handlers serving the files below `root` (a folder laid out like the update server) for
// GET and HEAD with Content-Length; 404 for anything else, paths leading out of `root`
// included.
std::function<void(httplib::Server&)> ServeFolder(std::string root);

}  // namespace quillet::testing
