/*
 * Answers both rights questions with the shared system checks, passing their results on unchanged.
 */
#include "platform/administrator_rights_win32.h"

#include "platform/folder_access_win32.h"

namespace quillet {

bool HasAdministratorRights() { return TokenIsElevated(); }

const char* WhyUserMayWrite(HANDLE folder, const std::string& path) {
  return WhyOthersMayWrite(folder, path);
}

}  // namespace quillet
