// This user's release record in the updater's own registry key.

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/release_state.h"

namespace quillet {
namespace {

constexpr const wchar_t* kKey = L"Software\\MarnholdLabs\\Quillet Updater";

class ReleaseStateWin32Test : public ::testing::Test {
 protected:
  // Deleting beforehand too keeps a record left by an interrupted run from being read. The result
  // is ignored because the key may not exist.
  void SetUp() override { RegDeleteKeyW(HKEY_CURRENT_USER, kKey); }
  void TearDown() override { RegDeleteKeyW(HKEY_CURRENT_USER, kKey); }
};

TEST_F(ReleaseStateWin32Test, RecordsInTheUpdatersOwnKey) {
  EXPECT_EQ(MakeNativeReleaseState()->HighestSequence(), 0u);
  MakeNativeReleaseState()->RecordSequence(1765827064);
  // A new object reads the number back, so it cannot come from a field of the one that recorded
  // it.
  EXPECT_EQ(MakeNativeReleaseState()->HighestSequence(), 1765827064u);
  ULONGLONG stored = 0;
  DWORD size = sizeof stored;
  // The type filter makes the call fail for anything but a QWORD, so this checks the stored type
  // as well.
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, kKey, L"ReleaseSequence", RRF_RT_REG_QWORD, nullptr,
                         &stored, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(stored, 1765827064u);
}

TEST_F(ReleaseStateWin32Test, AValueOfAnotherTypeReadsAsNone) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const wchar_t text[] = L"99";
  RegSetValueExW(key, L"ReleaseSequence", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
  RegCloseKey(key);
  EXPECT_EQ(MakeNativeReleaseState()->HighestSequence(), 0u);
  MakeNativeReleaseState()->RecordSequence(12);
  // 12 is below the text's 99, so a record that took the text for a higher number would show here.
  EXPECT_EQ(MakeNativeReleaseState()->HighestSequence(), 12u);
}

}  // namespace
}  // namespace quillet
