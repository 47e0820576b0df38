#pragma once

// The notification area's balloon as the Windows notifier shows it: the hidden window
// that owns the icon and the message its events come with, for tests that stand in for
// the person.

#include <windows.h>

namespace quillet {

inline constexpr const wchar_t* kNotificationWindowClass = L"QuilletUpdaterNotification";
// lParam is the event: NIN_BALLOONUSERCLICK, NIN_BALLOONTIMEOUT, NIN_BALLOONHIDE, ...
inline constexpr UINT kNotificationIconMessage = WM_APP + 1;

}  // namespace quillet
