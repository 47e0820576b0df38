// Desktop on Windows. Window titles: a window of another process, found by its title
// without regard to case while it is shown, and no more once it is gone (under Wine the
// window needs a display; the test command provides Xvfb). Opening an address: the
// feedback e-mail's address reaches the mail program whole.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "app/feedback.h"
#include "platform/desktop.h"
#include "platform/win32_text.h"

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

bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Wine's shell hands "mailto:" addresses to the first program of WineBrowser's Mailers
// that starts. For one scope that is `program` alone; the earlier list comes back after.
class ScopedMailers {
 public:
  explicit ScopedMailers(const std::wstring& program) {
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, nullptr, 0,
                    KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr);
    wchar_t old[1024];
    DWORD size = sizeof old;
    had_old_ = RegQueryValueExW(key_, L"Mailers", nullptr, nullptr,
                                reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS;
    if (had_old_) old_.assign(old, size / sizeof(wchar_t));
    Set(program + L'\0');
  }
  ~ScopedMailers() {
    if (had_old_) {
      Set(old_);
    } else {
      RegDeleteValueW(key_, L"Mailers");
    }
    RegCloseKey(key_);
  }
  ScopedMailers(const ScopedMailers&) = delete;
  ScopedMailers& operator=(const ScopedMailers&) = delete;

 private:
  void Set(const std::wstring& value) {
    RegSetValueExW(key_, L"Mailers", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()),
                   static_cast<DWORD>(value.size() * sizeof(wchar_t)));
  }

  HKEY key_ = nullptr;
  bool had_old_ = false;
  std::wstring old_;
};

std::string PercentDecoded(const std::string& text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// The mail program of this test (a Linux script, QUILLET_TEST_MAILER) notes each address
// it is given as one line of "<script>.log".
TEST(Win32DesktopTest, OpenUrlHandsTheFeedbackAddressToTheMailProgramWhole) {
  if (!UnderWine()) GTEST_SKIP() << "on Windows this opens the user's own mail program";
  const std::string mailer = QUILLET_TEST_MAILER;
  std::string log = "Z:" + mailer + ".log";
  for (char& c : log) {
    if (c == '/') c = '\\';
  }
  DeleteFileW(Utf8ToWide(log).c_str());
  ScopedMailers mailers(Utf8ToWide(mailer));
  const std::string address =
      FeedbackMailAddress("feedback@quillet.example", {"Please send us your feedback!", "R&D #1"});

  MakeNativeDesktop()->OpenUrl(address);
  std::string noted;
  EXPECT_TRUE(WaitFor([&] {
    std::ifstream in(log, std::ios::binary);
    noted.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return noted.find('\n') != std::string::npos;
  }));
  // The shell may escape the spaces on the way (%20): the same address to a mail program.
  EXPECT_EQ(PercentDecoded(noted), PercentDecoded(address + "\n"));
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
