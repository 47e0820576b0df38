#include "platform/updater_key_win32.h"

#include <windows.h>

#include <string>

#include "platform/quillet_error.h"
#include "platform/win32_text.h"

namespace quillet {

namespace {

constexpr const wchar_t* kUpdaterKey = L"Software\\MarnholdLabs\\Quillet Updater";

}  // namespace

std::uint64_t ReadUpdaterNumber(const wchar_t* name) {
  ULONGLONG number = 0;
  DWORD size = sizeof number;
  if (RegGetValueW(HKEY_CURRENT_USER, kUpdaterKey, name, RRF_RT_REG_QWORD, nullptr, &number,
                   &size) != ERROR_SUCCESS) {
    return 0;
  }
  return number;
}

void WriteUpdaterNumber(const wchar_t* name, std::uint64_t number) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kUpdaterKey, 0, nullptr, 0, KEY_SET_VALUE,
                                   nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) {
    const ULONGLONG value = number;
    status = RegSetValueExW(key, name, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value),
                            sizeof value);
    if (status == ERROR_SUCCESS) status = RegFlushKey(key);
    RegCloseKey(key);
  }
  if (status != ERROR_SUCCESS) {
    ThrowWindowsError("Cannot write",
                      "HKEY_CURRENT_USER\\Software\\MarnholdLabs\\Quillet Updater\\" + WideToUtf8(name),
                      status);
  }
}

}  // namespace quillet
