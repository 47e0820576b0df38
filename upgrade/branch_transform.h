#pragma once

// x86 relative calls and jumps (E8/E9 with a 32-bit displacement) made absolute: when a
// new build moves code, every call into the moved code changes its displacement, but the
// absolute target moves with the code and so stays equal between the two builds once
// both are transformed. The transform changes only the four bytes after an E8 or E9
// whose top byte is 00 or FF (a displacement within 16 MiB either way, as nearly all real
// ones are), keeps that top byte 00 or FF, and skips past them, so the same positions are
// visited encoding and decoding: decoding undoes encoding exactly, for any bytes.

#include <cstddef>
#include <cstdint>

namespace quillet {

enum class BranchDirection { kEncode, kDecode };

// Transforms `data`, the bytes at `position` of the whole file, in place. Returns how
// many leading bytes are done: it stops before an E8 or E9 whose four displacement
// bytes have not all arrived. Call again with the rest followed by the next bytes; at
// the end of the file the rest stays as it is.
std::size_t TransformBranches(std::uint8_t* data, std::size_t size, std::uint64_t position,
                              BranchDirection direction);

}  // namespace quillet
