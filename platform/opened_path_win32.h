#pragma once

#include <windows.h>

#include <string>

namespace quillet {

// The path the system reaches the file or folder open as `handle` by, with every link,
// junction and mount point on its way followed ("C:\..." without the "\\?\" the system
// puts before it); "" when the system will not say.
std::wstring OpenedPathOf(HANDLE handle);

// True when `handle` was reached at `path` itself (compared without regard to case, a
// final separator aside): nothing on the way led elsewhere.
bool IsOpenedAt(HANDLE handle, std::wstring path);

}  // namespace quillet
