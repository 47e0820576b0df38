#include "app/clocks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace quillet {
namespace {

// The coarse clocks are a few milliseconds behind at most: against the standard library's
// clocks they agree to the second, whatever epoch and unit each system counts in.
TEST(ClocksTest, CoarseWallClockIsTheTimeOfDay) {
  const std::int64_t before = std::time(nullptr);
  const std::int64_t coarse = CoarseWallSeconds();
  const std::int64_t after = std::time(nullptr);
  EXPECT_GE(coarse, before - 1);
  EXPECT_LE(coarse, after + 1);
}

// The next second shows, however the system tells that the last one has ended.
TEST(ClocksTest, CoarseWallClockMovesOn) {
  const std::int64_t first = CoarseWallSeconds();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::int64_t next = first;
  while (next == first && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    next = CoarseWallSeconds();
  }
  EXPECT_GT(next, first);
  const std::int64_t now = std::time(nullptr);
  EXPECT_GE(next, now - 1);
  EXPECT_LE(next, now + 1);
}

TEST(ClocksTest, LocalTimeOfDayIsTheLocalTime) {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  ASSERT_NE(local, nullptr);
  const int expected = local->tm_hour * 3600 + local->tm_min * 60 + local->tm_sec;
  const int read = LocalTimeOfDay();
  ASSERT_GE(read, 0);
  ASSERT_LT(read, 86400);
  // Seconds apart at most, around midnight too.
  const int apart = std::abs(read - expected);
  EXPECT_LE(std::min(apart, 86400 - apart), 2) << read << " against " << expected;
}

TEST(ClocksTest, CoarseMonotonicClockKeepsPaceAndNeverGoesBack) {
  const auto steady_start = std::chrono::steady_clock::now();
  const auto start = CoarseMonotonicNow();
  auto last = start;
  // Until the coarse clock has moved on by many ticks.
  while (last - start < std::chrono::milliseconds(100)) {
    const auto now = CoarseMonotonicNow();
    ASSERT_GE(now, last);
    last = now;
  }
  const auto steady_elapsed = std::chrono::steady_clock::now() - steady_start;
  // The same stretch of time by both clocks, in the same unit: a wrong scale is a factor
  // of ten or more; the slack is for this thread being held up between the readings.
  const auto coarse_elapsed = last - start;
  EXPECT_GT(steady_elapsed, coarse_elapsed / 2);
  EXPECT_LT(steady_elapsed, coarse_elapsed * 2 + std::chrono::seconds(1));
}

}  // namespace
}  // namespace quillet
