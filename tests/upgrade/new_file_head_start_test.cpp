// The new file begun while its container arrives: whatever the helper got to, the file
// holds the old bytes over the ranges it reports, only where the container has holes, and
// the apply onto it builds the same file as from nothing.

#include "upgrade/new_file_head_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/upgrade/new_file_head_start_fixture.h"

namespace quillet {
namespace {

using testing::AwaitData;
using testing::kMiB;
using testing::NewFileHeadStartTest;
using testing::SystemCopiesHoles;
using testing::WriteFileBytes;
using testing::ReadFileBytes;

// A small release: the long unchanged runs are copied as the container shows them, where
// the system can; the changed stretches never are.
TEST_F(NewFileHeadStartTest, CopiesTheLongUnchangedRunsTheContainerShows) {
  NewFileHeadStart head_start(old_, container_, new_file_);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the container comes later
  const std::string body = WriteContainer({1000, 3 * kMiB, 4096, 4 * kMiB, 500});
  const bool copies = SystemCopiesHoles(dir_);
  if (copies) AwaitData(new_file_, {5 * kMiB, 7 * kMiB});
  std::optional<BegunNewFile> begun = head_start.Take();
  ASSERT_TRUE(begun);
  if (copies) {
    std::uint64_t covered = 0;
    for (const ByteRange& range : begun->old_bytes) covered += range.end - range.begin;
    EXPECT_GE(covered, 6 * kMiB);
  }
  CheckBegun(std::move(*begun), body);
}

// At network speed the container grows a little between two looks, and the length of
// a hole at its end shows in steps. The long unchanged runs are followed all the same:
// most of them are given before the container is whole. Driven by hand, a look after
// every piece a throttled download appends.
TEST_F(NewFileHeadStartTest, FollowsRunsThatArriveAtNetworkSpeed) {
  const std::vector<std::uint64_t> stretches = {1000, 3 * kMiB, 4096, 4 * kMiB + 12345, 500};
  const std::string body = ContainerBody(stretches);
  File out = File::Open(container_, FileMode::kCreateNew, "Cannot create");
  SparseWriter writer(out);
  UnchangedRunFollower follower;
  std::vector<ByteRange> given;
  // As the head start looks: the container opened anew, up to the old file's end.
  const auto look = [&] {
    File seen = File::Open(container_, FileMode::kRead, "Cannot open");
    const std::uint64_t limit = std::min<std::uint64_t>(seen.size(), old_bytes_.size());
    for (const ByteRange& run : follower.Look(seen, limit)) given.push_back(run);
  };
  // Some 8 MiB/s, looked at every 5 ms: 40,000 bytes a look.
  constexpr std::size_t kPieceALook = 40000;
  for (std::size_t at = 0; at < body.size(); at += kPieceALook) {
    writer.Write(body.data() + at, std::min(kPieceALook, body.size() - at));
    look();
  }
  std::uint64_t before_whole = 0;
  for (const ByteRange& run : given) before_whole += run.end - run.begin;
  writer.Finish();
  look();
  if (!SystemCopiesHoles(dir_) && given.empty()) GTEST_SKIP() << "this system keeps no holes";

  // Given once each, in order, never over a changed byte.
  std::uint64_t previous_end = 0;
  std::uint64_t all = 0;
  for (const ByteRange& run : given) {
    EXPECT_LE(previous_end, run.begin);
    EXPECT_LT(run.begin, run.end);
    EXPECT_EQ(body.find_first_not_of('\0', run.begin), body.find_first_not_of('\0', run.end))
        << "changed bytes in [" << run.begin << ", " << run.end << ")";
    previous_end = run.end;
    all += run.end - run.begin;
  }
  // The unchanged stretches cut to 64 KiB boundaries: what the container shows at once.
  constexpr std::uint64_t kCopyable = (3 * kMiB - 64 * 1024) + (7340032 - 3211264);
  EXPECT_EQ(all, kCopyable);
  EXPECT_GE(before_whole, kCopyable * 3 / 4);
}

// A release that changes the file throughout gets no copy that the apply would write
// over again.
TEST_F(NewFileHeadStartTest, CopiesNothingOfADenseRelease) {
  NewFileHeadStart head_start(old_, container_, new_file_);
  std::vector<std::uint64_t> stretches;
  for (int i = 0; i < 16; ++i) stretches.insert(stretches.end(), {kMiB / 2, kMiB / 2 - 4096});
  const std::string body = WriteContainer(stretches);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::optional<BegunNewFile> begun = head_start.Take();
  ASSERT_TRUE(begun);
  EXPECT_TRUE(begun->old_bytes.empty());
  CheckBegun(std::move(*begun), body);
}

// Taken before any container came (the local container copied faster than a look), the
// file holds nothing yet and the apply builds all of it.
TEST_F(NewFileHeadStartTest, TakenBeforeTheContainerCame) {
  NewFileHeadStart head_start(old_, container_, new_file_);
  std::optional<BegunNewFile> begun = head_start.Take();
  ASSERT_TRUE(begun);
  EXPECT_TRUE(begun->old_bytes.empty());
  EXPECT_FALSE(head_start.Take());
  CheckBegun(std::move(*begun), WriteContainer({10, 5 * kMiB, 10}));
}

// Given up (no container, or a refused one), it leaves no new file; where the name is
// taken it starts nothing and leaves what is there alone.
TEST_F(NewFileHeadStartTest, LeavesNoFileUnlessTaken) {
  { NewFileHeadStart head_start(old_, container_, new_file_); }
  EXPECT_FALSE(PathExists(new_file_));

  WriteFileBytes(new_file_, "someone else's");
  {
    NewFileHeadStart head_start(old_, container_, new_file_);
    EXPECT_FALSE(head_start.Take());
  }
  EXPECT_EQ(ReadFileBytes(new_file_), "someone else's");
}

}  // namespace
}  // namespace quillet
