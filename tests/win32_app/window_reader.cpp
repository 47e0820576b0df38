// quillet-window-reader: what the updater's window shows, read from outside as a test
// or an accessibility tool would. Prints, for the window:
//   client LEFT TOP WIDTH HEIGHT            the client area on the screen
//   control NAME LEFT TOP WIDTH HEIGHT ENABLED TEXT   each named control, in client
//                                           coordinates (TEXT - for Gauge1 and Status)
//   gauge PERCENT
//   focus NAME                              the control with the keyboard focus
//   tab NAME NAME ...                       the keyboard's order from the first control
// With --box: "box TITLE|TEXT" for each message box shown, nothing when none is.
// With --any-box: the same for the boxes of every program, a window of its own or not.
// With --log: "log LINE" for each line of the status log (Status), as it reads.
// Exit status 1 when there is no updater window.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/win32/control_ids.h"

namespace {

std::wstring TextOf(HWND window) {
  wchar_t text[1024] = L"";
  GetWindowTextW(window, text, 1024);
  return text;
}

std::wstring NameOf(HWND control) {
  const auto atom = static_cast<ATOM>(
      reinterpret_cast<ULONG_PTR>(GetPropW(control, quillet::kWidgetNameProperty)));
  wchar_t name[64] = L"";
  if (atom == 0 || GlobalGetAtomNameW(atom, name, 64) == 0) return L"";
  return name;
}

BOOL CALLBACK PrintControl(HWND control, LPARAM parent_value) {
  const HWND parent = reinterpret_cast<HWND>(parent_value);
  const std::wstring name = NameOf(control);
  if (name.empty() || GetParent(control) != parent) return TRUE;
  RECT area;
  GetWindowRect(control, &area);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&area), 2);
  const bool has_text = name != L"Gauge1" && name != L"Status";
  std::wprintf(L"control %ls %ld %ld %ld %ld %d %ls\n", name.c_str(), area.left, area.top,
               area.right - area.left, area.bottom - area.top, IsWindowEnabled(control) ? 1 : 0,
               has_text ? TextOf(control).c_str() : L"-");
  if (name == L"Gauge1") {
    std::wprintf(L"gauge %d\n", static_cast<int>(SendMessageW(control, PBM_GETPOS, 0, 0)));
  }
  return TRUE;
}

BOOL CALLBACK PrintBox(HWND window, LPARAM owner_process) {
  wchar_t window_class[64] = L"";
  GetClassNameW(window, window_class, 64);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (std::wstring(window_class) != L"#32770" || !IsWindowVisible(window) ||
      (owner_process != 0 && process != static_cast<DWORD>(owner_process))) {
    return TRUE;
  }
  // The box's message is its static text control.
  HWND message = GetDlgItem(window, 0xFFFF);
  std::wprintf(L"box %ls|%ls\n", TextOf(window).c_str(), message ? TextOf(message).c_str() : L"");
  return TRUE;
}

BOOL CALLBACK FindStatus(HWND control, LPARAM found) {
  if (NameOf(control) != L"Status") return TRUE;
  *reinterpret_cast<HWND*>(found) = control;
  return FALSE;
}

void PrintLog(HWND window) {
  HWND status = nullptr;
  EnumChildWindows(window, FindStatus, reinterpret_cast<LPARAM>(&status));
  if (status == nullptr) return;
  const auto length = static_cast<std::size_t>(SendMessageW(status, WM_GETTEXTLENGTH, 0, 0));
  std::wstring text(length + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      SendMessageW(status, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
  // The control ends its lines with "\r" (or "\r\n").
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of(L"\r\n", start);
    if (end == std::wstring::npos) end = text.size();
    std::wprintf(L"log %ls\n", text.substr(start, end - start).c_str());
    if (end + 1 < text.size() && text[end] == L'\r' && text[end + 1] == L'\n') ++end;
    start = end + 1;
  }
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  const HWND window = FindWindowW(quillet::kMainWindowClass, nullptr);
  // A box the program shows before its window is there, or without one.
  if (argc > 1 && std::wstring(argv[1]) == L"--any-box") {
    EnumWindows(PrintBox, 0);
    return 0;
  }
  if (window == nullptr) return 1;
  if (argc > 1 && std::wstring(argv[1]) == L"--box") {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    EnumWindows(PrintBox, static_cast<LPARAM>(process));
    return 0;
  }
  if (argc > 1 && std::wstring(argv[1]) == L"--log") {
    PrintLog(window);
    return 0;
  }
  RECT client;
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  std::wprintf(L"client %ld %ld %ld %ld\n", origin.x, origin.y, client.right, client.bottom);
  EnumChildWindows(window, PrintControl, reinterpret_cast<LPARAM>(window));
  GUITHREADINFO thread{};
  thread.cbSize = sizeof(thread);
  if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &thread) &&
      thread.hwndFocus != nullptr) {
    std::wprintf(L"focus %ls\n", NameOf(thread.hwndFocus).c_str());
  }
  std::wprintf(L"tab");
  const HWND first = GetNextDlgTabItem(window, nullptr, FALSE);
  for (HWND control = first; control != nullptr;) {
    std::wprintf(L" %ls", NameOf(control).c_str());
    control = GetNextDlgTabItem(window, control, FALSE);
    if (control == first) break;
  }
  std::wprintf(L"\n");
  return 0;
}
