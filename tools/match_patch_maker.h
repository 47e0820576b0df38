#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// The matcher holds both files and a suffix array of four bytes per old byte: files
// above this size are not matched (about 2 GiB of memory and a few minutes at the limit).
inline constexpr std::uint64_t kMaxMatchedFileSize = 256ull * 1024 * 1024;

// The match patch (upgrade/match_patch.h) that turns `old_bytes` into `new_bytes`: for
// each stretch of the new file the longest match found anywhere in the old file through
// a suffix array, extended while it matches at least half its bytes, with its
// difference bytes; what matches nothing goes as extra bytes. Both sizes at most
// kMaxMatchedFileSize.
std::string MakeMatchPatch(std::string_view old_bytes, std::string_view new_bytes);

// Writes `out_folder` + MatchPatchName(CRC-32 of the old file) from the two files,
// and returns its path; nullopt, writing
// nothing, when a file is larger than kMaxMatchedFileSize. Throws QuilletError naming
// the file on I/O failure; never overwrites an input, leaves no partial file.
std::optional<std::string> WriteMatchPatch(const std::string& old_path, const std::string& new_path,
                                           const std::string& out_folder);

// Writes `patch_path`, the match patch that makes `new_path` from an empty old file (the
// new file whole), streamed with constant memory. Throws as WriteMatchPatch.
void WriteWholeFilePatch(const std::string& new_path, const std::string& patch_path);

}  // namespace quillet
