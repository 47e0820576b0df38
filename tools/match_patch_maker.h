#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// The matcher holds both files and a suffix array of four bytes per old byte: files
// above this size are not matched (about 2 GiB of memory and a few minutes at the limit).
inline constexpr std::uint64_t kMaxMatchedFileSize = 256ull * 1024 * 1024;

// True for an x86-64 ELF or PE image, whose calls and jumps the branch transform makes
// absolute.
bool IsX86Executable(std::string_view bytes);

// The match patch (upgrade/match_patch.h) that turns `old_bytes` into `new_bytes`: for
// each stretch of the new file the longest match found anywhere in the old file through
// a suffix array, extended while it matches at least half its bytes, with its
// difference bytes; what matches nothing goes as extra bytes. `branch_transform` makes
// x86 branches absolute in both files first (in the strings taken, so no copies are
// held). Both sizes at most kMaxMatchedFileSize.
std::string MakeMatchPatch(std::string old_bytes, std::string new_bytes,
                           bool branch_transform);

// Writes `out_folder` + MatchPatchName(CRC-32 of the old file) from the two files,
// with the branch transform for x86 executables, and returns its path; nullopt, writing
// nothing, when a file is larger than kMaxMatchedFileSize. Throws QuilletError naming
// the file on I/O failure; never overwrites an input, leaves no partial file.
std::optional<std::string> WriteMatchPatch(const std::string& old_path, const std::string& new_path,
                                           const std::string& out_folder);

// Writes `patch_path`, the match patch that makes `new_path` from an empty old file (the
// new file whole), streamed with constant memory. Throws as WriteMatchPatch.
void WriteWholeFilePatch(const std::string& new_path, const std::string& patch_path);

}  // namespace quillet
