#pragma once

// A folder's owner and the entries of its access list that grant rights on the folder
// itself: what both the work folder's privacy check and the administrator's check of a
// product folder read, each against its own rule.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quillet {

class FolderSecurity {
 public:
  // Reads the owner and access list of the folder open as `folder` (with READ_CONTROL).
  // Throws QuilletError "<failure> <path>: <system error>" when the system will not say.
  FolderSecurity(HANDLE folder, std::string_view failure, const std::string& path);

  // Null when the folder has no owner on record.
  PSID owner() const { return owner_; }

  enum class Grants { kRead, kNoList, kUnreadable };
  // Calls `grant` with the trustee and rights of every entry that allows something on the
  // folder itself, until it returns false. Entries that deny, audit or label, and those
  // only passed on to what is made inside, grant nothing there and are passed over.
  // kNoList: there is no list at all, which lets everyone in; kUnreadable: an entry of a
  // kind that may grant but is not read here, which callers count as letting anyone in.
  Grants ForEachGrant(const std::function<bool(PSID trustee, ACCESS_MASK rights)>& grant) const;

 private:
  std::unique_ptr<void, decltype(&LocalFree)> descriptor_{nullptr, &LocalFree};
  PSID owner_ = nullptr;
  PACL dacl_ = nullptr;
};

}  // namespace quillet
