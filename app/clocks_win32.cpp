#include "app/clocks.h"

#include <windows.h>

namespace quillet {
namespace {

// FILETIME counts 100-nanosecond steps since 1601.
constexpr std::uint64_t kFileTimeStepsPerSecond = 10'000'000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;

}  // namespace

std::int64_t CoarseWallSeconds() {
  // The tick count is read from memory the system shares with every process; the system
  // time costs a call into the system under Wine (about 180 ns against 6). So the system
  // time is read again only once the tick count has passed the end of the second it
  // last showed.
  static std::int64_t second = 0;
  static ULONGLONG second_ends_at_tick = 0;
  const ULONGLONG tick = GetTickCount64();
  if (tick < second_ends_at_tick) return second;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t steps =
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  second = static_cast<std::int64_t>(steps / kFileTimeStepsPerSecond) - kSecondsFrom1601To1970;
  const std::uint64_t milliseconds_into_second = steps % kFileTimeStepsPerSecond / 10'000;
  second_ends_at_tick = tick + (1000 - milliseconds_into_second);
  return second;
}

std::chrono::steady_clock::time_point CoarseMonotonicNow() {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::milliseconds(GetTickCount64())));
}

int LocalTimeOfDay() {
  SYSTEMTIME local;
  GetLocalTime(&local);
  return local.wHour * 3600 + local.wMinute * 60 + local.wSecond;
}

}  // namespace quillet
