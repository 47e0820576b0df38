#pragma once

namespace quillet::testing {

// The system's number of the calling thread (never 0).
int SystemThreadId();

// True once the thread numbered `thread` has ended, within a few seconds: a joined
// thread may linger in the system's list for a moment after it has ended.
bool SystemThreadEnded(int thread);

}  // namespace quillet::testing
