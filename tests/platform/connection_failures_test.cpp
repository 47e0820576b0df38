// This user's count of runs without a connection, beside the release record.

#include "platform/connection_failures.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/release_state.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace quillet::testing {
namespace {

TEST(ConnectionFailuresTest, CountsInItsOwnFileBesideTheReleaseRecord) {
  TempDir dir;
  ScopedEnv state_home("XDG_STATE_HOME", dir.Join("state").c_str());
  EXPECT_EQ(MakeNativeConnectionFailures()->Count(), 0u);
  MakeNativeReleaseState()->RecordSequence(1765827064);
  MakeNativeConnectionFailures()->Record(3);
  EXPECT_EQ(MakeNativeConnectionFailures()->Count(), 3u);
  EXPECT_EQ(ReadFileBytes(dir.Join("state/quillet-updater/failed-connections")), "3\n");
  EXPECT_EQ(MakeNativeReleaseState()->HighestSequence(), 1765827064u);
  // A damaged count reads as none, as the release record does.
  WriteFileBytes(dir.Join("state/quillet-updater/failed-connections"), "three\n");
  EXPECT_EQ(MakeNativeConnectionFailures()->Count(), 0u);
}

}  // namespace
}  // namespace quillet::testing
