// The HTTPS client against a TLS server (cpp-httplib's, on Linux only).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.h"
#include "tests/support/temp_dir.h"

// Makes a short-lived self-signed certificate with the openssl command, serves one page over TLS
// on the loopback address and asks HttpClient to fetch it. The server runs in a thread of its own
// while the client runs in the test's thread, so the server has to be stopped before that thread
// can be joined. The fetch must fail with an error that mentions the certificate, and none of the
// page may reach the receiving stream.
extern char** environ;

namespace quillet {
namespace {

using testing::TempDir;

// Runs a program to completion; true when it exited with 0.
bool RunProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change before the spawn; the null
  // added after them ends the list.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(HttpClientTest, HttpsChecksTheServerCertificate) {
  TempDir dir;
  const std::string key = dir.Join("key.pem");
  const std::string cert = dir.Join("cert.pem");
  if (!RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
            cert, "-days", "1", "-subj", "/CN=127.0.0.1"})) {
    GTEST_SKIP() << "openssl could not make a test certificate";
  }
  httplib::SSLServer tls(cert.c_str(), key.c_str());
  ASSERT_TRUE(tls.is_valid());
  tls.Get("/page", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("secret page", "text/plain");
  });
  // The port is bound before the thread starts, so the client can connect at once and waits in the
  // queue until the server accepts.
  const int port = tls.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&tls] { tls.listen_after_bind(); });

  HttpClient client;
  MemoryReceiveStream body;
  HttpResult result = client.Get("https://127.0.0.1:" + std::to_string(port) + "/page", body);
  tls.stop();
  serving.join();
  // The scheme is supported, and a certificate nobody vouches for is refused.
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("certificate"), std::string::npos) << result.error;
  EXPECT_TRUE(body.data().empty());
}

}  // namespace
}  // namespace quillet
