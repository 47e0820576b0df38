// The running .exe renamed aside and its successor renamed into its name, both on the
// program's own volume: a rename moves no bytes, so the name always holds a whole program.

#include <windows.h>

#include "platform/self_replacement.h"
#include "platform/this_program_win32.h"
#include "platform/win32_text.h"

namespace quillet {
namespace {

class RenamedProgram : public SelfReplacement {
 public:
  std::optional<std::string> ProgramPath() override {
    const std::wstring program = ThisProgram();
    if (program.empty()) return std::nullopt;
    return WideToUtf8(program);
  }

  bool ReplaceProgram(const std::string& new_file, const std::string& backup) override {
    const std::wstring program = ThisProgram();
    if (program.empty()) return false;
    const std::wstring aside = Utf8ToWide(backup);
    const std::wstring successor = Utf8ToWide(new_file);
    // No flag that replaces: a backup name someone took is never written through.
    if (!MoveFileExW(program.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return false;
    if (MoveFileExW(successor.c_str(), program.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    // The program goes back to its name: the next start finds the old one, never none.
    MoveFileExW(aside.c_str(), program.c_str(), MOVEFILE_WRITE_THROUGH);
    return false;
  }

  std::optional<int> RunProgram(const std::vector<std::string>& arguments) override {
    const std::wstring program = ThisProgram();
    if (program.empty()) return std::nullopt;
    std::wstring command_line = QuotedArgument(program);
    for (const std::string& argument : arguments) {
      command_line += L" " + QuotedArgument(Utf8ToWide(argument));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // Started by its full path, never looked up by name; the standard handles are
    // inherited so that an unattended run's lines go on where this one's went.
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                        nullptr, nullptr, &startup, &process)) {
      return std::nullopt;
    }
    // The new program may bring its window to the front, as this one could.
    AllowSetForegroundWindow(process.dwProcessId);
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
  }
};

}  // namespace

std::unique_ptr<SelfReplacement> MakeNativeSelfReplacement() {
  return std::make_unique<RenamedProgram>();
}

}  // namespace quillet
