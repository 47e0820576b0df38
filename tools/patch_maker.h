#pragma once

#include <string>
#include <string_view>

namespace quillet {

// A patch container whose delta body turns `old_bytes` into `new_bytes` under ApplyDelta
// (the exact inverse, including old bytes taken from the block buffer past the old
// file's end), followed by a valid trailer whose NewFileCrc is the CRC-32 of `new_bytes`
// and whose other bytes are zero.
std::string MakePatchContainer(std::string_view old_bytes, std::string_view new_bytes);

// The same, streamed from files to `out_folder` + PatchName(CRC-32 of the old file), with
// memory independent of the file sizes. Returns the container's path. Throws
// QuilletError naming the file on I/O failure and for an empty new file (a container
// without a body is never valid); never overwrites an input.
std::string WritePatchContainer(const std::string& old_path, const std::string& new_path,
                                const std::string& out_folder);

}  // namespace quillet
