// Window titles on Windows: a window of another process, found by its title without
// regard to case while it is shown, and no more once it is gone. Under Wine the window
// needs a display (the test command provides Xvfb).

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/desktop.h"

namespace quillet {
namespace {

constexpr const wchar_t* kChildFlag = L"--show-product-window";

// The child: shows a window titled as the product's until it is closed or a minute
// passes.
int ShowProductWindow() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"QuilletTestProduct";
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, window_class.lpszClassName, L"TOBRIN'S QUILLET",
                                WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                window_class.hInstance, nullptr);
  if (window == nullptr) return 3;
  ShowWindow(window, SW_SHOW);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  MSG message;
  while (std::chrono::steady_clock::now() < deadline) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

template <typename Condition>
bool WaitFor(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(Win32DesktopTest, FindsAnotherProcesssWindowByTitle) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display for a window";
  std::unique_ptr<Desktop> desktop = MakeNativeDesktop();
  EXPECT_FALSE(desktop->IsWindowPresent("Tobrin's Quillet"));

  wchar_t program[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(program) + L"\" " + kChildFlag;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &child));
  EXPECT_TRUE(WaitFor([&] { return desktop->IsWindowPresent("Tobrin's Quillet"); }));
  EXPECT_FALSE(desktop->IsWindowPresent("Tobrin's Quillet 2"));
  TerminateProcess(child.hProcess, 0);
  WaitForSingleObject(child.hProcess, 20000);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  EXPECT_TRUE(WaitFor([&] { return !desktop->IsWindowPresent("Tobrin's Quillet"); }));
}

}  // namespace
}  // namespace quillet

int wmain(int argc, wchar_t* argv[]) {
  if (argc == 2 && std::wcscmp(argv[1], quillet::kChildFlag) == 0) {
    return quillet::ShowProductWindow();
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
