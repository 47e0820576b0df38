// The same .exe started again by its full path, never looked up by name.

#include <windows.h>

#include <string>

#include "platform/this_program_win32.h"
#include "platform/window_start.h"

namespace quillet {

bool StartInstallWindow() {
  const std::wstring program = ThisProgram();
  if (program.empty()) return false;
  std::wstring command_line = L"\"" + program + L"\" --install";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return false;
  }
  // Started from a click on a notification, this process may bring a window to the
  // front: the new window may too.
  AllowSetForegroundWindow(process.dwProcessId);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace quillet
