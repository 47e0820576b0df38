/*
 * Takes an open folder's owner and access list in one query, then walks the list on request,
 * leaving the judgement of each grant to the caller's callback.
 */
#include "platform/folder_security_win32.h"

// After windows.h, which it needs.
#include <aclapi.h>

#include "platform/quillet_error.h"

namespace quillet {

FolderSecurity::FolderSecurity(HANDLE folder, std::string_view failure, const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetSecurityInfo(folder, SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      &owner_, nullptr, &dacl_, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) ThrowWindowsError(std::string(failure), path, error);
  // The owner and list pointers point into this block, so it must live as long as they do.
  descriptor_.reset(descriptor);
}

FolderSecurity::Grants FolderSecurity::ForEachGrant(
    const std::function<bool(PSID trustee, ACCESS_MASK rights)>& grant) const {
  // An empty list differs: it admits no one and ends as kRead without a call.
  if (dacl_ == nullptr) return Grants::kNoList;
  for (DWORD i = 0; i < dacl_->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl_, i, &entry)) return Grants::kUnreadable;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    switch (header->AceType) {
      case ACCESS_DENIED_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      case ACCESS_DENIED_OBJECT_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
      case SYSTEM_AUDIT_ACE_TYPE:
      case SYSTEM_ALARM_ACE_TYPE:
      case SYSTEM_MANDATORY_LABEL_ACE_TYPE:
        continue;
      case ACCESS_ALLOWED_ACE_TYPE:
        break;
      default:
        // Object and callback entries that allow also end here, as the cast below fits only the
        // plain layout.
        return Grants::kUnreadable;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    // Stopping early also gives kRead; later entries, even unreadable ones, go unseen.
    if (!grant(&allowed->SidStart, allowed->Mask)) break;
  }
  return Grants::kRead;
}

}  // namespace quillet
