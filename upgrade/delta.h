#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"

namespace quillet {

struct DeltaCallbacks {
  // Once, after the three files are open and before the first block.
  std::function<void()> on_start;
  // Once per block, before its bytes are combined: old read position × 100 ÷ body length.
  // Passes 100 when the old file is longer than the body.
  std::function<void(std::int64_t percent)> on_progress;
};

// The shortest run of unchanged bytes (where the body is zero) that ApplyDelta copies
// inside the system instead of combining. Each switch between copy and loop costs a
// restart of the read-ahead: with changed and unchanged runs taking turns, runs of
// 256 KiB were combined faster than copied, runs of 1 MiB copied faster (ext4, cached;
// delta_bench BM_UnchangedRuns).
inline constexpr std::uint64_t kMinCopiedRun = 1024 * 1024;

// Builds `new_file` (made anew, for the user alone; a file or link of that name is removed
// first, so nothing is written through a link) from `old_file` and the delta body `body_file`:
// new[j] = (old byte + body[j]) mod 256, in 1024-byte blocks, where old bytes past the
// old file's end are those still held in the block buffer from an earlier block (zero
// before the first). The new file has exactly the body's length.
// Both inputs must be regular files and are read no further than their sizes when
// opened. Throws QuilletError on I/O failure (the old file and body are opened
// read-write); the new file is then removed.
// Runs of at least `min_copied_run` bytes where the body is a hole (see SparseWriter),
// cut to 64 KiB boundaries, are copied from the old file inside the system where it can;
// the result is the same byte for byte. Progress of a copied run is reported for its
// blocks after each piece.
void ApplyDelta(const std::string& old_file, const std::string& body_file,
                const std::string& new_file, const DeltaCallbacks& callbacks,
                std::uint64_t min_copied_run = kMinCopiedRun);

// A new file begun before its body was complete (see NewFileHeadStart): the file, made
// anew for the user alone, and the ranges where it already holds the old file's bytes,
// in order and apart.
struct BegunNewFile {
  File file;
  std::vector<ByteRange> old_bytes;
};

// The same, building onto `begun`: unchanged runs are not copied again where the file
// already holds them; everything else is as above, the result byte for byte the same.
// Wherever the old file changed since those bytes were copied, the new file is not what
// the container promises, which the check of the new file's checksum finds.
void ApplyDelta(const std::string& old_file, const std::string& body_file, BegunNewFile begun,
                const DeltaCallbacks& callbacks, std::uint64_t min_copied_run = kMinCopiedRun);

// The next run at or after `from` and before `limit` of at least `min_run` bytes where
// `body` is a hole, cut to the boundaries that copies inside the system are made on.
std::optional<ByteRange> NextUnchangedRun(File& body, std::uint64_t from, std::uint64_t limit,
                                          std::uint64_t min_run);

}  // namespace quillet
