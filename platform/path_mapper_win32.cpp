#include "platform/path_mapper_win32.h"

#include <windows.h>
#include <shlobj.h>

#include "platform/win32_text.h"

namespace quillet {
namespace {

std::string WithBackslash(std::wstring folder) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return WideToUtf8(folder);
}

}  // namespace

std::optional<std::string> Win32PathMapper::ToNativePath(std::string_view path) {
  if (path.empty()) return std::nullopt;
  const std::wstring wide = Utf8ToWide(path);
  // The system resolves relative names, drive-relative names ("C:name") and "..".
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::nullopt;
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (size == 0 || size >= full.size()) return std::nullopt;
  full.resize(size);
  return WideToUtf8(full);
}

std::string Win32PathMapper::CommonStartMenuFolder() {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_STARTMENU, nullptr, SHGFP_TYPE_CURRENT,
                              folder))) {
    return "";
  }
  return WithBackslash(folder);
}

std::string Win32TempFolder() {
  // The system says how long the folder's name is (TEMP may name a path longer than
  // MAX_PATH); it may change between the two calls, so ask again until it fits.
  std::wstring folder;
  DWORD needed = GetTempPathW(0, nullptr);
  while (needed > folder.size()) {
    folder.assign(needed, L'\0');
    needed = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  }
  if (needed == 0) return "";
  folder.resize(needed);
  return WithBackslash(std::move(folder));
}

std::string Win32SystemTempFolder() {
  wchar_t folder[MAX_PATH] = {};
  const UINT size = GetSystemWindowsDirectoryW(folder, MAX_PATH);
  if (size == 0 || size >= MAX_PATH) return "";
  return WithBackslash(folder) + "Temp\\";
}

}  // namespace quillet
