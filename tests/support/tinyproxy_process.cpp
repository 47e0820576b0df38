/*
 * Runs a real tinyproxy as a child process for proxy tests. The constructor makes up to three
 * attempts, each of which picks a free port, writes a configuration, spawns the program and polls
 * until the port accepts connections. The child's process id is stored only once that succeeds, so
 * `pid_` being positive means a proxy that was seen listening and that Stop must end and reap.
 */
#include "tests/support/tinyproxy_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace quillet::testing {
namespace {

constexpr std::chrono::seconds kStartBound{10};
constexpr std::chrono::seconds kStopBound{5};
constexpr std::chrono::milliseconds kPollStep{10};

class Socket {
 public:
  // Close-on-exec keeps the descriptor out of a spawned child.
  Socket() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Reaps `pid` if it has ended; true when it has.
bool HasEnded(pid_t pid) {
  int status = 0;
  // A true result also consumes the child's exit status, so the id must not be waited for or
  // signalled afterwards.
  return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

int FindFreeLoopbackPort() {
  Socket socket_;
  if (socket_.fd() < 0) return -1;
  // Port 0 lets the system choose; getsockname then tells which port it was. The socket closes on
  // return, so the port is free again but not reserved.
  sockaddr_in address = Loopback(0);
  if (bind(socket_.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  socklen_t size = sizeof address;
  if (getsockname(socket_.fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0) return -1;
  return ntohs(address.sin_port);
}

bool CanConnectToLoopbackPort(int port) {
  Socket socket_;
  if (socket_.fd() < 0) return false;
  sockaddr_in address = Loopback(port);
  return connect(socket_.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

TinyproxyProcess::TinyproxyProcess(const std::string& user, const std::string& password) {
  // Another process may take the port between our probe and tinyproxy's bind: try again.
  for (int attempt = 0; attempt < 3 && !running(); ++attempt) {
    if (!Start(user, password)) continue;
  }
}

// Runs before the members are destroyed, so tinyproxy has ended by the time its folder with the
// configuration and log is removed.
TinyproxyProcess::~TinyproxyProcess() { Stop(); }

bool TinyproxyProcess::Start(const std::string& user, const std::string& password) {
  port_ = FindFreeLoopbackPort();
  if (port_ < 0) {
    problem_ = "no free loopback port";
    return false;
  }
  std::string config = "Port " + std::to_string(port_) +
                       "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\nLogLevel Info\n"
                       "LogFile \"" + dir_.Join("tinyproxy.log") + "\"\n";
  if (!user.empty()) config += "BasicAuth " + user + " " + password + "\n";
  const std::string config_path = dir_.Join("tinyproxy.conf");
  WriteFileBytes(config_path, config);

  std::string program = "tinyproxy";
  // In the foreground the spawned process is the server itself; a daemon would fork away and `pid`
  // would no longer name it.
  std::string foreground = "-d";
  std::string config_flag = "-c";
  std::vector<char*> argv = {program.data(), foreground.data(), config_flag.data(),
                             const_cast<char*>(config_path.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "tinyproxy", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    problem_ = "tinyproxy could not be started (is it installed?)";
    return false;
  }

  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  while (std::chrono::steady_clock::now() < deadline) {
    // Checked before connecting, so that a tinyproxy already seen to have ended isn't taken for
    // running because another process answers on the port.
    if (HasEnded(pid)) {
      problem_ = "tinyproxy ended at start-up: " + Log();
      return false;
    }
    if (CanConnectToLoopbackPort(port_)) {
      pid_ = pid;
      problem_.clear();
      return true;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  // Killed and reaped here, since `pid_` was not set and Stop would not know of this child.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  problem_ = "tinyproxy did not listen within the bound: " + Log();
  return false;
}

void TinyproxyProcess::Stop() {
  // The guard is vital: kill with -1 would signal every process this user may signal. Resetting
  // `pid_` at the end makes a second Stop harmless.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopBound;
  while (!HasEnded(pid_)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // SIGTERM was not obeyed within five seconds. SIGKILL can't be ignored, so the blocking wait
      // that follows ends.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  pid_ = -1;
}

std::string TinyproxyProcess::Log() const {
  // ReadFileBytes would fail the test on a missing file, and tinyproxy may have ended before it
  // wrote a log.
  if (access(dir_.Join("tinyproxy.log").c_str(), R_OK) != 0) return "";
  return ReadFileBytes(dir_.Join("tinyproxy.log"));
}

}  // namespace quillet::testing
