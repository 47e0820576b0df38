#include "platform/content_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <random>
#include <string>
#include <vector>

namespace quillet {
namespace {

// gzip as zlib writes it; with `header`, the header fields it names.
std::string Gzip(const std::string& data, gz_header* header = nullptr) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  if (header != nullptr) {
    EXPECT_EQ(deflateSetHeader(&stream, header), Z_OK);
  }
  std::string out(deflateBound(&stream, data.size()) + 128, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The way gzip(1) writes a file that keeps its name, with every optional header field a
// server's stored copy may carry: extra field, name, comment and the header's own CRC.
std::string GzipWithHeaderFields(const std::string& data) {
  static unsigned char extra[] = {'Q', 'u', 4, 0, 1, 2, 3, 4};
  static char name[] = "C0A1B2C3D.ptc";
  static char comment[] = "a release";
  gz_header header{};
  header.extra = extra;
  header.extra_len = sizeof(extra);
  header.name = reinterpret_cast<Bytef*>(name);
  header.comment = reinterpret_cast<Bytef*>(comment);
  header.hcrc = 1;
  return Gzip(data, &header);
}

// With the content checksum, as the publisher writes its copies: damage is then caught
// by the decoder itself, not only by the container's own checks later.
std::string Zstd(const std::string& data) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 19);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t size = ZSTD_compress2(context, out.data(), out.size(), data.data(), data.size());
  ZSTD_freeCCtx(context);
  EXPECT_FALSE(ZSTD_isError(size));
  out.resize(size);
  return out;
}

// Mostly zeros with a few random runs, like a container body.
std::string SampleBody(std::size_t size) {
  std::string body(size, '\0');
  std::mt19937 random(7);
  for (std::size_t i = 0; i < size; i += 4099) {
    for (std::size_t j = i; j < std::min(size, i + 17); ++j) body[j] = static_cast<char>(random());
  }
  return body;
}

struct Outcome {
  bool decoded = false;
  bool finished = false;
  std::string output;
};

Outcome Decode(std::string_view encoding, const std::string& wire, std::size_t piece) {
  Outcome outcome;
  auto decoder = ContentDecoder::ForEncoding(encoding);
  EXPECT_NE(decoder, nullptr) << encoding;
  if (!decoder) return outcome;
  MemoryReceiveStream sink;
  outcome.decoded = true;
  for (std::size_t at = 0; at < wire.size() && outcome.decoded; at += piece) {
    outcome.decoded = decoder->Decode(wire.data() + at, std::min(piece, wire.size() - at), sink);
  }
  outcome.finished = outcome.decoded && decoder->Finish();
  outcome.output = sink.data();
  return outcome;
}

struct Case {
  const char* name;
  const char* encoding;
  std::string (*encode)(const std::string&);
};

std::string Identity(const std::string& data) { return data; }

const Case kCases[] = {
    {"identity", "", Identity},
    {"identity named", "identity", Identity},
    {"gzip", "gzip", [](const std::string& data) { return Gzip(data); }},
    {"x-gzip", "X-Gzip", [](const std::string& data) { return Gzip(data); }},
    {"gzip with header fields", "gzip", GzipWithHeaderFields},
    {"zstd", "zstd", Zstd},
};

TEST(ContentDecoderTest, WholeStreamsDecodeExactlyWhateverThePieceSize) {
  const std::string body = SampleBody(300 * 1024);
  for (const Case& c : kCases) {
    const std::string wire = c.encode(body);
    for (std::size_t piece : {std::size_t{1}, std::size_t{1000}, std::size_t{65536}, wire.size()}) {
      const Outcome outcome = Decode(c.encoding, wire, piece);
      EXPECT_TRUE(outcome.finished) << c.name << " piece " << piece;
      EXPECT_EQ(outcome.output, body) << c.name << " piece " << piece;
    }
  }
}

TEST(ContentDecoderTest, TruncatedCompressedStreamNeverCountsAsComplete) {
  const std::string body = SampleBody(200 * 1024);
  for (const Case& c : kCases) {
    if (c.encode == Identity) continue;
    const std::string wire = c.encode(body);
    for (std::size_t keep : {wire.size() - 1, wire.size() / 2, std::size_t{10}}) {
      const Outcome outcome = Decode(c.encoding, wire.substr(0, keep), 4096);
      EXPECT_FALSE(outcome.finished) << c.name << " cut at " << keep;
    }
  }
}

TEST(ContentDecoderTest, CorruptOrTrailingDataFails) {
  const std::string body = SampleBody(64 * 1024);
  for (const Case& c : kCases) {
    if (c.encode == Identity) continue;
    std::string corrupt = c.encode(body);
    corrupt[corrupt.size() / 2] ^= 0x5a;
    corrupt[corrupt.size() / 2 + 1] ^= 0x33;
    EXPECT_FALSE(Decode(c.encoding, corrupt, 4096).finished) << c.name << " corrupt";
    EXPECT_FALSE(Decode(c.encoding, c.encode(body) + "junk", 4096).finished) << c.name << " trailing";
  }
}

// A gzip member ends with the CRC-32 and the length (modulo 2^32) of what it held, four
// bytes each: a decoder that skipped either check would pass a damaged body as whole.
TEST(ContentDecoderTest, GzipTrailerThatDoesNotMatchTheBodyFails) {
  const std::string body = SampleBody(64 * 1024);
  const std::string wire = Gzip(body);
  ASSERT_TRUE(Decode("gzip", wire, wire.size()).finished);
  for (std::size_t from_end : {8u, 5u, 4u, 1u}) {
    std::string damaged = wire;
    damaged[damaged.size() - from_end] ^= 0x01;
    EXPECT_FALSE(Decode("gzip", damaged, 4096).finished) << "byte " << from_end << " from the end";
  }
}

TEST(ContentDecoderTest, ConcatenatedStreamsDecodeWhole) {
  const std::string a = SampleBody(10000), b(5000, 'x');
  // Both members in one piece too: the second starts where the first one's trailer ends.
  for (std::size_t piece : {std::size_t{1}, std::size_t{333}, std::size_t{1} << 20}) {
    EXPECT_EQ(Decode("gzip", Gzip(a) + Gzip(b), piece).output, a + b) << piece;
    EXPECT_TRUE(Decode("gzip", Gzip(a) + GzipWithHeaderFields(b), piece).finished) << piece;
    EXPECT_EQ(Decode("zstd", Zstd(a) + Zstd(b), piece).output, a + b) << piece;
  }
}

TEST(ContentDecoderTest, UnknownEncodingHasNoDecoder) {
  EXPECT_EQ(ContentDecoder::ForEncoding("br"), nullptr);
  EXPECT_EQ(ContentDecoder::ForEncoding("gzip, br"), nullptr);
}

// Hands every piece on and remembers its size.
struct PieceRecorder : ReceiveStream {
  explicit PieceRecorder(ReceiveStream& next) : next(next) {}
  bool Write(const char* data, std::size_t size) override {
    pieces.push_back(size);
    return next.Write(data, size);
  }
  ReceiveStream& next;
  std::vector<std::size_t> pieces;
};

TEST(ContentDecoderTest, ABombStopsAtTheCapWithoutDecodingFurther) {
  constexpr std::size_t kCap = 1024 * 1024;
  constexpr std::size_t kMostPerPiece = 64 * 1024;
  // Four times the cap in zeros travels as a few kB.
  const std::string zeros(4 * kCap, '\0');
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string wire = c.encode(zeros);
    auto decoder = ContentDecoder::ForEncoding(c.encoding);
    MemoryReceiveStream stored;
    CappedReceiveStream capped(stored, kCap);
    PieceRecorder recorder(capped);
    EXPECT_FALSE(decoder->Decode(wire.data(), wire.size(), recorder));
    EXPECT_TRUE(capped.over_limit());
    EXPECT_FALSE(capped.target_refused());
    EXPECT_LE(stored.data().size(), kCap);
    if (c.encode == Identity) continue;  // the body was all in memory already
    // Decoded in bounded pieces, and nothing after the first one refused.
    ASSERT_FALSE(recorder.pieces.empty());
    std::size_t handed_on = 0;
    for (std::size_t piece : recorder.pieces) {
      EXPECT_LE(piece, kMostPerPiece);
      handed_on += piece;
    }
    EXPECT_EQ(handed_on - recorder.pieces.back(), stored.data().size());
    EXPECT_GT(handed_on, kCap);
  }
}

TEST(CappedReceiveStreamTest, RefusesThePieceThatWouldPassTheLimitAndEverythingAfter) {
  MemoryReceiveStream stored;
  CappedReceiveStream capped(stored, 10);
  EXPECT_TRUE(capped.Write("abcd", 4));
  EXPECT_TRUE(capped.Write("efghij", 6));  // exactly the limit
  EXPECT_FALSE(capped.Write("k", 1));
  EXPECT_TRUE(capped.over_limit());
  EXPECT_FALSE(capped.Write("", 0));
  EXPECT_EQ(stored.data(), "abcdefghij");

  MemoryReceiveStream small(3);
  CappedReceiveStream refused_below(small, 10);
  EXPECT_FALSE(refused_below.Write("abcd", 4));
  EXPECT_TRUE(refused_below.target_refused());
  EXPECT_FALSE(refused_below.over_limit());
  EXPECT_FALSE(refused_below.Write("a", 1));
  EXPECT_TRUE(small.data().empty());
}

TEST(ContentDecoderTest, RefusedOutputFailsTheDecode) {
  struct Refusing : ReceiveStream {
    bool Write(const char*, std::size_t) override { return false; }
  } refusing;
  auto decoder = ContentDecoder::ForEncoding("gzip");
  const std::string wire = Gzip(SampleBody(1000));
  EXPECT_FALSE(decoder->Decode(wire.data(), wire.size(), refusing));
}

}  // namespace
}  // namespace quillet
