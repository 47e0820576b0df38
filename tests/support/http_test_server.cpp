#include "tests/support/http_test_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace quillet::testing {

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](unsigned char x, unsigned char y) {
                                        return std::tolower(x) < std::tolower(y);
                                      });
}

HttpTestServer::HttpTestServer(const std::function<void(httplib::Server&)>& setup) {
  if (setup) setup(server_);
  server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.path = request.path;
    recorded.version = request.version;
    for (const auto& [name, value] : request.headers) recorded.headers.emplace(name, value);
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(recorded));
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // The listening socket exists once bind_to_any_port returns, so connections made from
  // then on wait in the backlog until the thread accepts them.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    ADD_FAILURE() << "the test HTTP server could not bind to a loopback port";
    return;
  }
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() does nothing to a server whose loop has not begun, so the destructor could
  // otherwise wait forever on a loop that starts after it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server_.is_running()) ADD_FAILURE() << "the test HTTP server did not start";
}

HttpTestServer::~HttpTestServer() {
  stopping_ = true;
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpTestServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

namespace {

// How long a raw server waits on a socket before it looks at `stopping` again.
constexpr int kRawPollMs = 20;

// Closes a connection's socket however its reply ends.
class SocketCloser {
 public:
  explicit SocketCloser(int socket) : socket_(socket) {}
  ~SocketCloser() { close(socket_); }
  SocketCloser(const SocketCloser&) = delete;
  SocketCloser& operator=(const SocketCloser&) = delete;

 private:
  int socket_;
};

// Waits until `socket` is ready for `events`; false once the server is stopping.
bool WaitFor(int socket, short events, const std::atomic<bool>& stopping) {
  pollfd entry{socket, events, 0};
  while (!stopping.load()) {
    const int ready = poll(&entry, 1, kRawPollMs);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

}  // namespace

bool RawHttpServer::Connection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!WaitFor(socket_, POLLOUT, stopping_)) return false;
    const ssize_t sent = send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

RawHttpServer::RawHttpServer(std::function<void(Connection&)> reply) : reply_(std::move(reply)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "the raw test server could not listen on a loopback port";
    return;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

RawHttpServer::~RawHttpServer() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  // No new connection threads once the acceptor has ended.
  for (std::thread& connection : connections_) connection.join();
  if (listener_ >= 0) close(listener_);
}

std::string RawHttpServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void RawHttpServer::Accept() {
  while (WaitFor(listener_, POLLIN, stopping_)) {
    const int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.emplace_back([this, socket] { Serve(socket); });
  }
}

void RawHttpServer::Serve(int socket) {
  SocketCloser closer(socket);
  // The reply starts once the whole request head is in, as a real server's would.
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && WaitFor(socket, POLLIN, stopping_)) {
    const ssize_t got = recv(socket, buffer, sizeof(buffer), 0);
    if (got <= 0) break;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  if (head.find("\r\n\r\n") != std::string::npos) {
    Connection connection(socket, stopping_);
    reply_(connection);
  }
}

std::function<void(httplib::Server&)> ServeFolder(std::string root) {
  return [root = std::move(root)](httplib::Server& server) {
    server.Get(R"(/.*)", [root](const httplib::Request& request, httplib::Response& response) {
      const std::filesystem::path relative =
          std::filesystem::path(request.path).relative_path().lexically_normal();
      const std::string text = relative.generic_string();
      if (text.empty() || text == ".." || text.rfind("../", 0) == 0) {
        response.status = 404;
        return;
      }
      const std::filesystem::path file = std::filesystem::path(root) / relative;
      std::error_code error;
      if (!std::filesystem::is_regular_file(file, error)) {
        response.status = 404;
        return;
      }
      std::ifstream in(file, std::ios::binary);
      if (!in) {
        response.status = 404;
        return;
      }
      std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // httplib answers HEAD through the GET handler: same headers, no body.
      response.set_content(std::move(body), "application/octet-stream");
    });
  };
}

}  // namespace quillet::testing
