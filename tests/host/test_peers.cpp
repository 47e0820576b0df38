// quillet-test-peers: the network peers of the Windows tests, which run under Wine and
// cannot start Linux servers themselves. Starts an HTTP server with a fixed set of
// scenarios and two tinyproxies (one open, one demanding Basic authentication), passes
// their addresses in the environment, runs the given command and returns its status.
//
//   quillet-test-peers -- wine some_test.exe
//
// QUILLET_TEST_SERVER   http://127.0.0.1:<port>
// QUILLET_TEST_PROXY    127.0.0.1:<port> (open)
// QUILLET_TEST_AUTH_PROXY 127.0.0.1:<port> (user "quillet", password "s3cret")
//
// Below /trickle/ every path is a page that arrives one byte every 2 s; below /silent/
// every request is taken and never answered.

#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http_test_server.h"
#include "tests/support/tinyproxy_process.h"

namespace {

using quillet::testing::HttpTestServer;
using quillet::testing::RecordedRequest;
using quillet::testing::TinyproxyProcess;

std::string Gzip(const std::string& text) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string Describe(const RecordedRequest& request) {
  std::string text = request.method + " " + request.path + " " + request.version + "\n";
  for (const auto& [name, value] : request.headers) {
    // Added by the server itself, not sent by the client.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    text += name + ": " + value + "\n";
  }
  return text;
}

// The text the scenarios send; long enough to arrive in several pieces.
std::string GzipText() {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of the gzip body\n";
  return text;
}

void Scenarios(httplib::Server& server, HttpTestServer*& self) {
  server.Get("/plain", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("plain body", "application/octet-stream");
  });
  server.Get("/gzip", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Encoding", "gzip");
    response.set_content(Gzip(GzipText()), "application/octet-stream");
  });
  server.Get("/gzip-truncated", [](const httplib::Request&, httplib::Response& response) {
    const std::string whole = Gzip(GzipText());
    response.set_header("Content-Encoding", "gzip");
    response.set_content(whole.substr(0, whole.size() / 2), "application/octet-stream");
  });
  server.Get("/short", [](const httplib::Request&, httplib::Response& response) {
    // Announces 1000 bytes, sends 10 and hangs up.
    response.set_content_provider(1000, "application/octet-stream",
                                  [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset > 0) return false;
                                    sink.write("ten bytes!", 10);
                                    return true;
                                  });
  });
  server.Get(R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    response.status = std::atoi(request.matches[1].str().c_str());
    response.set_content("the server's own page", "text/plain");
  });
  server.Get(R"(/redirect/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    const int left = std::atoi(request.matches[1].str().c_str());
    if (left == 0) {
      response.set_content("arrived", "text/plain");
    } else {
      response.set_redirect("/redirect/" + std::to_string(left - 1));
    }
  });
  server.Get("/redirect-to-file", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("file:///etc/passwd");
  });
  server.Get("/slow", [&self](const httplib::Request&, httplib::Response& response) {
    // One byte every 100 ms for two seconds, unless the server stops first.
    response.set_content_provider(20, "application/octet-stream",
                                  [&self](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                    if (self == nullptr || self->stopping()) return false;
                                    sink.write("x", 1);
                                    return true;
                                  });
  });
  server.Get(R"(/trickle/.*)", [&self](const httplib::Request& request,
                                       httplib::Response& response) {
    // A server that keeps sending, too slowly to be of use: one byte every 2 s of a body
    // announced as 100000 bytes, until the client hangs up or the server stops. The
    // file named by QUILLET_TEST_TRICKLE_STARTED, if any, gets a line when it starts.
    if (const char* started = std::getenv("QUILLET_TEST_TRICKLE_STARTED")) {
      if (std::FILE* file = std::fopen(started, "a")) {
        std::fprintf(file, "%s\n", request.path.c_str());
        std::fclose(file);
      }
    }
    response.set_content_provider(
        100000, "text/html", [&self](std::size_t, std::size_t, httplib::DataSink& sink) {
          for (int i = 0; i < 20; ++i) {
            // Pacing the server, not waiting for anything.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (self == nullptr || self->stopping()) return false;
          }
          return sink.write("x", 1);
        });
  });
  server.Get(R"(/silent/.*)", [&self](const httplib::Request&, httplib::Response& response) {
    // A server that takes the request and answers nothing, until the server stops.
    while (self != nullptr && !self->stopping()) {
      // Pacing the server, not waiting for anything.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    response.set_content("late", "text/plain");
  });
  server.Get("/echo", [&self](const httplib::Request&, httplib::Response& response) {
    const std::vector<RecordedRequest> requests = self->requests();
    response.set_content(Describe(requests.back()), "text/plain");
  });
  server.Get("/previous", [&self](const httplib::Request&, httplib::Response& response) {
    const std::vector<RecordedRequest> requests = self->requests();
    response.set_content(requests.size() >= 2 ? Describe(requests[requests.size() - 2]) : "",
                         "text/plain");
  });
}

}  // namespace

int main(int argc, char* argv[]) {
  int first = 1;
  if (argc < 3 || std::strcmp(argv[1], "--") != 0) {
    std::fprintf(stderr, "usage: quillet-test-peers -- COMMAND [ARGUMENT...]\n");
    return 2;
  }
  first = 2;

  HttpTestServer* self = nullptr;
  HttpTestServer server([&self](httplib::Server& s) { Scenarios(s, self); });
  self = &server;
  TinyproxyProcess open_proxy("", "");
  TinyproxyProcess auth_proxy("quillet", "s3cret");
  if (!open_proxy.running() || !auth_proxy.running()) {
    std::fprintf(stderr, "quillet-test-peers: tinyproxy did not start: %s%s\n",
                 open_proxy.problem().c_str(), auth_proxy.problem().c_str());
    return 1;
  }
  setenv("QUILLET_TEST_SERVER", server.base_url().c_str(), 1);
  setenv("QUILLET_TEST_PROXY", ("127.0.0.1:" + std::to_string(open_proxy.port())).c_str(), 1);
  setenv("QUILLET_TEST_AUTH_PROXY", ("127.0.0.1:" + std::to_string(auth_proxy.port())).c_str(), 1);

  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[first], argv + first);
    std::perror("quillet-test-peers: cannot run the command");
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
