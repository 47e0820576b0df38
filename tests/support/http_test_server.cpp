#include "tests/support/http_test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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
