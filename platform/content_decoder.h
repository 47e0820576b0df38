#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/http_client.h"

namespace quillet {

// The Accept-Encoding the client sends: the encodings ContentDecoder undoes.
inline constexpr const char* kAcceptEncoding = "zstd, gzip";

// Undoes a response's Content-Encoding as the body arrives and hands the decoded bytes
// on. We decode ourselves rather than through libcurl because libcurl accepts a gzip
// stream cut short by a closed connection as complete; Finish() tells the difference,
// so a truncated download can never pass as a shorter file.
class ContentDecoder {
 public:
  virtual ~ContentDecoder() = default;

  // The decoder for a Content-Encoding header value: "" or "identity" passes bytes
  // through; "gzip" (also "x-gzip") and "zstd" decode. nullptr for anything else.
  static std::unique_ptr<ContentDecoder> ForEncoding(std::string_view content_encoding);

  // Decodes one piece into `out`. False on corrupt data, data after the end of the
  // encoded stream, or when `out` refuses the bytes.
  virtual bool Decode(const char* data, std::size_t size, ReceiveStream& out) = 0;

  // True when everything received formed complete encoded streams.
  virtual bool Finish() = 0;
};

}  // namespace quillet
