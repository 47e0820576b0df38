/*
 * Loads a DLL in the constructor and looks up its exports through Address, keeping the first
 * failure as text in problem_.
 */
#include "platform/system_library_win32.h"

#include "platform/win32_text.h"

namespace quillet {

SystemLibrary::SystemLibrary(const wchar_t* name)
    : name_(WideToUtf8(name)),
      module_(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
  if (module_ == nullptr) {
    problem_ = "the system library " + name_ + " could not be loaded from the system folder: " +
               WindowsErrorText(GetLastError());
  }
}

FARPROC SystemLibrary::Address(const char* name) {
  if (module_ == nullptr) return nullptr;
  FARPROC address = GetProcAddress(module_, name);
  // Only the first missing function is named; later misses return null and leave the text alone.
  if (address == nullptr && problem_.empty()) {
    problem_ = "the system library " + name_ + " has no function " + name;
  }
  return address;
}

}  // namespace quillet
