#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quillet {

struct DeltaCallbacks {
  // Once, after the three files are open and before the first block.
  std::function<void()> on_start;
  // Once per block, before its bytes are combined: old read position × 100 ÷ body length.
  // Passes 100 when the old file is longer than the body.
  std::function<void(std::int64_t percent)> on_progress;
};

// Builds `new_file` (created or emptied) from `old_file` and the delta body `body_file`:
// new[j] = (old byte + body[j]) mod 256, in 1024-byte blocks, where old bytes past the
// old file's end are those still held in the block buffer from an earlier block (zero
// before the first). The new file has exactly the body's length.
// Throws QuilletError on I/O failure (the old file and body are opened read-write).
void ApplyDelta(const std::string& old_file, const std::string& body_file,
                const std::string& new_file, const DeltaCallbacks& callbacks);

}  // namespace quillet
