/*
 * Identifies threads by kernel id and detects a thread's end by its entry under /proc/self/task
 * disappearing, polling for up to five seconds on a clock that doesn't jump.
 */
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/thread_probe.h"

namespace quillet::testing {

int SystemThreadId() { return static_cast<int>(gettid()); }

bool SystemThreadEnded(int thread) {
  const std::string entry = "/proc/self/task/" + std::to_string(thread);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::filesystem::exists(entry)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace quillet::testing
