#pragma once

#include <chrono>
#include <functional>

namespace quillet::testing {

enum class BoundedResult { kTrue, kFalse, kTimedOut };

// Runs `call` and waits for it at most `limit`, so that a regression that blocks or loops
// for ever fails the test instead of hanging it. On POSIX the call runs in a forked
// child, killed and reported as kTimedOut at the bound; its effects on memory stay in the
// child and only the returned truth comes back. On Windows it runs on a thread, and a
// call still running at the bound ends the test program with a failure.
BoundedResult RunBounded(const std::function<bool()>& call,
                         std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace quillet::testing
