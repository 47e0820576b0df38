#pragma once

namespace quillet {

// True when this process's token is elevated (TokenElevation).
bool TokenIsElevated();

// True when this process counts as running with administrator rights. The test build
// can be told to count itself without them (under Wine every process is elevated);
// a release build has no such way.
bool HasAdministratorRights();

}  // namespace quillet
