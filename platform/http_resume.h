#pragma once

// The parts of resuming a body that both HTTP clients read and write the same way.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillet {

// The validator a resumed request names in If-Range: the ETag when it is a strong one (a
// weak one may not be used there), else the Last-Modified date; "" when there is neither.
std::string ResumeValidator(std::string_view etag, std::string_view last_modified);

// "bytes=<offset>-": the Range of a request for everything from `offset` on.
std::string RangeFrom(std::uint64_t offset);

// True when a Content-Range value ("bytes 100-199/200", "bytes 100-199/*") describes
// bytes that start exactly at `offset` and end where the document ends, or where it
// does not say; anything else a server sends is not the rest of the document.
bool IsRestFrom(std::string_view content_range, std::uint64_t offset);

// Why a resumed GET's answer cannot be taken: its status (206 expected; 200 means the
// whole document came again) and Content-Range. "" when it continues the body at
// `offset`.
std::string ResumeRefusal(int status, std::string_view content_range, std::uint64_t offset);

}  // namespace quillet
