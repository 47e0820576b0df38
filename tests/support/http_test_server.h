#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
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

// Handlers serving the files below `root` (a folder laid out like the update server) for
// GET and HEAD with Content-Length; 404 for anything else, paths leading out of `root`
// included.
std::function<void(httplib::Server&)> ServeFolder(std::string root);

}  // namespace quillet::testing
