#pragma once

#include <string>

namespace quillet {

// The full path of this process's .exe; "" when the system will not say.
std::wstring ThisProgramPath();

}  // namespace quillet
