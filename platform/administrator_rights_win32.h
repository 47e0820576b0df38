#pragma once

#include <windows.h>

#include <string>

namespace quillet {

// True when this process's token is elevated (TokenElevation).
bool TokenIsElevated();

// True when this process counts as running with administrator rights. The test build
// can be told to count itself without them (under Wine every process is elevated);
// a release build has no such way.
bool HasAdministratorRights();

// Null when the user an administrator's run works for may not write in the folder open
// as `folder` at `path` (WhyOthersMayWrite); otherwise why, for a message. The test
// build can be told which one folder to count as such (Wine keeps no access lists that
// could say it); a release build has no such way.
const char* WhyUserMayWrite(HANDLE folder, const std::string& path);

}  // namespace quillet
