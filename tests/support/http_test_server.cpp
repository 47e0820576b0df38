#include "tests/support/http_test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/temp_dir.h"

namespace quillet::testing {
namespace {

// How long a server waits on a socket before it looks at `stopping` again.
constexpr int kPollMs = 20;
// A request head larger than this is not a request these servers answer.
constexpr std::size_t kMaxHead = 64 * 1024;

// Waits until `ready` says the socket can go on; false when it failed or the server is
// stopping.
template <typename WaitOnce>
bool WaitUnlessStopping(const std::atomic<bool>& stopping, WaitOnce wait_once) {
  while (!stopping.load()) {
    switch (wait_once()) {
      case LoopbackSocket::Wait::kReady:
        return true;
      case LoopbackSocket::Wait::kFailed:
        return false;
      case LoopbackSocket::Wait::kTimedOut:
        break;
    }
  }
  return false;
}

bool SendAll(LoopbackSocket& socket, const std::atomic<bool>& stopping, std::string_view bytes) {
  while (!bytes.empty()) {
    if (!WaitUnlessStopping(stopping, [&] { return socket.WaitWritable(kPollMs); })) return false;
    const long sent = socket.Send(bytes.data(), bytes.size());
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// The request head up to and including its empty line; "" when the client sent none.
std::string ReadHead(LoopbackSocket& socket, const std::atomic<bool>& stopping) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
    if (!WaitUnlessStopping(stopping, [&] { return socket.WaitReadable(kPollMs); })) return "";
    const long got = socket.Receive(buffer, sizeof(buffer));
    if (got <= 0) return "";
    head.append(buffer, static_cast<std::size_t>(got));
  }
  const std::size_t end = head.find("\r\n\r\n");
  return end == std::string::npos ? "" : head.substr(0, end + 4);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes decoded; anything else as it is.
std::string DecodePercent(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Parses "METHOD TARGET VERSION" and the header lines; false for anything else.
bool ParseHead(std::string_view head, RecordedRequest& request) {
  std::size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const std::size_t first_space = request_line.find(' ');
  const std::size_t last_space = request_line.rfind(' ');
  if (first_space == std::string_view::npos || last_space == first_space) return false;
  request.method = std::string(request_line.substr(0, first_space));
  std::string_view target = request_line.substr(first_space + 1, last_space - first_space - 1);
  request.version = std::string(request_line.substr(last_space + 1));
  if (request.version.rfind("HTTP/1.", 0) != 0 || target.empty()) return false;
  request.path = DecodePercent(target.substr(0, target.find('?')));
  for (std::size_t start = line_end + 2; start < head.size();) {
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end - start);
    start = line_end + 2;
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    request.headers.emplace(std::string(Trimmed(line.substr(0, colon))),
                            std::string(Trimmed(line.substr(colon + 1))));
  }
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Writes `response` to the client: the head, then (but for HEAD) the body from the
// content or its provider. A provider that returns false drops the connection there.
void WriteResponse(LoopbackSocket& socket, const std::atomic<bool>& stopping,
                   const std::string& method, http::Response& response) {
  const bool provided = static_cast<bool>(response.provider);
  const bool unannounced = static_cast<bool>(response.provider_without_length);
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     Reason(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  if (!unannounced && response.headers.count("Content-Length") == 0) {
    const std::size_t length = provided ? response.provided_length : response.body.size();
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  if (!SendAll(socket, stopping, head) || method == "HEAD") return;

  if (!provided && !unannounced) {
    SendAll(socket, stopping, response.body);
    return;
  }
  std::size_t offset = 0;
  bool writable = true;
  bool more = true;
  http::DataSink sink;
  sink.write = [&](const char* data, std::size_t size) {
    writable = writable && SendAll(socket, stopping, std::string_view(data, size));
    if (writable) offset += size;
    return writable;
  };
  sink.done = [&more] { more = false; };
  sink.is_writable = [&writable] { return writable; };
  if (provided) {
    while (offset < response.provided_length && writable && !stopping.load()) {
      if (!response.provider(offset, response.provided_length - offset, sink)) return;
    }
  } else {
    while (more && writable && !stopping.load()) {
      if (!response.provider_without_length(offset, sink)) return;
    }
  }
}

}  // namespace

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](unsigned char x, unsigned char y) {
                                        return std::tolower(x) < std::tolower(y);
                                      });
}

namespace http {

std::string Request::get_header_value(const std::string& name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

void Response::set_header(const std::string& name, const std::string& value) {
  headers.emplace(name, value);
}

void Response::set_content(std::string content, const std::string& content_type) {
  body = std::move(content);
  headers.erase("Content-Type");
  set_header("Content-Type", content_type);
}

void Response::set_content(const char* data, std::size_t size, const std::string& content_type) {
  set_content(std::string(data, size), content_type);
}

void Response::set_redirect(const std::string& location, int redirect_status) {
  headers.erase("Location");
  set_header("Location", location);
  status = redirect_status;
}

void Response::set_content_provider(std::size_t length, const std::string& content_type,
                                    ContentProvider content_provider) {
  headers.erase("Content-Type");
  set_header("Content-Type", content_type);
  provided_length = length;
  provider = std::move(content_provider);
}

void Response::set_content_provider(const std::string& content_type,
                                    ContentProviderWithoutLength content_provider) {
  headers.erase("Content-Type");
  set_header("Content-Type", content_type);
  provider_without_length = std::move(content_provider);
}

Server& Server::Get(const std::string& pattern, Handler handler) {
  get_routes_.emplace_back(std::regex(pattern), std::move(handler));
  return *this;
}

bool Server::Route(Request& request, Response& response) const {
  if (request.method != "GET" && request.method != "HEAD") return false;
  for (const auto& [pattern, handler] : get_routes_) {
    if (std::regex_match(request.path, request.matches, pattern)) {
      response.status = 200;
      handler(request, response);
      return true;
    }
  }
  return false;
}

}  // namespace http

LoopbackListener::LoopbackListener(std::function<void(LoopbackSocket&)> serve)
    : serve_(std::move(serve)), listener_(LoopbackSocket::Listen(port_)) {
  if (!listener_.valid()) {
    ADD_FAILURE() << "the test server could not listen on a loopback port";
    return;
  }
  // The socket listens already: connections made from now on wait in the backlog until
  // the thread accepts them.
  acceptor_ = std::thread([this] { Accept(); });
}

void LoopbackListener::Stop() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  // No new connection threads once the acceptor has ended.
  for (std::thread& connection : connections_) connection.join();
  connections_.clear();
}

void LoopbackListener::Accept() {
  while (WaitUnlessStopping(stopping_, [this] { return listener_.WaitReadable(kPollMs); })) {
    LoopbackSocket socket = listener_.Accept();
    if (!socket.valid()) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.emplace_back([this, connection = std::make_shared<LoopbackSocket>(
                                         std::move(socket))] { serve_(*connection); });
  }
}

HttpTestServer::HttpTestServer(const std::function<void(http::Server&)>& setup) {
  if (setup) setup(routes_);
  listener_ = std::make_unique<LoopbackListener>([this](LoopbackSocket& socket) { Serve(socket); });
}

HttpTestServer::~HttpTestServer() { listener_->Stop(); }

std::string HttpTestServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void HttpTestServer::Serve(LoopbackSocket& socket) {
  const std::atomic<bool>& stopping = listener_->stopping_flag();
  const std::string head = ReadHead(socket, stopping);
  if (head.empty()) return;
  http::Request request;
  http::Response response;
  if (!ParseHead(head, request)) {
    response.status = 400;
    WriteResponse(socket, stopping, "GET", response);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
  }
  if (!routes_.Route(request, response)) {
    response = http::Response();
    response.status = 404;
  }
  WriteResponse(socket, stopping, request.method, response);
}

bool RawHttpServer::Connection::Send(std::string_view bytes) {
  return SendAll(socket_, stopping_, bytes);
}

RawHttpServer::RawHttpServer(std::function<void(Connection&)> reply) : reply_(std::move(reply)) {
  listener_ = std::make_unique<LoopbackListener>([this](LoopbackSocket& socket) {
    const std::atomic<bool>& stopping = listener_->stopping_flag();
    // The reply starts once the whole request head is in, as a real server's would.
    if (ReadHead(socket, stopping).empty()) return;
    Connection connection(socket, stopping);
    reply_(connection);
  });
}

RawHttpServer::~RawHttpServer() { listener_->Stop(); }

std::string RawHttpServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(listener_->port());
}

std::function<void(http::Server&)> ServeFolder(std::string root) {
  return [root = std::move(root)](http::Server& server) {
    server.Get(R"(/.*)", [root](const http::Request& request, http::Response& response) {
      const std::filesystem::path relative =
          PathFromUtf8(request.path).relative_path().lexically_normal();
      if (relative.empty() || *relative.begin() == "..") {
        response.status = 404;
        return;
      }
      const std::filesystem::path file = PathFromUtf8(root) / relative;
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
      response.set_content(std::move(body), "application/octet-stream");
    });
  };
}

std::string ExchangeRaw(int port, std::string_view request) {
  LoopbackSocket socket = LoopbackSocket::Connect(port);
  const std::atomic<bool> never_stopping{false};
  if (!socket.valid() || !SendAll(socket, never_stopping, request)) return "";
  std::string answer;
  char buffer[4096];
  while (socket.WaitReadable(10'000) == LoopbackSocket::Wait::kReady) {
    const long got = socket.Receive(buffer, sizeof(buffer));
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  return answer;
}

}  // namespace quillet::testing
