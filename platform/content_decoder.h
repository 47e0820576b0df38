#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"

namespace quillet {

// Undoes a response's Content-Encoding as the body arrives and hands the decoded bytes
// on. We decode ourselves rather than through libcurl because libcurl accepts a gzip
// stream cut short by a closed connection as complete; Finish() tells the difference,
// so a truncated download can never pass as a shorter file.
class ContentDecoder {
 public:
  virtual ~ContentDecoder() = default;

  // The decoder for a Content-Encoding header value: "" or "identity" passes bytes
  // through; "gzip" (also "x-gzip") and, where the build has it, "zstd" decode. nullptr
  // for anything else.
  static std::unique_ptr<ContentDecoder> ForEncoding(std::string_view content_encoding);

  // Decodes one piece into `out`. A compressed body goes on in pieces of at most 64 KiB,
  // so one that would decode to gigabytes stops at the first piece `out` refuses. False
  // on corrupt data, data after the end of the encoded stream, or when `out` refuses
  // bytes.
  virtual bool Decode(const char* data, std::size_t size, ReceiveStream& out) = 0;

  // True when everything received formed complete encoded streams.
  virtual bool Finish() = 0;

  // True when the body is passed on as sent, so the length the server announced for it
  // is the length it must have.
  virtual bool IsIdentity() const { return false; }
};

// Hands bytes on to `target` until `limit` bytes have gone through in all. A piece that
// would go beyond the limit is refused whole and nothing more is taken afterwards, so a
// server can never make us store more than the limit.
class CappedReceiveStream : public ReceiveStream {
 public:
  // `limit_is_announced_length`: the limit is the length the server announced, which
  // only changes how a refusal is worded.
  CappedReceiveStream(ReceiveStream& target, std::uint64_t limit,
                      bool limit_is_announced_length = false)
      : target_(target), limit_(limit), limit_is_announced_length_(limit_is_announced_length) {}

  bool Write(const char* data, std::size_t size) override;

  // Why a Write failed: the limit, or the target refused the bytes.
  bool over_limit() const { return over_limit_; }
  bool target_refused() const { return target_refused_; }
  std::uint64_t limit() const { return limit_; }

  // Why a decoder could not hand a body on through this stream: the target refused, the
  // limit was reached, or else the compressed body itself was damaged.
  std::string DecodeFailure() const;

 private:
  ReceiveStream& target_;
  const std::uint64_t limit_;
  const bool limit_is_announced_length_;
  std::uint64_t written_ = 0;
  bool over_limit_ = false;
  bool target_refused_ = false;
};

// How much of a response body may be stored: `max_body_size` after decoding, and a body
// sent as it is (an identity `decoder`) exactly the length the server announced, when it
// announced one, since a server that announces little and keeps sending must not fill
// the disk. `refusal` says why the body cannot be taken at all; empty when it can.
struct BodyLimit {
  std::uint64_t bytes = 0;
  bool is_announced_length = false;
  std::string refusal;
};
BodyLimit BodyLimitFor(const ContentDecoder& decoder, std::optional<std::uint64_t> announced,
                       std::uint64_t max_body_size);

// The gzip decoder (several members one after another decode as one body), on the
// fastest library the build has; one per build, chosen in CMake.
std::unique_ptr<ContentDecoder> MakeGzipDecoder();

// The decoders that only some builds carry, for a normalised encoding name (lower case,
// no blanks); nullptr when this build has none for it. One per build, chosen in CMake.
std::unique_ptr<ContentDecoder> MakeBuildDecoder(std::string_view encoding);

}  // namespace quillet
