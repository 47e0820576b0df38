// The program entry of the Windows build: the options from the command line, a console
// for an unattended run started from one, then the shared start-up with the system's
// boxes and the Win32 window.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/exit_status.h"
#include "app/presenter.h"
#include "app/startup.h"
#include "app/win32/long_time_format_win32.h"
#include "app/win32/main_window.h"
#include "platform/win32_text.h"

namespace quillet {
namespace {

std::vector<std::string> Arguments() {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(WideToUtf8(words[i]));
  LocalFree(words);
  return arguments;
}

bool Usable(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// A window program has no console of its own: output goes where the caller redirected it,
// else to the console of the command prompt it was started from, if any.
void ReachCallersConsole() {
  const bool out = Usable(STD_OUTPUT_HANDLE);
  const bool err = Usable(STD_ERROR_HANDLE);
  if (out && err) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!out) std::freopen("CONOUT$", "w", stdout);
  if (!err) std::freopen("CONOUT$", "w", stderr);
}

StartupHooks Win32Hooks(HINSTANCE instance) {
  StartupHooks hooks;
  hooks.tell = [](BoxIcon icon, const std::string& message) {
    MessageBoxW(nullptr, Utf8ToWide(message).c_str(), Utf8ToWide(kApplicationTitle).c_str(),
                MB_OK | (icon == BoxIcon::kError ? MB_ICONERROR : 0));
  };
  hooks.time_format = UserLongTimeFormat;
  hooks.make_window = [instance](PlatformServices services, PresenterSettings settings) {
    return std::unique_ptr<AppWindow>(
        std::make_unique<MainWindow>(instance, services, std::move(settings)));
  };
  return hooks;
}

}  // namespace
}  // namespace quillet

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // Users run the .exe from their Downloads folder, where anything may lie beside it:
  // every DLL loaded from now on, by this program or by the system on its behalf, comes
  // from System32 alone, never from the .exe's folder or the current one. (The .exe
  // imports only KnownDLLs, which Windows always takes from System32, and comctl32, which
  // the manifest takes from the side-by-side store.)
  if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    const std::wstring message =
        L"Quillet Updater cannot limit where Windows loads its libraries from, so it does "
        L"not run: " + quillet::Utf8ToWide(quillet::WindowsErrorText(GetLastError()));
    MessageBoxW(nullptr, message.c_str(), quillet::Utf8ToWide(quillet::kApplicationTitle).c_str(),
                MB_OK | MB_ICONERROR);
    return static_cast<int>(quillet::ExitStatus::kFailed);
  }
  const quillet::CommandLine options = quillet::ParseCommandLine(quillet::Arguments());
  if (options.unattended || options.help || options.schedule || !options.error.empty()) {
    quillet::ReachCallersConsole();
  }
  if (const auto answered = quillet::AnswerWithoutRunning(options)) return *answered;
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  return quillet::RunUpdater(options, quillet::Win32Hooks(instance));
}
