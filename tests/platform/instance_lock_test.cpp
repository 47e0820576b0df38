#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/quillet_error.h"
#include "tests/support/temp_dir.h"

namespace quillet {
namespace {

using testing::TempDir;

enum ChildResult { kAcquired = 10, kRefused = 11, kFailed = 12 };

// Tries the lock in a second process, as a second updater would: its own open file
// description, so a lock held here must refuse it.
int TryInChild(const std::string& folder) {
  const pid_t child = fork();
  if (child == 0) {
    int result = kFailed;
    try {
      result = InstanceLock::TryAcquire(folder) ? kAcquired : kRefused;
    } catch (...) {
    }
    _exit(result);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(InstanceLockTest, SecondProcessIsRefusedWhileHeld) {
  TempDir dir;
  std::unique_ptr<InstanceLock> lock = InstanceLock::TryAcquire(dir.path());
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(TryInChild(dir.path()), kRefused);

  struct stat info {};
  ASSERT_EQ(stat(dir.Join("quillet.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  lock.reset();
  EXPECT_EQ(TryInChild(dir.path()), kAcquired);
}

// A holder that ends (here without any clean-up) leaves the lock free.
TEST(InstanceLockTest, ReleasedWhenTheHolderExits) {
  TempDir dir;
  const pid_t holder = fork();
  if (holder == 0) {
    std::unique_ptr<InstanceLock> lock = InstanceLock::TryAcquire(dir.path());
    _exit(lock ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(InstanceLock::TryAcquire(dir.path()), nullptr);
}

// Another user's link in place of the lock file is not followed.
TEST(InstanceLockTest, RefusesALinkInPlaceOfTheLockFile) {
  TempDir dir;
  const std::string target = dir.Join("elsewhere");
  std::filesystem::create_symlink(target, dir.Join("quillet.lock"));
  EXPECT_THROW(InstanceLock::TryAcquire(dir.path()), QuilletError);
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace quillet
