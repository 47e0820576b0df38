// The new file's head start where only POSIX shows the case: a write limit on one process.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/file_size_limit.h"
#include "tests/upgrade/new_file_head_start_fixture.h"

namespace quillet {
namespace {

using testing::AwaitUntil;
using testing::FileSizeLimit;
using testing::kMiB;
using testing::NewFileHeadStartTest;

// A full disk (here a file size limit) in the middle of a copy stops the helper without a
// word and gives up what it copied, so that its room is free for the download; the apply,
// with the disk free again, builds the whole file.
TEST_F(NewFileHeadStartTest, FullDiskStopsTheCopyQuietly) {
  // The container arrives in two steps, each written before the limit is set: first up
  // to the data after an unchanged run of 1 MiB, then with a second run that meets it.
  const std::vector<std::uint64_t> first_step = {1000, kMiB + 100000, 1000};
  WriteContainer(first_step);
  std::filesystem::rename(container_, container_ + ".first");
  std::vector<std::uint64_t> whole = first_step;
  whole.insert(whole.end(), {6 * kMiB, 1000});
  const std::string body = WriteContainer(whole);
  std::filesystem::rename(container_, container_ + ".whole");
  const auto new_size = [this] { return std::filesystem::file_size(new_file_); };

  std::optional<BegunNewFile> begun;
  {
    FileSizeLimit full(2 * kMiB + 12345);
    NewFileHeadStart head_start(old_, container_, new_file_);
    std::filesystem::rename(container_ + ".first", container_);
    AwaitUntil([&] { return new_size() >= kMiB; });
    ASSERT_GE(new_size(), kMiB) << "the first run was not copied";
    std::filesystem::rename(container_ + ".whole", container_);
    AwaitUntil([&] { return new_size() == 0; });
    begun = head_start.Take();
  }
  ASSERT_TRUE(begun);
  EXPECT_TRUE(begun->old_bytes.empty());
  EXPECT_EQ(new_size(), 0u);
  CheckBegun(std::move(*begun), body);
}

}  // namespace
}  // namespace quillet
