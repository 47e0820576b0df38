#include "platform/folder_access_win32.h"

// After windows.h, which it needs.
#include <sddl.h>

#include "platform/folder_security_win32.h"

namespace quillet {
namespace {

// Everything that lets a holder make, remove or rename what a folder holds, or give
// itself that right.
constexpr ACCESS_MASK kWriteRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD |
                                     WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL |
                                     MAXIMUM_ALLOWED;

// NT SERVICE\TrustedInstaller, which owns the system's own folders.
constexpr const wchar_t* kTrustedInstaller =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

bool IsAdministration(PSID sid) {
  if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) {
    return true;
  }
  PSID installer = nullptr;
  if (!ConvertStringSidToSidW(kTrustedInstaller, &installer)) return false;
  const bool same = EqualSid(sid, installer) != 0;
  LocalFree(installer);
  return same;
}

}  // namespace

const char* WhyOthersMayWrite(HANDLE folder, const std::string& path) {
  const FolderSecurity security(folder, "Cannot learn who may write in", path);
  // The owner may always change who may write.
  if (security.owner() == nullptr || !IsAdministration(security.owner())) {
    return "it belongs to a user";
  }
  const char* why = nullptr;
  switch (security.ForEachGrant([&why](PSID trustee, ACCESS_MASK rights) {
    if ((rights & kWriteRights) == 0 || IsAdministration(trustee)) return true;
    why = "the user may write in it, so it needs no administrator rights";
    return false;
  })) {
    case FolderSecurity::Grants::kNoList:
      return "everyone may write in it";
    case FolderSecurity::Grants::kUnreadable:
      return "its access list cannot be read";
    case FolderSecurity::Grants::kRead:
      break;
  }
  return why;
}

}  // namespace quillet
