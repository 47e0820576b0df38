#include "app/clocks.h"

#include <windows.h>

namespace quillet {
namespace {

// FILETIME counts 100-nanosecond steps since 1601.
constexpr std::uint64_t kFileTimeStepsPerSecond = 10'000'000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;

}  // namespace

std::int64_t CoarseWallSeconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t steps =
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<std::int64_t>(steps / kFileTimeStepsPerSecond) - kSecondsFrom1601To1970;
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
