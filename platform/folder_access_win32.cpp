#include "platform/folder_access_win32.h"

// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "platform/quillet_error.h"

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
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetSecurityInfo(folder, SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      &owner, nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) ThrowWindowsError("Cannot learn who may write in", path, error);
  std::unique_ptr<void, decltype(&LocalFree)> descriptor_owner(descriptor, &LocalFree);
  // The owner may always change who may write.
  if (owner == nullptr || !IsAdministration(owner)) return "it belongs to a user";
  // No list at all lets everyone in.
  if (dacl == nullptr) return "everyone may write in it";
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return "its access list cannot be read";
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // Entries only passed on to what is made inside, and those that deny, grant nothing
    // on the folder itself.
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    if (header->AceType == ACCESS_DENIED_ACE_TYPE ||
        header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
        header->AceType == ACCESS_DENIED_OBJECT_ACE_TYPE ||
        header->AceType == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE ||
        header->AceType == SYSTEM_AUDIT_ACE_TYPE || header->AceType == SYSTEM_ALARM_ACE_TYPE ||
        header->AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE) {
      continue;
    }
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return "its access list cannot be read";
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kWriteRights) == 0) continue;
    if (!IsAdministration(const_cast<DWORD*>(&allowed->SidStart))) {
      return "the user may write in it, so it needs no administrator rights";
    }
  }
  return nullptr;
}

}  // namespace quillet
