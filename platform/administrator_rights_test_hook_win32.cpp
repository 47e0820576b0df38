// The test build's answers: QUILLET_TEST_WITHOUT_ADMINISTRATOR_RIGHTS=1 makes the process
// count itself without administrator rights, which Wine never lacks, so that the tests
// can reach what a standard Windows user sees; QUILLET_TEST_FOLDER_THE_USER_MAY_NOT_WRITE
// names the one folder that counts as closed to the user (every other one counts as the
// user's to write), since Wine describes every folder as its Unix owner's.

#include <cstdlib>
#include <cstring>

#include "platform/administrator_rights_win32.h"
#include "platform/folder_access_win32.h"
#include "platform/win32_text.h"

namespace quillet {
namespace {

std::wstring WithoutFinalSeparator(std::wstring path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

}  // namespace

bool HasAdministratorRights() {
  const char* without = std::getenv("QUILLET_TEST_WITHOUT_ADMINISTRATOR_RIGHTS");
  if (without != nullptr && std::strcmp(without, "1") == 0) return false;
  return TokenIsElevated();
}

const char* WhyUserMayWrite(HANDLE folder, const std::string& path) {
  const wchar_t* closed = _wgetenv(L"QUILLET_TEST_FOLDER_THE_USER_MAY_NOT_WRITE");
  if (closed == nullptr) return WhyOthersMayWrite(folder, path);
  const std::wstring a = WithoutFinalSeparator(closed);
  const std::wstring b = WithoutFinalSeparator(Utf8ToWide(path));
  const bool same = CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                         static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
  return same ? nullptr : "the user may write in it, so it needs no administrator rights";
}

}  // namespace quillet
