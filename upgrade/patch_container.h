#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "upgrade/patch_trailer.h"

namespace quillet {

inline constexpr const char* kPatchBodyName = "temppatchfile.tmp";

// "C" + 8 uppercase hex digits of `crc` + ".ptc".
std::string PatchName(std::uint32_t crc);

// The trailer fields of the container at `path`; all 0 for a container of 1024 bytes or
// less. Throws QuilletError when the file cannot be opened (read and write; a regular
// file only) or read.
PatchTrailer ReadPatchTrailer(const std::string& path);

// Shown when the container does not exist, with "File does not exist [<path>]".
using ErrorDialog = std::function<void(const std::string& message)>;

// Copies the container to `work_folder` + "temppatchfile.tmp" (made anew for the user
// alone after removing any file or link of that name; zero blocks stay holes), then tells whether the container
// is valid (version 1 and the signature); when valid the copy is cut to the delta body.
// A missing container shows the dialog and is not valid. Throws QuilletError on I/O
// failure, leaving no copy behind.
bool CheckPatch(const std::string& container_path, const std::string& work_folder,
                const ErrorDialog& show_error);

// True when the CRC-32 of `new_file` equals the container's NewFileCrc.
// Throws QuilletError when the container's trailer cannot be read.
bool VerifyPatchedFile(const std::string& new_file, const std::string& container_path);

}  // namespace quillet
