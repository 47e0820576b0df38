// The test build's answer: QUILLET_TEST_WITHOUT_ADMINISTRATOR_RIGHTS=1 makes the process
// count itself without administrator rights, which Wine never lacks, so that the tests
// can reach what a standard Windows user sees.

#include <cstdlib>
#include <cstring>

#include "platform/administrator_rights_win32.h"

namespace quillet {

bool HasAdministratorRights() {
  const char* without = std::getenv("QUILLET_TEST_WITHOUT_ADMINISTRATOR_RIGHTS");
  if (without != nullptr && std::strcmp(without, "1") == 0) return false;
  return TokenIsElevated();
}

}  // namespace quillet
