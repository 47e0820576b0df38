#pragma once

#include <windows.h>

#include <string>

namespace quillet {

// Null when no one but the system, the Administrators and TrustedInstaller may make,
// remove or rename anything in the folder open as `folder` (with READ_CONTROL), nor
// change who may: the owner is one of them, and every entry of its access list that
// grants any of those rights names one of them. Otherwise what is wrong, for a message.
// Any entry this check cannot read counts as one that grants: a folder that passes is
// one that a standard user, whoever it is, may not write. Throws QuilletError naming
// `path` when the system will not say who may.
const char* WhyOthersMayWrite(HANDLE folder, const std::string& path);

}  // namespace quillet
