#pragma once

#include <string>

namespace quillet {

// The full path of this process's .exe; empty when the system cannot tell it.
std::wstring ThisProgram();

}  // namespace quillet
