// The delta where only POSIX shows the case: links, a write limit on one process.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/quillet_error.h"
#include "tests/support/bounded_call.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/random_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/upgrade/delta_fixture.h"
#include "upgrade/delta.h"

namespace quillet {
namespace {

using testing::Apply;
using testing::DeltaRun;
using testing::RandomBytes;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// A link left at the new file's name is replaced, never written through.
TEST(ApplyDelta, NewFileIsNeverWrittenThroughALink) {
  TempDir dir;
  WriteFileBytes(dir.Join("victim"), "keep me");
  std::filesystem::create_symlink(dir.Join("victim"), dir.Join("tempnewfile.exe"));
  DeltaRun run = Apply(dir, "ab", std::string("\x01\x01\x01", 3));
  EXPECT_EQ(run.new_bytes, std::string("bc\x01", 3));
  EXPECT_FALSE(std::filesystem::is_symlink(dir.Join("tempnewfile.exe")));
  EXPECT_EQ(ReadFileBytes(dir.Join("victim")), "keep me");
}

// A write that fails while the next chunks are being read (a full disk) ends the reading
// too, and leaves no half-built new file.
TEST(ApplyDelta, WriteFailureEndsCleanly) {
  TempDir dir;
  WriteFileBytes(dir.Join("old.exe"), RandomBytes(3 * 1024 * 1024, 12));
  WriteFileBytes(dir.Join("body"), RandomBytes(6 * 1024 * 1024, 13));
  auto fails_and_cleans_up = [&] {
    try {
      testing::FileSizeLimit full_disk(2 * 1024 * 1024 + 5);
      ApplyDelta(dir.Join("old.exe"), dir.Join("body"), dir.Join("new"), {});
    } catch (const QuilletError& e) {
      return std::string(e.what()).starts_with("Cannot write \"" + dir.Join("new") + "\"") &&
             !std::filesystem::exists(dir.Join("new"));
    }
    return false;
  };
  EXPECT_EQ(testing::RunBounded(fails_and_cleans_up), testing::BoundedResult::kTrue);
}

}  // namespace
}  // namespace quillet
