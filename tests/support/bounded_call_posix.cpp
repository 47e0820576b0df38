#include "tests/support/bounded_call.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace quillet::testing {

BoundedResult RunBounded(const std::function<bool()>& call, std::chrono::milliseconds limit) {
  const pid_t child = fork();
  if (child < 0) return BoundedResult::kFalse;
  if (child == 0) _exit(call() ? 0 : 1);

  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return BoundedResult::kTimedOut;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? BoundedResult::kTrue : BoundedResult::kFalse;
}

}  // namespace quillet::testing
