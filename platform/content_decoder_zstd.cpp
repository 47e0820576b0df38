// zstd, where the build has it (Linux): the smallest transfer for a release's copies.

#include <zstd.h>

#include <array>

#include "platform/content_decoder.h"

namespace quillet {
namespace {

constexpr std::size_t kOutChunk = 64 * 1024;

class ZstdDecoder : public ContentDecoder {
 public:
  ZstdDecoder() : context_(ZSTD_createDCtx()) {}
  ~ZstdDecoder() override { ZSTD_freeDCtx(context_); }

  bool Decode(const char* data, std::size_t size, ReceiveStream& out) override {
    if (context_ == nullptr || failed_) return false;
    ZSTD_inBuffer input{data, size, 0};
    for (;;) {
      ZSTD_outBuffer output{buffer_.data(), buffer_.size(), 0};
      const std::size_t result = ZSTD_decompressStream(context_, &output, &input);
      if (ZSTD_isError(result)) return !(failed_ = true);
      if (output.pos > 0 && !out.Write(buffer_.data(), output.pos)) return !(failed_ = true);
      // 0: a frame ended and everything it held is out.
      frame_open_ = result != 0;
      seen_input_ = true;
      // Once the input is used up, a buffer that was not filled means nothing is held
      // back; calling again after a frame ended would start reading the next one.
      if (input.pos == input.size && (output.pos < output.size || result == 0)) break;
    }
    return true;
  }

  bool Finish() override { return context_ != nullptr && !failed_ && seen_input_ && !frame_open_; }

 private:
  ZSTD_DCtx* context_;
  bool failed_ = false;
  bool seen_input_ = false;
  bool frame_open_ = false;
  std::array<char, kOutChunk> buffer_{};
};

}  // namespace

std::unique_ptr<ContentDecoder> MakeBuildDecoder(std::string_view encoding) {
  if (encoding == "zstd") return std::make_unique<ZstdDecoder>();
  return nullptr;
}

}  // namespace quillet
