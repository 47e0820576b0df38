// gzip on zlib, where the build has no faster library (Windows).

#include <zlib.h>

#include <array>

#include "platform/content_decoder.h"

namespace quillet {
namespace {

constexpr std::size_t kOutChunk = 64 * 1024;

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

}  // namespace

std::unique_ptr<ContentDecoder> MakeGzipDecoder() { return std::make_unique<GzipDecoder>(); }

}  // namespace quillet
