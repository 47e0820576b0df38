#pragma once

#include <string>

namespace quillet {

// The user's home folder without a separator at its end ("" for the root folder):
// $HOME, else the one the user database names.
std::string HomeFolder();

}  // namespace quillet
