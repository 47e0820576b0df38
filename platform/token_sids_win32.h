#pragma once

#include <windows.h>

#include <vector>

namespace quillet {

// The user the process runs as, and the owner the system gives the objects it makes
// (the Administrators group in an elevated process, unless the system is told otherwise).
struct TokenSids {
  std::vector<BYTE> user_buffer;
  std::vector<BYTE> owner_buffer;
  PSID user = nullptr;
  PSID owner = nullptr;
};

// This process's. Throws QuilletError when the system will not say.
TokenSids CurrentTokenSids();

}  // namespace quillet
