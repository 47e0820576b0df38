#pragma once

#include <chrono>
#include <functional>

namespace quillet::testing {

enum class BoundedResult { kTrue, kFalse, kTimedOut };

// Runs `call` in a forked child and waits for it at most `limit`: a call that blocks or
// loops for ever is killed and reported as kTimedOut, so a regression fails the test
// instead of hanging it. The child's effects on memory stay in the child; only the
// returned truth comes back.
BoundedResult RunBounded(const std::function<bool()>& call,
                         std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace quillet::testing
