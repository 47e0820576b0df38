// The patch container where only POSIX shows the case: links.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/upgrade/patch_container_fixture.h"
#include "upgrade/patch_container.h"

namespace quillet {
namespace {

using testing::Container;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// A link left at the work file's name is replaced, never written through.
TEST(CheckPatch, CopyIsNeverWrittenThroughALink) {
  TempDir dir;
  WriteFileBytes(dir.Join("victim"), "keep me");
  WriteFileBytes(dir.Join("C00000001.ptc"), Container("body"));
  std::filesystem::create_symlink(dir.Join("victim"), dir.Join("temppatchfile.tmp"));
  EXPECT_TRUE(CheckPatch(dir.Join("C00000001.ptc"), dir.path(), [](const std::string&) {}));
  EXPECT_FALSE(std::filesystem::is_symlink(dir.Join("temppatchfile.tmp")));
  EXPECT_EQ(ReadFileBytes(dir.Join("temppatchfile.tmp")), "body");
  EXPECT_EQ(ReadFileBytes(dir.Join("victim")), "keep me");
}

}  // namespace
}  // namespace quillet
