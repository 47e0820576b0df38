#include "upgrade/digest_receive_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/signature_check.h"
#include "tests/support/random_bytes.h"

namespace quillet {
namespace {

using testing::RandomBytes;

class StringStream : public ReceiveStream {
 public:
  explicit StringStream(std::size_t limit) : limit_(limit) {}
  bool Write(const char* data, std::size_t size) override {
    if (bytes.size() + size > limit_) return false;
    bytes.append(data, size);
    return true;
  }
  std::string bytes;

 private:
  std::size_t limit_;
};

Sha256Digest Sha256Of(const std::string& bytes) {
  Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  return hash.Finish();
}

// The digest of a download, taken on the side, is that of the bytes the destination
// accepted, for transfers around the size of the pieces handed to the hashing.
TEST(DigestReceiveStream, DigestOfWhatTheDestinationAccepted) {
  constexpr std::size_t kMiB = 1024 * 1024;
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 17}) {
    const std::string bytes = RandomBytes(size, static_cast<std::uint32_t>(size) + 3);
    StringStream destination(~std::size_t{0});
    DigestReceiveStream digesting(destination);
    for (std::size_t at = 0; at < size; at += 16384) {
      const std::size_t n = std::min<std::size_t>(16384, size - at);
      ASSERT_TRUE(digesting.Write(bytes.data() + at, n));
    }
    EXPECT_EQ(destination.bytes, bytes);
    EXPECT_EQ(digesting.Finish(), Sha256Of(bytes)) << size;
  }
  // A piece the destination refused is not part of the digest.
  StringStream destination(10);
  DigestReceiveStream digesting(destination);
  EXPECT_TRUE(digesting.Write("0123456789", 10));
  EXPECT_FALSE(digesting.Write("x", 1));
  EXPECT_EQ(digesting.Finish(), Sha256Of("0123456789"));
}

}  // namespace
}  // namespace quillet
