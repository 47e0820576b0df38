// Windows: the "runas" verb, which shows the system's consent prompt (UAC).

#include "platform/elevation.h"

#include <windows.h>
#include <sddl.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/administrator_paths.h"
#include "platform/administrator_rights_win32.h"
#include "platform/file.h"
#include "platform/opened_path_win32.h"
#include "platform/quillet_error.h"
#include "platform/this_program_win32.h"
#include "platform/token_sids_win32.h"
#include "platform/win32_text.h"

namespace quillet {

bool TokenIsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool elevated =
      GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
      elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated;
}

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using FolderHandle = std::unique_ptr<void, HandleCloser>;

// The hand-over file is the user's alone; the Administrators may read and remove it too,
// since an administrator's name typed in by a standard user starts the new process as
// that administrator.
void LetAdministratorsTake(const std::string& path) {
  const TokenSids sids = CurrentTokenSids();
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sids.user, &text)) {
    ThrowWindowsError("Cannot hand over to", path, GetLastError());
  }
  const std::wstring user = text;
  LocalFree(text);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring sddl = L"D:P(A;;FA;;;" + user + L")(A;;FA;;;BA)";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    ThrowWindowsError("Cannot hand over to", path, GetLastError());
  }
  const BOOL set = SetFileSecurityW(Utf8ToWide(path).c_str(), DACL_SECURITY_INFORMATION,
                                    descriptor);
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  if (!set) ThrowWindowsError("Cannot hand over to", path, error);
}

class Win32Elevation : public Elevation {
 public:
  Win32Elevation(std::string work_folder, bool started_as_administrator)
      : work_folder_(std::move(work_folder)),
        started_as_administrator_(started_as_administrator) {}

  bool CanStartAsAdministrator() override {
    return !started_as_administrator_ && !HasAdministratorRights();
  }

  bool StartAsAdministrator(const HandOver& hand_over) override {
    const std::string file =
        work_folder_ + "hand-over-" + std::to_string(GetCurrentProcessId()) + ".txt";
    // One left by an earlier process of the same number is of no use to anyone.
    RemoveFile(file);
    WriteHandOver(file, hand_over);
    try {
      LetAdministratorsTake(file);
    } catch (const QuilletError&) {
      RemoveFile(file);
      throw;
    }
    const std::wstring program = ThisProgramPath();
    // Only the file's name: the settings in it never appear on a command line.
    const std::wstring parameters = L"--administrator-run \"" + Utf8ToWide(file) + L"\"";
    SHELLEXECUTEINFOW start{};
    start.cbSize = sizeof start;
    start.fMask = SEE_MASK_NOASYNC;
    start.lpVerb = L"runas";
    start.lpFile = program.c_str();
    start.lpParameters = parameters.c_str();
    start.nShow = SW_SHOWNORMAL;
    if (program.empty() || !ShellExecuteExW(&start)) {
      // Declined at the prompt (ERROR_CANCELLED), or refused.
      RemoveFile(file);
      return false;
    }
    return true;
  }

  bool IsAdministratorRun() override { return started_as_administrator_; }

  std::string WhyNotAdministratorFolder(const std::string& folder) override {
    std::string why = WhyNotLocalFolderPath(folder);
    if (!why.empty()) return why;
    const std::wstring path = Utf8ToWide(folder);
    // The folder itself, never what a link in its place points at. Listing it (a use
    // that sharing counts) without letting others delete: while it is held, nobody can
    // rename it or put another folder in its place.
    FolderHandle handle(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES |
                                                      READ_CONTROL,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) {
      return "it cannot be opened: " + WindowsErrorText(GetLastError());
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) {
      return "it cannot be opened: " + WindowsErrorText(GetLastError());
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return "it is a link, not a folder";
    }
    if (!IsOpenedAt(handle.get(), path)) {
      return "a folder on its way is a link to " + WideToUtf8(OpenedPathOf(handle.get()));
    }
    if (const char* user_may_write = WhyUserMayWrite(handle.get(), folder)) return user_may_write;
    held_folders_.push_back(std::move(handle));
    return "";
  }

 private:
  std::string work_folder_;
  bool started_as_administrator_;
  // The product folders checked in this run, held until it ends.
  std::vector<FolderHandle> held_folders_;
};

}  // namespace

std::unique_ptr<Elevation> MakeNativeElevation(std::string work_folder,
                                               bool started_as_administrator) {
  return std::make_unique<Win32Elevation>(std::move(work_folder), started_as_administrator);
}

}  // namespace quillet
