// The new file's head start where only POSIX shows the case: a write limit on one process.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/file_size_limit.h"
#include "tests/upgrade/new_file_head_start_fixture.h"

namespace quillet {
namespace {

using testing::FileSizeLimit;
using testing::kMiB;
using testing::NewFileHeadStartTest;

// A full disk (here a file size limit) in the middle of a copy stops the helper without a
// word: the piece under way is not reported, and the apply, with the disk free again,
// builds the rest.
TEST_F(NewFileHeadStartTest, FullDiskStopsTheCopyQuietly) {
  const std::string body = WriteContainer({1000, 6 * kMiB, 1000});
  std::optional<BegunNewFile> begun;
  {
    FileSizeLimit full(2 * kMiB + 12345);
    NewFileHeadStart head_start(old_, container_, new_file_);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    begun = head_start.Take();
  }
  ASSERT_TRUE(begun);
  for (const ByteRange& range : begun->old_bytes) EXPECT_LE(range.end, 2 * kMiB + 12345);
  CheckBegun(std::move(*begun), body);
}

}  // namespace
}  // namespace quillet
