#pragma once

#include <cstdint>
#include <string>

namespace quillet {

// Builds the new file at `new_path` (created for the user alone; refused when anything is
// at that name) from the old file at `old_path`, whose CRC-32 the caller took
// (`old_crc`), and the match patch at `patch_path`, with the checks of ApplyMatchPatch.
// Memory stays constant. On any failure the new file is removed and QuilletError is
// thrown: a damaged patch or one for another old file with its one line, an I/O error
// naming the file. The inputs are only read.
void ApplyMatchPatchFile(const std::string& old_path, std::uint32_t old_crc,
                         const std::string& patch_path, const std::string& new_path);

}  // namespace quillet
