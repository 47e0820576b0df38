// The Linux platform (this suite is not among the portable ones).

#include "platform/native_platform.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/quillet_error.h"
#include "tests/support/temp_dir.h"

namespace quillet {
namespace {

// Linux has no administrator's run: the option is refused before the file it names is
// opened or removed, whoever's it is.
TEST(NativePlatformTest, AdministratorRunIsRefusedWithoutTouchingTheFile) {
  testing::TempDir dir;
  const std::string path = dir.Join("hand-over-1.txt");
  testing::WriteFileBytes(path, "quillet-updater-hand-over 2\n");
  try {
    MakeAdministratorPlatform(path);
    ADD_FAILURE() << "accepted";
  } catch (const QuilletError& error) {
    EXPECT_STREQ(error.what(), "Running as administrator is for the Windows program only");
  }
  EXPECT_EQ(testing::ReadFileBytes(path), "quillet-updater-hand-over 2\n");
}

}  // namespace
}  // namespace quillet
