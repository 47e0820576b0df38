// Feeds arbitrary bodies to the content decoders in random piece sizes, behind the limits
// a download has: a capped stream (the client's download limit, chosen by the input) in
// front of a memory stream holding at most a version page's 1 MiB.
//
// Input: one byte choosing the encoding, two bytes choosing the cap, four bytes seeding
// the piece sizes, then the body as it would come over the wire.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <string_view>

#include "platform/content_decoder.h"
#include "platform/http_client.h"

namespace {

constexpr std::size_t kVersionPageLimit = 1024 * 1024;
// A compressed body goes on in pieces of at most this, so a bomb stops at the limit.
constexpr std::size_t kMostPerPiece = 64 * 1024;
constexpr const char* kEncodings[] = {"identity", "gzip", "zstd"};

// Sits between the decoder and the capped stream and checks how the decoder uses it.
class Checker : public quillet::ReceiveStream {
 public:
  Checker(quillet::ReceiveStream& next, bool compressed) : next_(next), compressed_(compressed) {}
  bool Write(const char* data, std::size_t size) override {
    // Once a piece is refused the transfer ends: the decoder must not go on decoding.
    if (refused_) std::abort();
    if (compressed_ && size > kMostPerPiece) std::abort();
    refused_ = !next_.Write(data, size);
    return !refused_;
  }

 private:
  quillet::ReceiveStream& next_;
  const bool compressed_;
  bool refused_ = false;
};

// Decodes `wire` into `memory` as the client does, piece after piece until one fails,
// then Finish: in one piece when `piece_seed` is empty. True when all of it decoded.
bool Decode(const char* encoding, std::string_view wire, std::uint64_t cap,
            std::optional<std::uint32_t> piece_seed, quillet::MemoryReceiveStream& memory) {
  auto decoder = quillet::ContentDecoder::ForEncoding(encoding);
  if (!decoder) std::abort();
  quillet::CappedReceiveStream capped(memory, cap);
  Checker checker(capped, !decoder->IsIdentity());
  std::minstd_rand random(piece_seed.value_or(1));
  bool decoded = true;
  for (std::size_t at = 0; at < wire.size() && decoded;) {
    // From single bytes to pieces larger than libcurl ever hands over.
    std::size_t piece = wire.size() - at;
    if (piece_seed) piece = std::min(piece, 1 + random() % (std::size_t{1} << (random() % 18)));
    decoded = decoder->Decode(wire.data() + at, piece, checker);
    at += piece;
  }
  if (memory.data().size() > cap || memory.data().size() > kVersionPageLimit) std::abort();
  return decoded && decoder->Finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return 0;
  const char* encoding = kEncodings[data[0] % 3];
  // Up to 2 MiB, so that either limit can be the one reached first.
  const std::uint64_t cap = (std::uint64_t{data[1]} | std::uint64_t{data[2]} << 8) * 32;
  const std::uint32_t seed = std::uint32_t{data[3]} | std::uint32_t{data[4]} << 8 |
                             std::uint32_t{data[5]} << 16 | std::uint32_t{data[6]} << 24;
  const std::string_view wire(reinterpret_cast<const char*>(data) + 7, size - 7);

  // How the body is cut into pieces must not change what it decodes to.
  quillet::MemoryReceiveStream whole(kVersionPageLimit);
  quillet::MemoryReceiveStream pieces(kVersionPageLimit);
  const bool whole_complete = Decode(encoding, wire, cap, std::nullopt, whole);
  const bool pieces_complete = Decode(encoding, wire, cap, seed, pieces);
  if (whole_complete != pieces_complete) std::abort();
  if (whole_complete && whole.data() != pieces.data()) std::abort();
  return 0;
}
