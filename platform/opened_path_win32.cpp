/*
 * Asks the system where an open handle really lies and compares that with the path the caller
 * expected, so a link followed on the way shows up as a mismatch.
 */
#include "platform/opened_path_win32.h"

namespace quillet {
namespace {

std::wstring WithoutFinalSeparator(std::wstring path) {
  // "C:\" keeps its separator: without it, it names the drive's current folder.
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

}  // namespace

std::wstring OpenedPathOf(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = GetFinalPathNameByHandleW(handle, path.data(),
                                                 static_cast<DWORD>(path.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (size == 0) return L"";
    // On success the count leaves out the terminator and so is below the buffer size; otherwise it
    // is the size needed, and the loop asks again.
    if (size < path.size()) {
      path.resize(size);
      break;
    }
    path.resize(size + 1);
  }
  constexpr std::wstring_view kLongForm = L"\\\\?\\";
  if (path.compare(0, kLongForm.size(), kLongForm) == 0) path.erase(0, kLongForm.size());
  return path;
}

bool IsOpenedAt(HANDLE handle, std::wstring path) {
  const std::wstring opened = WithoutFinalSeparator(OpenedPathOf(handle));
  path = WithoutFinalSeparator(std::move(path));
  // An empty answer never matches, not even an empty `path`.
  return !opened.empty() &&
         CompareStringOrdinal(opened.data(), static_cast<int>(opened.size()), path.data(),
                              static_cast<int>(path.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace quillet
