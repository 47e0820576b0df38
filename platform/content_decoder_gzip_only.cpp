// Builds without zstd (Windows) undo gzip alone, and ask for nothing else.

#include "platform/content_decoder.h"

namespace quillet {

std::unique_ptr<ContentDecoder> MakeBuildDecoder(std::string_view) { return nullptr; }

}  // namespace quillet
