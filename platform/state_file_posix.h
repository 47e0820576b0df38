#pragma once

// The updater's records in the user's own state folder, each a small file holding one
// number, replaced in one step.

#include <cstdint>
#include <string>

namespace quillet {

// "$XDG_STATE_HOME/quillet-updater" ($XDG_STATE_HOME by default "~/.local/state"); the
// environment is read at each call.
std::string UpdaterStateFolder();

// The number in `folder`/`name`; 0 when there is none or it cannot be read (a damaged
// file reads as none).
std::uint64_t ReadStateNumber(const std::string& folder, const std::string& name);

// Writes `number` as `folder`/`name`, creating the folders for the user alone, durably
// and in one step (a crash leaves the old record or the new one). Throws QuilletError
// naming where it could not be written.
void WriteStateNumber(const std::string& folder, const std::string& name, std::uint64_t number);

}  // namespace quillet
