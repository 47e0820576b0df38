#pragma once

// A head start on fixture files, for the portable and the POSIX-only tests.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/file_copy.h"
#include "platform/sparse_writer.h"
#include "tests/support/random_bytes.h"
#include "tests/support/temp_dir.h"
#include "upgrade/delta.h"
#include "upgrade/new_file_head_start.h"

namespace quillet::testing {

constexpr std::uint64_t kMiB = 1024 * 1024;

// Whether this system keeps holes and copies between files itself: only then has the
// helper anything to do.
inline bool SystemCopiesHoles(const TempDir& dir) {
  File hole = File::Open(dir.Join("probe-hole"), FileMode::kCreateNew, "Cannot create");
  SparseWriter writer(hole);
  writer.Skip(kMiB);
  writer.Finish();
  WriteFileBytes(dir.Join("probe-from"), "x");
  File from = File::Open(dir.Join("probe-from"), FileMode::kRead, "Cannot open");
  File to = File::Open(dir.Join("probe-to"), FileMode::kCreateNew, "Cannot create");
  return !hole.NextData(0).has_value() && CopyRangeInSystem(from, to, 0, 1);
}

// Waits, at most ten seconds, until `done` says so: the helper works on its own thread.
template <typename Condition>
void AwaitUntil(Condition done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Waits, at most a while, until the file at `path` has data over [begin, end).
inline void AwaitData(const std::string& path, ByteRange wanted) {
  AwaitUntil([&] {
    std::optional<File> file = File::TryOpen(path, FileMode::kRead);
    if (!file || file->size() < wanted.end) return false;
    const std::optional<ByteRange> data = file->NextData(wanted.begin);
    return data && data->begin <= wanted.begin && data->end >= wanted.end;
  });
}

class NewFileHeadStartTest : public ::testing::Test {
 protected:
  NewFileHeadStartTest()
      : old_bytes_(RandomBytes(8 * kMiB + 1000, 3)),
        old_(dir_.Join("old.exe")),
        container_(dir_.Join("container")),
        new_file_(dir_.Join("tempnewfile.exe")) {
    WriteFileBytes(old_, old_bytes_);
  }

  // A container body: changed stretches (random) and unchanged ones (zero) by turns,
  // first changed.
  static std::string ContainerBody(const std::vector<std::uint64_t>& stretches) {
    std::string body;
    for (std::size_t i = 0; i < stretches.size(); ++i) {
      body += i % 2 == 0 ? RandomBytes(stretches[i], static_cast<std::uint32_t>(i) + 11)
                         : std::string(stretches[i], '\0');
    }
    return body;
  }

  // Writes the container body of `stretches` (see ContainerBody) through the sparse
  // writer, as a download does.
  std::string WriteContainer(const std::vector<std::uint64_t>& stretches) {
    const std::string body = ContainerBody(stretches);
    File file = File::Open(container_, FileMode::kCreateNew, "Cannot create");
    SparseWriter writer(file);
    writer.Write(body.data(), body.size());
    writer.Finish();
    file.Close();
    return body;
  }

  // The invariants of what a head start hands over, and the apply onto it against the
  // apply from nothing.
  void CheckBegun(BegunNewFile begun, const std::string& body) {
    File container = File::Open(container_, FileMode::kRead, "Cannot open");
    const std::string begun_bytes = ReadFileBytes(new_file_);
    std::uint64_t previous_end = 0;
    for (const ByteRange& range : begun.old_bytes) {
      EXPECT_LE(previous_end, range.begin);
      EXPECT_LT(range.begin, range.end);
      ASSERT_LE(range.end, old_bytes_.size());
      EXPECT_EQ(begun_bytes.compare(range.begin, range.end - range.begin, old_bytes_, range.begin,
                                    range.end - range.begin),
                0)
          << "old bytes missing at " << range.begin;
      const std::optional<ByteRange> data = container.NextData(range.begin);
      EXPECT_TRUE(!data || data->begin >= range.end) << "copied over changed bytes at " << range.begin;
      previous_end = range.end;
    }
    WriteFileBytes(dir_.Join("body"), body);
    ApplyDelta(old_, dir_.Join("body"), std::move(begun), {});
    ApplyDelta(old_, dir_.Join("body"), dir_.Join("plain"), {}, UINT64_MAX);
    EXPECT_TRUE(ReadFileBytes(new_file_) == ReadFileBytes(dir_.Join("plain")));
  }

  TempDir dir_;
  const std::string old_bytes_;
  const std::string old_;
  const std::string container_;
  const std::string new_file_;
};

}  // namespace quillet::testing
