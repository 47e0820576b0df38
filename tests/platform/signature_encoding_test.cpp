#include "platform/signature_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/quillet_error.h"

namespace quillet {
namespace {

// A P-256 public key as `openssl ec -pubout` writes it.
constexpr const char* kPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE1eU5FiaMqwvnmfc7LctgXO3k49FZ\n"
    "aG8sJpuphddeslLzq11eR+u8lP7GuBwlQQk1kmIWAYohOTgr7aUoV5WHHQ==\n"
    "-----END PUBLIC KEY-----\n";

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

TEST(PemPublicKeysTest, ReadsEveryBlockAndSkipsTextAround) {
  const std::vector<std::string> keys =
      PemPublicKeys(std::string("old key:\n") + kPem + "\nnew key\r\n" + kPem);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].size(), 91u);
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_TRUE(PemPublicKeys("").empty());
  EXPECT_TRUE(PemPublicKeys("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n").empty());
}

TEST(PemPublicKeysTest, RefusesMalformedBlocks) {
  const std::string begin = "-----BEGIN PUBLIC KEY-----\n";
  const std::string end = "-----END PUBLIC KEY-----\n";
  for (const std::string& text : {
           begin + "MFkw",                                  // not closed
           begin + "MF*w\n" + end,                          // not base64
           begin + "MFk\n" + end,                           // a group cut short, unpadded
           begin + "M===\n" + end,                          // one character and padding
           begin + "MA==AAAA\n" + end,                      // text after the padding
           begin + "AAAA\n-----BEGIN PUBLIC KEY-----\n" + end,  // a block inside a block
       }) {
    EXPECT_THROW(PemPublicKeys(text), QuilletError) << text;
  }
}

TEST(P256PublicKeyPointTest, TakesOnlyUncompressedP256Keys) {
  const std::string der = PemPublicKeys(kPem).at(0);
  const auto point = P256PublicKeyPoint(der);
  ASSERT_TRUE(point.has_value());
  EXPECT_EQ((*point)[0], static_cast<std::uint8_t>(der[27]));
  EXPECT_EQ((*point)[63], static_cast<std::uint8_t>(der[90]));

  std::string other_curve = der;
  other_curve[22] = 0x22;  // secp384r1's last identifier byte
  std::string compressed = der;
  compressed[26] = 0x02;
  for (const std::string& bad : {std::string(), der.substr(0, 90), der + '\0', other_curve, compressed}) {
    EXPECT_FALSE(P256PublicKeyPoint(bad).has_value()) << bad.size();
  }
}

std::string Integer(std::string value) {
  return Bytes({0x02, static_cast<int>(value.size())}) + value;
}
std::string Sequence(const std::string& content) {
  return Bytes({0x30, static_cast<int>(content.size())}) + content;
}

TEST(P256SignatureRsTest, ReadsStrictDerIntoTwoPaddedHalves) {
  // r needs the leading zero (its top bit is set); s is short and padded on the left.
  const std::string r = Bytes({0x00, 0x80}) + std::string(31, '\x11');
  const std::string s = Bytes({0x01, 0x02});
  const auto rs = P256SignatureRs(Sequence(Integer(r) + Integer(s)));
  ASSERT_TRUE(rs.has_value());
  EXPECT_EQ((*rs)[0], 0x80);
  EXPECT_EQ((*rs)[31], 0x11);
  EXPECT_EQ((*rs)[32], 0x00);
  EXPECT_EQ((*rs)[62], 0x01);
  EXPECT_EQ((*rs)[63], 0x02);
}

TEST(P256SignatureRsTest, RefusesAnythingButStrictDer) {
  const std::string one = Integer(Bytes({0x01}));
  const std::string good = Sequence(one + one);
  ASSERT_TRUE(P256SignatureRs(good).has_value());
  struct Case {
    const char* name;
    std::string der;
  };
  const Case cases[] = {
      {"empty", ""},
      {"not a sequence", Bytes({0x31}) + good.substr(1)},
      {"length too long", Bytes({0x30, 0x07}) + good.substr(2)},
      {"length too short", Bytes({0x30, 0x05}) + good.substr(2)},
      {"byte after the sequence", good + '\0'},
      {"one integer", Sequence(one)},
      {"three integers", Sequence(one + one + one)},
      {"not an integer", Sequence(Bytes({0x04, 0x01, 0x01}) + one)},
      {"empty integer", Sequence(Bytes({0x02, 0x00}) + one)},
      {"negative", Sequence(Integer(Bytes({0x80})) + one)},
      {"needless leading zero", Sequence(Integer(Bytes({0x00, 0x01})) + one)},
      {"zero", Sequence(Integer(Bytes({0x00})) + one)},
      {"wider than 32 bytes", Sequence(Integer(Bytes({0x01}) + std::string(32, '\x01')) + one)},
      {"integer cut short", Sequence(Bytes({0x02, 0x05, 0x01}))},
      {"long length form", Bytes({0x30, 0x81, 0x06}) + one + one},
  };
  for (const Case& c : cases) EXPECT_FALSE(P256SignatureRs(c.der).has_value()) << c.name;
}

}  // namespace
}  // namespace quillet
