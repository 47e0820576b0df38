#pragma once

#include <cstdint>

#include "platform/file.h"

namespace quillet {

// Copies the `length` bytes of `from` at `offset` to the same offset of `to`, inside the
// system (file systems that can give the copy the source's blocks share them outright).
// The positions of both files stay where they were. Returns false, having copied
// nothing, where the system cannot copy this pair; the caller then copies the bytes
// itself. Throws QuilletError "Cannot write" on failure midway (a full disk, an I/O
// error); what was copied so far stays in `to`. A source that ends before
// `offset` + `length` ends the copy there, as a read would.
bool CopyRangeInSystem(File& from, File& to, std::uint64_t offset, std::uint64_t length);

}  // namespace quillet
