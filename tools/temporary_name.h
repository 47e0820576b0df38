#pragma once

#include <string>

namespace quillet {

// `base` + ".tmp-" + eight random hexadecimal digits: a name for a file written beside its
// destination and renamed into place, distinct for every call so that two publishers
// writing into one folder never share a temporary file. Create it with
// FileMode::kCreateNewShared, which refuses a name that happens to be taken.
std::string TemporaryNameFor(const std::string& base);

}  // namespace quillet
