// The count of runs without a connection in the updater's own registry key, beside the
// release record and independent of it.

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/connection_failures.h"
#include "platform/release_state.h"

namespace quillet {
namespace {

constexpr const wchar_t* kKey = L"Software\\MarnholdLabs\\Quillet Updater";

class ConnectionFailuresWin32Test : public ::testing::Test {
 protected:
  void SetUp() override { RegDeleteKeyW(HKEY_CURRENT_USER, kKey); }
  void TearDown() override { RegDeleteKeyW(HKEY_CURRENT_USER, kKey); }
};

TEST_F(ConnectionFailuresWin32Test, CountsInItsOwnValue) {
  EXPECT_EQ(MakeNativeConnectionFailures()->Count(), 0u);
  MakeNativeReleaseState()->RecordSequence(1765827064);
  MakeNativeConnectionFailures()->Record(3);
  EXPECT_EQ(MakeNativeConnectionFailures()->Count(), 3u);
  ULONGLONG stored = 0;
  DWORD size = sizeof stored;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, kKey, L"FailedConnections", RRF_RT_REG_QWORD, nullptr,
                         &stored, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(stored, 3u);
  EXPECT_EQ(MakeNativeReleaseState()->HighestSequence(), 1765827064u);
  MakeNativeConnectionFailures()->Record(0);
  EXPECT_EQ(MakeNativeConnectionFailures()->Count(), 0u);
}

}  // namespace
}  // namespace quillet
