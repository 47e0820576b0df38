// Desktop on Windows: top-level window titles from the window manager, addresses handed
// to the shell.

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/desktop.h"
#include "platform/win32_text.h"

namespace quillet {
namespace {

struct TitleSearch {
  std::wstring title;
  bool found = false;
};

BOOL CALLBACK CompareTitle(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<TitleSearch*>(parameter);
  // Hidden windows are a program's helpers, not what the user sees and could close.
  if (!IsWindowVisible(window)) return TRUE;
  const int length = GetWindowTextLengthW(window);
  if (length != static_cast<int>(search->title.size())) return TRUE;
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
  if (CompareStringOrdinal(text.c_str(), static_cast<int>(text.size()), search->title.c_str(),
                           static_cast<int>(search->title.size()), TRUE) == CSTR_EQUAL) {
    search->found = true;
    return FALSE;
  }
  return TRUE;
}

class Win32Desktop : public Desktop {
 public:
  bool IsWindowPresent(std::string_view title) override {
    TitleSearch search{Utf8ToWide(title)};
    EnumWindows(CompareTitle, reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  void OpenUrl(const std::string& address) override {
    ShellExecuteW(nullptr, L"open", Utf8ToWide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
};

}  // namespace

std::unique_ptr<Desktop> MakeNativeDesktop() { return std::make_unique<Win32Desktop>(); }

}  // namespace quillet
