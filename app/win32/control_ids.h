#pragma once

// The window's controls, numbered and named after the widgets they are, so that tests
// and tools find them by name: as the control ID, and as the window property
// kWidgetNameProperty, whose value is the global atom of the name.
namespace quillet::control_id {

inline constexpr int btnInstall = 101;
inline constexpr int btnUpdateHelp = 102;
inline constexpr int btnAbout = 103;
inline constexpr int Gauge1 = 104;
inline constexpr int lblMain = 105;
inline constexpr int Status = 106;

}  // namespace quillet::control_id

namespace quillet {

inline constexpr wchar_t kWidgetNameProperty[] = L"QuilletWidgetName";
// The window class of the updater's window.
inline constexpr wchar_t kMainWindowClass[] = L"QuilletUpdaterForm1";
// The icon and manifest resources.
inline constexpr int kAppIconId = 1;

}  // namespace quillet
