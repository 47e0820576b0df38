// A file written sparse reads back byte for byte, and its data ranges cover every byte
// that is not zero, leaving the zero blocks out where the system keeps holes.

#include "platform/sparse_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/support/random_bytes.h"
#include "tests/support/temp_dir.h"

namespace quillet {
namespace {

using testing::RandomBytes;
using testing::ReadFileBytes;
using testing::TempDir;

constexpr std::size_t kBlock = SparseWriter::kBlock;

// A stretch of the file: random data (never zero), zeros written, or zeros skipped.
struct Stretch {
  enum Kind { kData, kZeros, kSkipped } kind;
  std::size_t size;
};

struct SparseCase {
  const char* name;
  std::vector<Stretch> stretches;
  // Written bytes are handed over in pieces of this size (0: each stretch whole).
  std::size_t piece;
};

std::string NonZeroBytes(std::size_t size, std::uint32_t seed) {
  std::string bytes = RandomBytes(size, seed);
  std::replace(bytes.begin(), bytes.end(), '\0', '\x01');
  return bytes;
}

std::vector<ByteRange> DataRanges(File& file) {
  std::vector<ByteRange> ranges;
  std::uint64_t at = 0;
  while (const std::optional<ByteRange> range = file.NextData(at)) {
    EXPECT_GE(range->begin, at);
    EXPECT_LT(range->begin, range->end);
    ranges.push_back(*range);
    at = range->end;
  }
  return ranges;
}

bool Covered(const std::vector<ByteRange>& ranges, std::uint64_t begin, std::uint64_t end) {
  for (const ByteRange& range : ranges) {
    if (range.begin <= begin && end <= range.end) return true;
  }
  return false;
}

bool Touched(const std::vector<ByteRange>& ranges, std::uint64_t begin, std::uint64_t end) {
  for (const ByteRange& range : ranges) {
    if (range.begin < end && begin < range.end) return true;
  }
  return false;
}

// Whether files here keep holes: a file that is one long hole shows no data at all.
bool SystemKeepsHoles(const TempDir& dir) {
  File file = File::Open(dir.Join("probe"), FileMode::kCreateNew, "Cannot create");
  SparseWriter writer(file);
  writer.Skip(1 << 20);
  writer.Finish();
  return !file.NextData(0).has_value();
}

class SparseWriterTest : public ::testing::TestWithParam<SparseCase> {};

TEST_P(SparseWriterTest, ReadsBackWithHolesWhereZero) {
  const SparseCase& c = GetParam();
  TempDir dir;
  std::string expected;
  {
    File file = File::Open(dir.Join("container"), FileMode::kCreateNew, "Cannot create");
    SparseWriter writer(file);
    std::uint32_t seed = 1;
    for (const Stretch& stretch : c.stretches) {
      if (stretch.kind == Stretch::kSkipped) {
        writer.Skip(stretch.size);
        expected.append(stretch.size, '\0');
        continue;
      }
      const std::string bytes = stretch.kind == Stretch::kData ? NonZeroBytes(stretch.size, ++seed)
                                                               : std::string(stretch.size, '\0');
      const std::size_t piece = c.piece == 0 ? std::max<std::size_t>(bytes.size(), 1) : c.piece;
      for (std::size_t at = 0; at < bytes.size(); at += piece) {
        writer.Write(bytes.data() + at, std::min(piece, bytes.size() - at));
      }
      expected += bytes;
    }
    EXPECT_EQ(writer.size(), expected.size());
    writer.Finish();
    file.Close();
  }
  ASSERT_EQ(ReadFileBytes(dir.Join("container")), expected);

  File file = File::Open(dir.Join("container"), FileMode::kRead, "Cannot open");
  const std::vector<ByteRange> ranges = DataRanges(file);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] != '\0') {
      ASSERT_TRUE(Covered(ranges, i, i + 1)) << "data lost at " << i;
    }
  }
  if (!SystemKeepsHoles(dir)) GTEST_SKIP() << "files here keep no holes";
  for (std::size_t at = 0; at + kBlock <= expected.size(); at += kBlock) {
    if (expected.compare(at, kBlock, std::string(kBlock, '\0')) == 0) {
      EXPECT_FALSE(Touched(ranges, at, at + kBlock)) << "zero block stored at " << at;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SparseWriterTest,
    ::testing::Values(
        SparseCase{"ZeroRunsBecomeHoles",
                   {{Stretch::kData, 100}, {Stretch::kZeros, 3 * kBlock + 50}, {Stretch::kData, 5000},
                    {Stretch::kZeros, 2 * kBlock}, {Stretch::kData, 1}},
                   0},
        SparseCase{"EndsInAHole", {{Stretch::kData, kBlock}, {Stretch::kZeros, 10 * kBlock}}, 0},
        SparseCase{"EndsInSkippedZeros",
                   {{Stretch::kData, 10}, {Stretch::kSkipped, 10 * kBlock + 7}}, 0},
        SparseCase{"AllZero", {{Stretch::kZeros, 64 * kBlock}}, 65536},
        SparseCase{"Empty", {}, 0},
        // A hole that starts exactly where a piece starts, and ones that span pieces.
        SparseCase{"HoleAtPieceBoundary",
                   {{Stretch::kData, 3 * kBlock}, {Stretch::kZeros, 2 * kBlock},
                    {Stretch::kData, kBlock}},
                   3 * kBlock},
        SparseCase{"HolesAcrossSmallPieces",
                   {{Stretch::kData, 10000}, {Stretch::kZeros, 20000}, {Stretch::kData, 3},
                    {Stretch::kSkipped, 5000}, {Stretch::kZeros, 9000}, {Stretch::kData, 4000}},
                   1000}),
    [](const ::testing::TestParamInfo<SparseCase>& info) { return info.param.name; });

// A reader that follows the file while it is written (the new file's head start) sees it
// grow over holes too, never more than a step behind, and every hole it sees on the way
// still reads as zeros when the file is complete.
TEST(SparseWriterFollowed, LengthGrowsOverHoles) {
  TempDir dir;
  const std::string path = dir.Join("container");
  std::string expected = NonZeroBytes(10, 1) + std::string(3 * SparseWriter::kLengthStep + 5, '\0') +
                         NonZeroBytes(kBlock, 2) + std::string(2 * SparseWriter::kLengthStep, '\0');
  File file = File::Open(path, FileMode::kCreateNew, "Cannot create");
  SparseWriter writer(file);
  std::vector<ByteRange> seen_holes;
  constexpr std::size_t kPiece = 64 * 1024;
  for (std::size_t at = 0; at < expected.size(); at += kPiece) {
    writer.Write(expected.data() + at, std::min(kPiece, expected.size() - at));
    File reader = File::Open(path, FileMode::kRead, "Cannot open");
    ASSERT_LE(reader.size(), writer.size());
    ASSERT_GE(reader.size() + SparseWriter::kLengthStep + kBlock, writer.size()) << "at " << at;
    std::uint64_t hole = 0;
    for (const ByteRange& data : DataRanges(reader)) {
      if (data.begin > hole) seen_holes.push_back({hole, data.begin});
      hole = data.end;
    }
    if (reader.size() > hole) seen_holes.push_back({hole, reader.size()});
  }
  writer.Finish();
  file.Close();
  ASSERT_EQ(ReadFileBytes(path), expected);
  for (const ByteRange& hole : seen_holes) {
    const auto begin = expected.begin() + static_cast<std::ptrdiff_t>(hole.begin);
    const auto end = expected.begin() + static_cast<std::ptrdiff_t>(hole.end);
    ASSERT_TRUE(std::all_of(begin, end, [](char c) { return c == '\0'; }))
        << "a hole seen at " << hole.begin << " was filled later";
  }
}

}  // namespace
}  // namespace quillet
