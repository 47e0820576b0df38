#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "tests/support/bounded_call.h"

namespace quillet::testing {

// Windows has no fork: the call runs on a thread of its own, and its effects on memory
// stay. A call still running at the bound cannot be stopped safely (it uses the test's
// own variables), so the test program ends there with the failure, rather than hang.
BoundedResult RunBounded(const std::function<bool()>& call, std::chrono::milliseconds limit) {
  auto result = std::make_shared<std::promise<bool>>();
  std::future<bool> answer = result->get_future();
  std::thread worker([&call, result] {
    try {
      result->set_value(call());
    } catch (...) {
      result->set_value(false);
    }
  });
  if (answer.wait_for(limit) == std::future_status::timeout) {
    std::fprintf(stderr, "%s: a bounded call did not end within %lld ms\n",
                 ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  worker.join();
  return answer.get() ? BoundedResult::kTrue : BoundedResult::kFalse;
}

}  // namespace quillet::testing
