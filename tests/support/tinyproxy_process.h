#pragma once

#include <string>
#include <sys/types.h>

#include "tests/support/temp_dir.h"

namespace quillet::testing {

// A tinyproxy on a free loopback port, run in the foreground from a generated
// configuration that admits 127.0.0.1 and, when `user` is not empty, demands Basic
// proxy authentication with `user` and `password`. It is stopped on destruction.
class TinyproxyProcess {
 public:
  TinyproxyProcess(const std::string& user, const std::string& password);
  ~TinyproxyProcess();
  TinyproxyProcess(const TinyproxyProcess&) = delete;
  TinyproxyProcess& operator=(const TinyproxyProcess&) = delete;

  // False when tinyproxy is not installed or did not start listening; `problem()` says why.
  bool running() const { return pid_ > 0; }
  const std::string& problem() const { return problem_; }
  std::string host() const { return "127.0.0.1"; }
  int port() const { return port_; }
  // tinyproxy's own log, for failure messages.
  std::string Log() const;

 private:
  bool Start(const std::string& user, const std::string& password);
  void Stop();

  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = -1;
  std::string problem_;
};

// A loopback TCP port that was free a moment ago, or -1.
int FindFreeLoopbackPort();

// True once something accepts TCP connections on 127.0.0.1:`port`.
bool CanConnectToLoopbackPort(int port);

}  // namespace quillet::testing
