// Windows: the "runas" verb, which shows the system's consent prompt (UAC).

#include "platform/elevation.h"

#include <windows.h>
#include <sddl.h>
#include <shellapi.h>

#include <string>
#include <utility>

#include "platform/administrator_rights_win32.h"
#include "platform/file.h"
#include "platform/quillet_error.h"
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

std::wstring ThisProgram() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (size == 0) return L"";
    if (size < path.size()) {
      path.resize(size);
      return path;
    }
    path.resize(path.size() * 2);
  }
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
    const std::wstring program = ThisProgram();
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

 private:
  std::string work_folder_;
  bool started_as_administrator_;
};

}  // namespace

std::unique_ptr<Elevation> MakeNativeElevation(std::string work_folder,
                                               bool started_as_administrator) {
  return std::make_unique<Win32Elevation>(std::move(work_folder), started_as_administrator);
}

}  // namespace quillet
