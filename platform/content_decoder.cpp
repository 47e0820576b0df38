/*
 * Picks the decoder for a response body and limits how many bytes may be stored. BodyLimitFor
 * works out the limit from the decoder's kind and the announced length, and CappedReceiveStream
 * enforces a limit between a decoder and its target. The stream remembers its first refusal, which
 * stops later writes and lets DecodeFailure tell the reason.
 */
#include "platform/content_decoder.h"

#include <cctype>
#include <string>

namespace quillet {
namespace {

class IdentityDecoder : public ContentDecoder {
 public:
  bool Decode(const char* data, std::size_t size, ReceiveStream& out) override {
    return out.Write(data, size);
  }
  bool Finish() override { return true; }
  bool IsIdentity() const override { return true; }
};

// Blanks go wherever they stand, so " GZip " becomes "gzip".
std::string Normalised(std::string_view text) {
  std::string result;
  for (char c : text) {
    if (c != ' ' && c != '\t') result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return result;
}

}  // namespace

std::string CappedReceiveStream::DecodeFailure() const {
  if (target_refused_) return "the received data could not be stored";
  if (over_limit_) {
    return "the server sent more than the " + std::to_string(limit_) +
           (limit_is_announced_length_ ? " bytes it announced" : " bytes a download may store");
  }
  return "the compressed body is damaged";
}

BodyLimit BodyLimitFor(const ContentDecoder& decoder, std::optional<std::uint64_t> announced,
                       std::uint64_t max_body_size) {
  BodyLimit limit;
  limit.bytes = max_body_size;
  // An announced length counts the bytes as sent, so it says nothing about the decoded size of a
  // compressed body.
  if (!decoder.IsIdentity() || !announced) return limit;
  if (*announced > max_body_size) {
    limit.refusal = "the server announced " + std::to_string(*announced) +
                    " bytes, more than the " + std::to_string(max_body_size) +
                    " bytes a download may store";
    return limit;
  }
  limit.bytes = *announced;
  limit.is_announced_length = true;
  return limit;
}

bool CappedReceiveStream::Write(const char* data, std::size_t size) {
  if (over_limit_ || target_refused_) return false;
  // written_ never exceeds limit_, so the subtraction cannot wrap, as a sum could. With a limit of
  // 10 and 8 written, a piece of 3 is refused whole.
  if (size > limit_ - written_) {
    over_limit_ = true;
    return false;
  }
  if (!target_.Write(data, size)) {
    target_refused_ = true;
    return false;
  }
  written_ += size;
  return true;
}

std::unique_ptr<ContentDecoder> ContentDecoder::ForEncoding(std::string_view content_encoding) {
  const std::string encoding = Normalised(content_encoding);
  if (encoding.empty() || encoding == "identity") return std::make_unique<IdentityDecoder>();
  if (encoding == "gzip" || encoding == "x-gzip") return MakeGzipDecoder();
  return MakeBuildDecoder(encoding);
}

}  // namespace quillet
