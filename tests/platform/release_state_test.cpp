// This user's release record, where the user's own state is kept.

#include "platform/release_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/quillet_error.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace quillet::testing {
namespace {

TEST(ReleaseStateTest, RecordsUnderTheStateHomeForTheUserAlone) {
  TempDir dir;
  // Neither "state" nor "deeper" exists yet, so recording has to create the parents too.
  ScopedEnv state_home("XDG_STATE_HOME", dir.Join("state/deeper").c_str());
  // No record reads as 0. Each call makes a new object, so the number can only come back through
  // the disk.
  EXPECT_EQ(MakeNativeReleaseState()->HighestSequence(), 0u);
  MakeNativeReleaseState()->RecordSequence(1765827064);
  // Read back by another updater of the same user, as a later run would.
  EXPECT_EQ(MakeNativeReleaseState()->HighestSequence(), 1765827064u);
  EXPECT_EQ(ReadFileBytes(dir.Join("state/deeper/quillet-updater/release-sequence")), "1765827064\n");
  struct stat info {};
  ASSERT_EQ(stat(dir.Join("state/deeper/quillet-updater").c_str(), &info), 0);
  // The mask keeps the bits of group and others: 0700 leaves 0, while 0755 would leave 055.
  EXPECT_EQ(info.st_mode & 077, 0u);
  EXPECT_FALSE(std::filesystem::exists(dir.Join("state/deeper/quillet-updater/release-sequence.new")));
}

TEST(ReleaseStateTest, WithoutAStateHomeUsesTheOneInHome) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().c_str());
  // Unset, empty and relative values all fall back to HOME. The cast gives the list a single
  // element type.
  for (const char* state_home : {static_cast<const char*>(nullptr), "", "relative/state"}) {
    ScopedEnv unset("XDG_STATE_HOME", state_home);
    MakeNativeReleaseState()->RecordSequence(42);
    EXPECT_EQ(ReadFileBytes(dir.Join(".local/state/quillet-updater/release-sequence")), "42\n");
    // Otherwise the file from one round would satisfy the check in the next.
    std::filesystem::remove_all(dir.Join(".local"));
  }
}

TEST(ReleaseStateTest, ADamagedRecordReadsAsNoneAndIsWrittenAnew) {
  TempDir dir;
  ScopedEnv state_home("XDG_STATE_HOME", dir.path().c_str());
  const std::string record = dir.Join("quillet-updater/release-sequence");
  std::filesystem::create_directories(dir.Join("quillet-updater"));
  // Trailing letters, no digits, a number too large for 64 bits, and a sign: none may be read in
  // part, such as 12 from "12x".
  for (const std::string& damaged : {std::string("12x\n"), std::string(""), std::string(100, '9'),
                                     std::string("-5\n")}) {
    WriteFileBytes(record, damaged);
    EXPECT_EQ(MakeNativeReleaseState()->HighestSequence(), 0u) << damaged;
  }
  // The last damaged record is still in place and has to be replaced.
  MakeNativeReleaseState()->RecordSequence(9);
  EXPECT_EQ(MakeNativeReleaseState()->HighestSequence(), 9u);
}

TEST(ReleaseStateTest, AFolderThatCannotBeMadeIsAClearError) {
  TempDir dir;
  // A plain file in the folder's place stops even root.
  WriteFileBytes(dir.Join("file"), "not a folder");
  ScopedEnv state_home("XDG_STATE_HOME", dir.Join("file").c_str());
  try {
    MakeNativeReleaseState()->RecordSequence(3);
    ADD_FAILURE() << "no error";
  } catch (const QuilletError& error) {
    EXPECT_NE(std::string(error.what()).find(dir.Join("file")), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace quillet::testing
