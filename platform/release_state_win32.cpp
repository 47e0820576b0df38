// The release record as a value of the updater's own key under HKEY_CURRENT_USER; the
// registry writes a value in one step.

#include <windows.h>

#include "platform/quillet_error.h"
#include "platform/release_state.h"

namespace quillet {

namespace {

constexpr const wchar_t* kUpdaterKey = L"Software\\MarnholdLabs\\Quillet Updater";
constexpr const wchar_t* kSequenceValue = L"ReleaseSequence";
// Used only in the error message; keep it in step with the two names above.
constexpr const char* kWhere =
    "HKEY_CURRENT_USER\\Software\\MarnholdLabs\\Quillet Updater\\ReleaseSequence";

class RegistryReleaseState : public ReleaseState {
 public:
  std::uint64_t HighestSequence() override {
    ULONGLONG sequence = 0;
    DWORD size = sizeof sequence;
    // The type filter makes a value that is not a REG_QWORD fail here, so it reads as 0 just like
    // a missing one.
    if (RegGetValueW(HKEY_CURRENT_USER, kUpdaterKey, kSequenceValue, RRF_RT_REG_QWORD, nullptr,
                     &sequence, &size) != ERROR_SUCCESS) {
      return 0;
    }
    return sequence;
  }

  void RecordSequence(std::uint64_t sequence) override {
    HKEY key = nullptr;
    // Opens the key if it exists and creates it otherwise, asking only for the right to set
    // values.
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kUpdaterKey, 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) {
      const ULONGLONG value = sequence;
      status = RegSetValueExW(key, kSequenceValue, 0, REG_QWORD,
                              reinterpret_cast<const BYTE*>(&value), sizeof value);
      // RegSetValueExW can return before the data is on disk; the flush waits for it.
      if (status == ERROR_SUCCESS) status = RegFlushKey(key);
      RegCloseKey(key);
    }
    // Registry calls return their error code directly, so `status` holds the first failure and
    // GetLastError is not needed.
    if (status != ERROR_SUCCESS) ThrowWindowsError("Cannot write", kWhere, status);
  }
};

}  // namespace

std::unique_ptr<ReleaseState> MakeNativeReleaseState() {
  return std::make_unique<RegistryReleaseState>();
}

}  // namespace quillet
