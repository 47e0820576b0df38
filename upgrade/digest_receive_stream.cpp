#include "upgrade/digest_receive_stream.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace quillet {

namespace {

// Pieces large enough that handing them over costs little; a few in flight keep the
// helper busy while the transfer goes on.
constexpr std::size_t kPiece = 1024 * 1024;
constexpr std::size_t kSlots = 3;

}  // namespace

DigestReceiveStream::DigestReceiveStream(ReceiveStream& destination)
    : destination_(destination),
      hashing_([this](const std::uint8_t* data, std::size_t size) { hash_.Update(data, size); },
               kPiece, kSlots) {}

bool DigestReceiveStream::Write(const char* data, std::size_t size) {
  if (!destination_.Write(data, size)) return false;
  try {
    while (size > 0) {
      if (buffer_.empty()) {
        buffer_ = hashing_.Buffer();
        filled_ = 0;
      }
      const std::size_t n = std::min(size, buffer_.size() - filled_);
      std::memcpy(buffer_.data() + filled_, data, n);
      filled_ += n;
      data += n;
      size -= n;
      if (filled_ == buffer_.size()) {
        hashing_.Submit(filled_);
        buffer_ = {};
      }
    }
  } catch (const std::exception&) {
    // The hashing failed: the transfer cannot be vouched for, so it ends here.
    return false;
  }
  return true;
}

Sha256Digest DigestReceiveStream::Finish() {
  if (!buffer_.empty() && filled_ > 0) hashing_.Submit(filled_);
  buffer_ = {};
  hashing_.Finish();
  return hash_.Finish();
}

}  // namespace quillet
