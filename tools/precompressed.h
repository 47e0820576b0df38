#pragma once

#include <string>

namespace quillet {

// Writes "<path>.gz" (gzip at maximum compression, a lower level from 64 MiB on) and
// "<path>.zst" (zstd, likewise), each beside the other on a thread of its own, next to
// the published file, so a static web server can send a compressed copy as it is
// (nginx's gzip_static, or any server that serves precompressed files). Each copy is
// written to a temporary name and renamed into place. A failure removes both copies (an
// older copy must never be served beside a newer file) and throws QuilletError naming
// the file. Memory stays constant whatever the file's size.
void WritePrecompressedCopies(const std::string& path);

}  // namespace quillet
