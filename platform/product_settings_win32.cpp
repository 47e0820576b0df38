#include "platform/product_settings_win32.h"

#include <windows.h>

#include <string>

#include "platform/quillet_error.h"
#include "platform/win32_text.h"

namespace quillet {
namespace {

constexpr const wchar_t* kProductKey = L"Software\\MarnholdLabs\\TobrinsQuillet\\data";

class RegistryKey {
 public:
  explicit RegistryKey(HKEY key) : key_(key) {}
  ~RegistryKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_;
};

// The names the Wine build reports for the same types, so the message reads the same.
std::string TypeName(DWORD type) {
  switch (type) {
    case REG_DWORD:
      return "dword";
    case REG_BINARY:
      return "hex";
    default:
      return "hex(" + std::to_string(type) + ")";
  }
}

}  // namespace

std::string RegistryProductSettings::ReadText(std::string_view value_name) {
  // Full access, as the product's own settings are opened: a key the user may only read
  // counts as missing.
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_ALL_ACCESS, &opened) != ERROR_SUCCESS) {
    return "";
  }
  RegistryKey key(opened);
  const std::wstring name = Utf8ToWide(value_name);

  // The value can change size between the two calls; ask again until it fits.
  std::wstring data;
  for (;;) {
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) return "";
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
      throw QuilletError("The setting \"" + std::string(value_name) +
                         "\" is not stored as text (" + TypeName(type) + ")");
    }
    data.assign(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = size;
    status = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(data.data()), &got);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) return "";
    data.resize(got / sizeof(wchar_t));
    break;
  }
  // Stored text need not end in a terminator, or may hold one early: it ends at the first.
  const std::size_t end = data.find(L'\0');
  if (end != std::wstring::npos) data.resize(end);
  return WideToUtf8(data);
}

}  // namespace quillet
