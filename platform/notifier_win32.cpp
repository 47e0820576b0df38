// Notifications as a balloon of the program's icon in the notification area
// (Shell_NotifyIconW). The icon lives as long as its hidden window, and the balloon as
// long as the icon: the call waits for the balloon's end (or, for one that asks for the
// person, for a click on it or on the icon), then removes both.

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/notifier.h"
#include "platform/notifier_win32.h"
#include "platform/win32_text.h"

namespace quillet {

namespace {

constexpr UINT kIconId = 1;
// The program's icon in its resources (app/win32's resource script).
constexpr WORD kProgramIconResource = 1;

struct BalloonState {
  // One that asks for the person outlasts its balloon: the icon stays in the
  // notification area, to be clicked, until the wait is over.
  bool asks_to_be_chosen = false;
  bool chosen = false;
  bool over = false;
};

LRESULT CALLBACK BalloonWindowProc(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  if (message == kNotificationIconMessage) {
    auto* state = reinterpret_cast<BalloonState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (state != nullptr) {
      switch (LOWORD(l_param)) {
        case NIN_BALLOONUSERCLICK:
          state->chosen = true;
          state->over = true;
          break;
        case WM_LBUTTONUP:
          if (state->asks_to_be_chosen) {
            state->chosen = true;
            state->over = true;
          }
          break;
        case NIN_BALLOONTIMEOUT:
        case NIN_BALLOONHIDE:
          if (!state->asks_to_be_chosen) state->over = true;
          break;
        default:
          break;
      }
    }
    return 0;
  }
  return DefWindowProcW(window, message, w_param, l_param);
}

struct WindowCloser {
  void operator()(HWND window) const { DestroyWindow(window); }
};
using OwnedWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowCloser>;

// The text cut to fit a field of NOTIFYICONDATAW, terminator included.
template <std::size_t N>
void CopyField(wchar_t (&field)[N], const std::string& text) {
  const std::wstring wide = Utf8ToWide(text);
  const std::size_t size = wide.size() < N ? wide.size() : N - 1;
  wide.copy(field, size);
  field[size] = L'\0';
}

HICON ProgramIcon() {
  if (HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kProgramIconResource))) {
    return icon;
  }
  // A program without our resources (a test): the system's.
  return LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
}

NotificationResult NotShown(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
  return NotificationResult::kNotShown;
}

class BalloonNotifier : public Notifier {
 public:
  NotificationResult Show(const Notification& notification, std::chrono::milliseconds wait,
                          std::string* why) override {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = BalloonWindowProc;
    window_class.hInstance = instance;
    window_class.lpszClassName = kNotificationWindowClass;
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return NotShown(why, "no window for the notification (" + WindowsErrorText(GetLastError()) +
                               ")");
    }
    // Never shown: it only receives the icon's events.
    OwnedWindow window(CreateWindowExW(0, kNotificationWindowClass, L"Quillet Updater", 0, 0, 0,
                                       0, 0, nullptr, nullptr, instance, nullptr));
    if (!window) {
      return NotShown(why, "no window for the notification (" + WindowsErrorText(GetLastError()) +
                               ")");
    }
    BalloonState state;
    state.asks_to_be_chosen = notification.asks_to_be_chosen;
    SetWindowLongPtrW(window.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));

    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = window.get();
    icon.uID = kIconId;
    icon.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_INFO;
    icon.uCallbackMessage = kNotificationIconMessage;
    icon.hIcon = ProgramIcon();
    CopyField(icon.szTip, "Quillet Updater");
    CopyField(icon.szInfoTitle, notification.title);
    CopyField(icon.szInfo, notification.body);
    icon.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
    icon.hBalloonIcon = icon.hIcon;
    if (!Shell_NotifyIconW(NIM_ADD, &icon)) {
      return NotShown(why, "the notification area did not take the icon");
    }

    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!state.over) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      if (state.over) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
    }
    NOTIFYICONDATAW removal{};
    removal.cbSize = sizeof removal;
    removal.hWnd = window.get();
    removal.uID = kIconId;
    Shell_NotifyIconW(NIM_DELETE, &removal);
    SetWindowLongPtrW(window.get(), GWLP_USERDATA, 0);
    if (state.chosen && notification.asks_to_be_chosen) return NotificationResult::kChosen;
    return NotificationResult::kShown;
  }
};

}  // namespace

std::unique_ptr<Notifier> MakeNativeNotifier() { return std::make_unique<BalloonNotifier>(); }

}  // namespace quillet
