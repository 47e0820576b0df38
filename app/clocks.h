#pragma once

#include <chrono>
#include <cstdint>

namespace quillet {

// The clocks behind the status log's time prefix and the window's throttles. An apply
// reports its progress for every 1024 bytes, a million times for a large file, and each
// report logs a line: the coarse clocks are read without a system call, at the
// resolution of the system's tick (a few milliseconds), while the local time of day may
// cost one (glibc looks at the time-zone file at every call unless TZ is set), so it is
// read only when the coarse wall clock's second has changed.

// Whole seconds since 1970 (UTC) by the coarse wall clock. It may keep what it last
// read: call it from one thread (the window's).
std::int64_t CoarseWallSeconds();

// The coarse monotonic clock: only differences between its readings mean anything.
std::chrono::steady_clock::time_point CoarseMonotonicNow();

// The local time of day now, in seconds since midnight (0 ... 86399); 0 where the
// system cannot tell it.
int LocalTimeOfDay();

}  // namespace quillet
