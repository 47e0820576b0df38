#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "upgrade/match_patch.h"

namespace quillet {

// Builds the new file at `new_path` (created for the user alone; refused when anything is
// at that name) from the old file at `old_path`, whose CRC-32 the caller took
// (`old_crc`), and the match patch at `patch_path`, with the checks of ApplyMatchPatch.
// Without `old_path` the patch is applied to nothing: a whole-file patch (`old_crc` 0).
// `on_progress`, when given, is called as the new file grows with the share written,
// 0 to 100. Memory stays constant. Returns the patch's header, whose new CRC-32 the
// written bytes had. On any failure the new file is removed and QuilletError is thrown:
// a damaged patch or one for another old file with its one line, an I/O error naming the
// file. The inputs are only read.
MatchPatchHeader ApplyMatchPatchFile(const std::optional<std::string>& old_path,
                                     std::uint32_t old_crc, const std::string& patch_path,
                                     const std::string& new_path,
                                     const std::function<void(std::int64_t percent)>& on_progress = {});

}  // namespace quillet
