#pragma once

#include "platform/file.h"

namespace quillet {

// Copies the rest of `from` (from its position to its size at opening) to `to` at its
// position, inside the system, where that is faster than reading and writing through
// the process's own buffers (file systems that give the copy the source's blocks).
// Returns false, having copied nothing, where the system cannot or is known to be
// slower for this pair; the caller then copies the bytes itself. Throws QuilletError "Cannot read" or "Cannot write" on failure midway; what
// was copied so far stays in `to`.
bool CopyInSystem(File& from, File& to);

}  // namespace quillet
