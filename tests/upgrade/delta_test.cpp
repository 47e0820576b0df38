#include "upgrade/delta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/quillet_error.h"
#include "platform/sparse_writer.h"
#include "tests/support/bounded_call.h"
#include "tests/support/random_bytes.h"
#include "tests/support/nonregular_files.h"
#include "tests/support/temp_dir.h"
#include "tests/upgrade/delta_fixture.h"

namespace quillet {
namespace {

using testing::Apply;
using testing::DeltaRun;
using testing::RandomBytes;

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// The delta as users' files have always been built: one 1024-byte buffer per file, refilled
// block by block; old bytes past the end are what the buffer still holds.
struct ModelResult {
  std::string new_bytes;
  std::vector<std::int64_t> progress;
};
ModelResult Model(const std::string& old_bytes, const std::string& body) {
  ModelResult result;
  std::uint8_t a[1024] = {};
  std::size_t old_pos = 0;
  std::size_t body_pos = 0;
  while (old_pos < old_bytes.size() || body_pos < body.size()) {
    std::size_t p = old_pos;
    std::size_t old_read = std::min<std::size_t>(1024, old_bytes.size() - old_pos);
    std::copy_n(old_bytes.begin() + static_cast<std::ptrdiff_t>(old_pos), old_read, a);
    old_pos += old_read;
    std::size_t k = std::min<std::size_t>(1024, body.size() - body_pos);
    result.progress.push_back(body.empty() ? 100 : static_cast<std::int64_t>(p * 100 / body.size()));
    for (std::size_t i = 0; i < k; ++i) {
      result.new_bytes.push_back(static_cast<char>(a[i] + static_cast<std::uint8_t>(body[body_pos + i])));
    }
    body_pos += k;
  }
  return result;
}

struct SizeCase {
  std::size_t old_size;
  std::size_t body_size;
};

class DeltaSizes : public ::testing::TestWithParam<SizeCase> {};

// Same bytes and the same progress sequence as the block-by-block model, for sizes around
// the block and around the sizes the files are read in.
TEST_P(DeltaSizes, MatchesBlockModel) {
  const SizeCase c = GetParam();
  TempDir dir;
  std::string old_bytes = RandomBytes(c.old_size, 1);
  std::string body = RandomBytes(c.body_size, 2);
  DeltaRun run = Apply(dir, old_bytes, body);
  ModelResult expected = Model(old_bytes, body);
  ASSERT_EQ(run.new_bytes.size(), c.body_size);
  EXPECT_TRUE(run.new_bytes == expected.new_bytes) << "new file differs from the model";
  EXPECT_EQ(run.progress, expected.progress);
  EXPECT_EQ(run.starts, 1);
  EXPECT_TRUE(run.started_before_progress);
}

constexpr std::size_t kMiB = 1024 * 1024;
INSTANTIATE_TEST_SUITE_P(
    Sizes, DeltaSizes,
    ::testing::Values(SizeCase{0, 0}, SizeCase{0, 1}, SizeCase{1, 1}, SizeCase{1023, 1023},
                      SizeCase{1024, 1024}, SizeCase{1025, 1025}, SizeCase{1500, 3000},
                      SizeCase{300, 400}, SizeCase{5000, 1000}, SizeCase{3000, 0},
                      SizeCase{1024, 5000}, SizeCase{2048, 2049}, SizeCase{256 * 1024, 256 * 1024},
                      SizeCase{256 * 1024 - 1, 3 * 256 * 1024 + 17},
                      SizeCase{256 * 1024 + 1000, 256 * 1024 + 1000},
                      SizeCase{kMiB + 100, 3 * kMiB - 7}, SizeCase{3 * kMiB - 7, kMiB + 100},
                      SizeCase{512 * 1024 - 300, kMiB}, SizeCase{256 * 1024, 512 * 1024 + 5},
                      SizeCase{kMiB, kMiB}, SizeCase{kMiB - 1, 2 * kMiB + 1},
                      SizeCase{kMiB + 1, kMiB - 1}, SizeCase{5 * kMiB + 3, 4 * kMiB}),
    [](const ::testing::TestParamInfo<SizeCase>& info) {
      return "old" + std::to_string(info.param.old_size) + "_body" + std::to_string(info.param.body_size);
    });

// Random sizes, biased towards whole blocks and whole read sizes, where the bookkeeping of
// stale old bytes changes hands.
TEST(ApplyDelta, RandomSizesMatchBlockModel) {
  std::mt19937 random(42);
  auto pick = [&]() -> std::size_t {
    static constexpr std::size_t kUnits[] = {1024, 256 * 1024, 1024 * 1024};
    std::size_t unit = kUnits[random() % 3];
    std::size_t size = unit * (random() % 5) + random() % 3;
    return random() % 4 == 0 ? size - std::min<std::size_t>(size, random() % 3) : size;
  };
  TempDir dir;
  for (int round = 0; round < 30; ++round) {
    std::size_t old_size = pick();
    std::size_t body_size = pick();
    std::string old_bytes = RandomBytes(old_size, static_cast<std::uint32_t>(round));
    std::string body = RandomBytes(body_size, static_cast<std::uint32_t>(round + 100));
    DeltaRun run = Apply(dir, old_bytes, body);
    ModelResult expected = Model(old_bytes, body);
    EXPECT_TRUE(run.new_bytes == expected.new_bytes) << "old " << old_size << " body " << body_size;
    EXPECT_EQ(run.progress, expected.progress) << "old " << old_size << " body " << body_size;
  }
}

// The worked examples, checked against the old bytes they must combine with.
TEST(ApplyDelta, OldShorterThanBodyReusesTheBlockBuffer) {
  TempDir dir;
  std::string old_bytes = RandomBytes(1500, 3);
  std::string body = RandomBytes(3000, 4);
  DeltaRun run = Apply(dir, old_bytes, body);
  ASSERT_EQ(run.new_bytes.size(), 3000u);
  auto expect_from = [&](std::size_t new_first, std::size_t new_last, std::size_t old_first) {
    for (std::size_t j = new_first; j <= new_last; ++j) {
      auto want = static_cast<char>(static_cast<std::uint8_t>(old_bytes[old_first + j - new_first]) +
                                    static_cast<std::uint8_t>(body[j]));
      ASSERT_EQ(run.new_bytes[j], want) << "new byte " << j;
    }
  };
  expect_from(0, 1499, 0);
  expect_from(1500, 2047, 476);
  expect_from(2048, 2523, 1024);
  expect_from(2524, 2999, 476);
  EXPECT_EQ(run.progress, (std::vector<std::int64_t>{0, 34, 50}));
}

TEST(ApplyDelta, BodyPastAShortOldFileIsCopiedUnchanged) {
  TempDir dir;
  std::string body = RandomBytes(400, 5);
  DeltaRun run = Apply(dir, RandomBytes(300, 6), body);
  EXPECT_EQ(run.new_bytes.substr(300), body.substr(300));
}

TEST(ApplyDelta, OldLongerThanBodyKeepsReportingPastHundred) {
  TempDir dir;
  DeltaRun run = Apply(dir, RandomBytes(5000, 7), RandomBytes(1000, 8));
  EXPECT_EQ(run.new_bytes.size(), 1000u);
  EXPECT_EQ(run.progress, (std::vector<std::int64_t>{0, 102, 204, 307, 409}));
}

// An empty body with a longer old file used to divide by zero.
TEST(ApplyDelta, EmptyBodyReportsComplete) {
  TempDir dir;
  DeltaRun run = Apply(dir, RandomBytes(2000, 9), "");
  EXPECT_EQ(run.new_bytes, "");
  EXPECT_EQ(run.progress, (std::vector<std::int64_t>{100, 100}));
}

// Unchanged runs (zero body, stored as holes) are copied from the old file where the
// system can; the result and the progress must be the plain loop's to the byte. So must
// they be when the new file was begun with old bytes over some ranges: the unchanged runs
// (as the head start copies them), the whole old file (over changed bytes, and past the
// body's end where the old file is longer), or every other 64 KiB across run boundaries.
struct RunPattern {
  const char* name;
  std::size_t old_size;
  // Stretches of the body, changed (random) and unchanged (zero) by turns, first changed.
  std::vector<std::size_t> stretches;
  std::uint64_t min_copied_run;
};

class DeltaRuns : public ::testing::TestWithParam<RunPattern> {};

TEST_P(DeltaRuns, MatchPlainLoop) {
  const RunPattern& c = GetParam();
  TempDir dir;
  std::string body;
  for (std::size_t i = 0; i < c.stretches.size(); ++i) {
    body += i % 2 == 0 ? RandomBytes(c.stretches[i], static_cast<std::uint32_t>(i) + 7)
                       : std::string(c.stretches[i], '\0');
  }
  const std::string old_bytes = RandomBytes(c.old_size, 3);
  WriteFileBytes(dir.Join("old.exe"), old_bytes);
  {
    File file = File::Open(dir.Join("body"), FileMode::kCreateNew, "Cannot create");
    SparseWriter writer(file);
    writer.Write(body.data(), body.size());
    writer.Finish();
    file.Close();
  }
  const auto apply = [&](std::uint64_t min_copied_run, const std::string& name) {
    ModelResult result;
    DeltaCallbacks callbacks;
    callbacks.on_progress = [&](std::int64_t percent) { result.progress.push_back(percent); };
    ApplyDelta(dir.Join("old.exe"), dir.Join("body"), dir.Join(name), callbacks, min_copied_run);
    result.new_bytes = ReadFileBytes(dir.Join(name));
    return result;
  };
  const ModelResult by_runs = apply(c.min_copied_run, "by-runs");
  const ModelResult plain = apply(UINT64_MAX, "plain");
  const ModelResult model = Model(old_bytes, body);
  EXPECT_TRUE(plain.new_bytes == model.new_bytes);
  EXPECT_TRUE(by_runs.new_bytes == plain.new_bytes);
  EXPECT_EQ(by_runs.progress, plain.progress);
  EXPECT_EQ(plain.progress, model.progress);

  std::vector<ByteRange> unchanged_runs;
  {
    File body_file = File::Open(dir.Join("body"), FileMode::kRead, "Cannot open");
    std::uint64_t at = 0;
    while (const auto run = NextUnchangedRun(body_file, at, c.old_size, c.min_copied_run)) {
      unchanged_runs.push_back(*run);
      at = run->end;
    }
  }
  std::vector<ByteRange> every_other;
  for (std::uint64_t at = 0; at < c.old_size; at += 128 * 1024) {
    every_other.push_back({at, std::min<std::uint64_t>(at + 64 * 1024, c.old_size)});
  }
  const std::vector<std::vector<ByteRange>> begun_with = {
      unchanged_runs, {{0, c.old_size}}, every_other};
  for (std::size_t i = 0; i < begun_with.size(); ++i) {
    const std::string name = "begun-" + std::to_string(i);
    File file = File::Open(dir.Join(name), FileMode::kCreateNew, "Cannot create");
    for (const ByteRange& range : begun_with[i]) {
      file.Seek(range.begin);
      file.Write(old_bytes.data() + range.begin, range.end - range.begin);
    }
    ModelResult onto;
    DeltaCallbacks callbacks;
    callbacks.on_progress = [&](std::int64_t percent) { onto.progress.push_back(percent); };
    ApplyDelta(dir.Join("old.exe"), dir.Join("body"), BegunNewFile{std::move(file), begun_with[i]},
               callbacks, c.min_copied_run);
    EXPECT_TRUE(ReadFileBytes(dir.Join(name)) == plain.new_bytes) << name;
    EXPECT_EQ(onto.progress, plain.progress) << name;
  }
}

constexpr std::size_t kKiB = 1024;
// The threshold these cases use; runs are copied from 64 KiB boundaries to 64 KiB
// boundaries.
constexpr std::size_t kRun = 64 * kKiB;

INSTANTIATE_TEST_SUITE_P(
    Cases, DeltaRuns,
    ::testing::Values(
        RunPattern{"AllZero", 2048 * kKiB + 300, {0, 2048 * kKiB + 300}, kRun},
        RunPattern{"AllChanged", 600 * kKiB + 1, {600 * kKiB + 1}, kRun},
        // Unchanged runs just long enough and just too short, by turns, on boundaries and
        // off them (a run that is long enough but no longer once cut to the boundaries).
        RunPattern{"AlternatingAtTheThreshold",
                   1024 * kKiB,
                   {kRun, kRun, kRun, kRun - 4 * kKiB, 4 * kKiB, kRun, 100, kRun + 4 * kKiB,
                    kRun - 100, 2 * kRun + 4 * kKiB, 1},
                   kRun},
        RunPattern{"ChangesAtBothEnds", 3000 * kKiB, {10, 3000 * kKiB - 20, 10}, kRun},
        // The old file ends inside an unchanged run: past its last whole block the held
        // block decides, never the copy.
        RunPattern{"OldEndsInsideARun", 700 * kKiB + 500, {5, 1500 * kKiB}, kRun},
        RunPattern{"OldLongerThanBody", 3000 * kKiB, {kRun, 1000 * kKiB + 17}, kRun},
        RunPattern{"DefaultThreshold", 4 * kMinCopiedRun, {3, 2 * kMinCopiedRun, 9, kMinCopiedRun},
                   kMinCopiedRun}),
    [](const ::testing::TestParamInfo<RunPattern>& info) { return info.param.name; });

TEST(ApplyDelta, ReplacesAnEarlierNewFile) {
  TempDir dir;
  WriteFileBytes(dir.Join("tempnewfile.exe"), std::string(5000, 'x'));
  DeltaRun run = Apply(dir, "ab", std::string("\x01\x01\x01", 3));
  EXPECT_EQ(run.new_bytes, std::string("bc\x01", 3));
}

TEST(ApplyDelta, IoFailuresNameTheFile) {
  TempDir dir;
  WriteFileBytes(dir.Join("old.exe"), "old");
  WriteFileBytes(dir.Join("body"), "body");
  struct Case {
    std::string old_file, body_file, new_file, named;
  };
  std::vector<Case> cases = {
      {dir.Join("missing.exe"), dir.Join("body"), dir.Join("new"), dir.Join("missing.exe")},
      {dir.Join("old.exe"), dir.Join("missing"), dir.Join("new"), dir.Join("missing")},
      {dir.Join("old.exe"), dir.Join("body"), dir.Join("no/such/new"), dir.Join("no/such/new")},
      // A folder cannot be opened for writing, even by an administrator.
      {dir.path(), dir.Join("body"), dir.Join("new"), dir.path()},
  };
  // Neither input may make it wait or read for ever.
  for (const std::string& special : testing::MakeSpecialFiles(dir)) {
    cases.push_back({special, dir.Join("body"), dir.Join("new"), special});
    cases.push_back({dir.Join("old.exe"), special, dir.Join("new"), special});
  }
  for (const Case& c : cases) {
    auto fails_naming_the_file = [&] {
      bool started = false;
      DeltaCallbacks callbacks;
      callbacks.on_start = [&] { started = true; };
      try {
        ApplyDelta(c.old_file, c.body_file, c.new_file, callbacks);
      } catch (const QuilletError& e) {
        return !started && std::string(e.what()).find("\"" + c.named + "\"") != std::string::npos;
      }
      return false;
    };
    EXPECT_EQ(testing::RunBounded(fails_naming_the_file), testing::BoundedResult::kTrue) << c.named;
  }
}

// A command that fails halfway (here the progress handler) leaves no half-built new file.
TEST(ApplyDelta, FailureRemovesThePartialNewFile) {
  TempDir dir;
  WriteFileBytes(dir.Join("old.exe"), RandomBytes(5000, 10));
  WriteFileBytes(dir.Join("body"), RandomBytes(600 * 1024, 11));
  DeltaCallbacks callbacks;
  int blocks = 0;
  callbacks.on_progress = [&](std::int64_t) {
    if (++blocks == 300) throw QuilletError("stopped");
  };
  EXPECT_THROW(ApplyDelta(dir.Join("old.exe"), dir.Join("body"), dir.Join("new"), callbacks), QuilletError);
  EXPECT_FALSE(std::ifstream(dir.Join("new")).good());
}

}  // namespace
}  // namespace quillet
