#include "platform/content_decoder.h"

#include <zlib.h>

#include <array>
#include <cctype>
#include <string>

namespace quillet {
namespace {

constexpr std::size_t kOutChunk = 64 * 1024;

class IdentityDecoder : public ContentDecoder {
 public:
  bool Decode(const char* data, std::size_t size, ReceiveStream& out) override {
    return out.Write(data, size);
  }
  bool Finish() override { return true; }
  bool IsIdentity() const override { return true; }
};

// gzip, including several members one after another (as `cat a.gz b.gz` makes).
class GzipDecoder : public ContentDecoder {
 public:
  GzipDecoder() : initialised_(inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK), ok_(initialised_) {}
  ~GzipDecoder() override {
    if (initialised_) inflateEnd(&stream_);
  }

  bool Decode(const char* data, std::size_t size, ReceiveStream& out) override {
    if (!ok_) return false;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    while (size > 0) {
      // zlib counts input in uInt; feed very large pieces in parts.
      const uInt piece = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
      stream_.avail_in = piece;
      // Keep going while input remains or inflate filled the whole buffer (it may hold
      // more output for the input it has taken).
      do {
        if (member_done_) {
          if (stream_.avail_in == 0) break;
          // Another member follows the one that ended.
          if (inflateReset(&stream_) != Z_OK) return ok_ = false;
          member_done_ = false;
        }
        stream_.next_out = reinterpret_cast<Bytef*>(buffer_.data());
        stream_.avail_out = static_cast<uInt>(buffer_.size());
        const int result = inflate(&stream_, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
          return ok_ = false;
        }
        const std::size_t produced = buffer_.size() - stream_.avail_out;
        if (produced > 0 && !out.Write(buffer_.data(), produced)) return ok_ = false;
        if (result == Z_STREAM_END) {
          member_done_ = true;
        } else if (result == Z_BUF_ERROR) {
          break;  // no progress possible without more input
        }
      } while (stream_.avail_in > 0 || stream_.avail_out == 0);
      size -= piece;
    }
    return true;
  }

  bool Finish() override {
    return ok_ && member_done_;
  }

 private:
  z_stream stream_{};
  const bool initialised_;
  // False once the stream turned out damaged or the output was refused.
  bool ok_;
  bool member_done_ = false;
  std::array<char, kOutChunk> buffer_{};
};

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
  if (encoding == "gzip" || encoding == "x-gzip") return std::make_unique<GzipDecoder>();
  return MakeBuildDecoder(encoding);
}

}  // namespace quillet
