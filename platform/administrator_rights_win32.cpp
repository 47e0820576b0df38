#include "platform/administrator_rights_win32.h"

namespace quillet {

bool HasAdministratorRights() { return TokenIsElevated(); }

}  // namespace quillet
