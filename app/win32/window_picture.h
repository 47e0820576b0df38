#pragma once

#include <windows.h>

#include <string>

namespace quillet {

// Saves what `window` shows in its client area as a PNG file; false when it could not.
bool SaveClientAreaAsPng(HWND window, const std::wstring& path);

}  // namespace quillet
