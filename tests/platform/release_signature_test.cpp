/*
 * Checks signature matching against keys and signatures made by the openssl command. Each fixture
 * test starts with a fresh maker key, a random file and the maker's signature of it, all in a
 * temporary folder. The tests then build a ReleaseSignatures from PEM text and ask it about a
 * digest, about bytes in memory or about several signatures joined together. A signature that does
 * not match gives false, while an unusable key or a missing file throws QuilletError.
 */
#include "platform/release_signature.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/quillet_error.h"
#include "tests/platform/openssl_keys.h"
#include "tests/support/random_bytes.h"
#include "tests/support/temp_dir.h"

namespace quillet::testing {
namespace {

class ReleaseSignaturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: openssl signs the file on disk with the key on disk, so both must exist
    // before OpensslSign, and the signature can be read back only after it.
    maker_ = MakeKeyPair(dir_.Join("maker"));
    // Longer than one read, and not a whole number of them.
    content_ = RandomBytes(3 * 1024 * 1024 + 17, 7);
    file_ = dir_.Join("C0A1B2C3D.ptc");
    WriteFileBytes(file_, content_);
    OpensslSign(maker_, file_, file_ + ".sig");
    signature_ = ReadFileBytes(file_ + ".sig");
  }

  TempDir dir_;
  KeyPair maker_;
  std::string content_;
  std::string file_;
  std::string signature_;
};

TEST_F(ReleaseSignaturesTest, AcceptsWhatTheOpensslCommandSigned) {
  const ReleaseSignatures signatures(maker_.public_pem);
  EXPECT_TRUE(signatures.required());
  // openssl signs the SHA-256 hash of the file, so the digest alone is enough to check it; hashing
  // the file and passing its bytes must give the same answer.
  EXPECT_TRUE(signatures.MatchesDigest(Sha256OfFile(file_), signature_));
  EXPECT_TRUE(signatures.MatchesData(content_, signature_));
}

TEST_F(ReleaseSignaturesTest, RefusesTamperedFilesAndForeignSignatures) {
  const ReleaseSignatures signatures(maker_.public_pem);
  const KeyPair stranger = MakeKeyPair(dir_.Join("stranger"));
  const std::string other = dir_.Join("other");
  WriteFileBytes(other, "another published file");
  // A genuine signature by the accepted key, but over other content: it must not carry over to
  // file_.
  OpensslSign(maker_, other, other + ".sig");
  OpensslSign(stranger, file_, file_ + ".stranger.sig");

  std::string changed = content_;
  changed[content_.size() - 1] ^= 0x01;  // in the last, short piece
  const std::string changed_file = dir_.Join("changed");
  WriteFileBytes(changed_file, changed);
  std::string flipped_signature = signature_;
  // The last byte belongs to the second number of the DER signature, so the encoding stays well
  // formed and only the ECDSA check itself can refuse it.
  flipped_signature[signature_.size() - 1] ^= 0x01;

  struct Case {
    const char* name;
    std::string file;
    std::string signature;
  };
  const Case cases[] = {
      {"one byte changed", changed_file, signature_},
      {"the signature of another file", file_, ReadFileBytes(other + ".sig")},
      {"a truncated signature", file_, signature_.substr(0, signature_.size() - 1)},
      {"a changed signature", file_, flipped_signature},
      {"a signature by an unknown key", file_, ReadFileBytes(file_ + ".stranger.sig")},
      {"no signature", file_, ""},
      {"the file itself as signature", other, ReadFileBytes(other)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(signatures.MatchesDigest(Sha256OfFile(c.file), c.signature)) << c.name;
    EXPECT_FALSE(signatures.MatchesData(ReadFileBytes(c.file), c.signature)) << c.name;
  }
}

TEST_F(ReleaseSignaturesTest, TrustsEveryKeyItIsGivenAndNoOther) {
  const KeyPair next = MakeKeyPair(dir_.Join("next"));
  OpensslSign(next, file_, file_ + ".next.sig");
  const std::string by_next = ReadFileBytes(file_ + ".next.sig");

  // Several keys are given as one string, their PEM blocks one after the other.
  const ReleaseSignatures both(maker_.public_pem + next.public_pem);
  EXPECT_TRUE(both.MatchesDigest(Sha256OfFile(file_), signature_));
  EXPECT_TRUE(both.MatchesDigest(Sha256OfFile(file_), by_next));

  // The old key removed from the build: what it signed is refused.
  const ReleaseSignatures next_only(next.public_pem);
  EXPECT_FALSE(next_only.MatchesDigest(Sha256OfFile(file_), signature_));
  EXPECT_TRUE(next_only.MatchesDigest(Sha256OfFile(file_), by_next));
}

// A signature set is the `.sig` files of several keys joined, as `cat` joins them.
TEST_F(ReleaseSignaturesTest, ASignatureSetMatchesByAnyTrustedSignatureInIt) {
  const KeyPair next = MakeKeyPair(dir_.Join("next"));
  const KeyPair stranger = MakeKeyPair(dir_.Join("stranger"));
  OpensslSign(next, file_, file_ + ".next.sig");
  OpensslSign(stranger, file_, file_ + ".stranger.sig");
  const std::string by_next = ReadFileBytes(file_ + ".next.sig");
  const std::string by_stranger = ReadFileBytes(file_ + ".stranger.sig");
  // Only the next key is given here, so the maker plays the old key and its signature counts like
  // a stranger's.
  const ReleaseSignatures next_only(next.public_pem);

  struct Case {
    const char* name;
    std::string set;
    bool matches;
  };
  // A set holds at most eight signatures: seven strangers and the new key's make eight and match,
  // while one stranger more makes nine and is refused despite the good one at the end. Stray bytes
  // refuse a set too, even with a matching signature in it.
  const Case cases[] = {
      {"old then new", signature_ + by_next, true},
      {"new then old", by_next + signature_, true},
      {"the new key's alone", by_next, true},
      {"among strangers", by_stranger + by_stranger + by_next, true},
      {"eight signatures", by_stranger + by_stranger + by_stranger + by_stranger + by_stranger +
                               by_stranger + by_stranger + by_next, true},
      {"nine signatures", by_stranger + by_stranger + by_stranger + by_stranger + by_stranger +
                              by_stranger + by_stranger + by_stranger + by_next, false},
      {"the old key's alone", signature_, false},
      {"empty", "", false},
      {"a byte after the last signature", signature_ + by_next + "\n", false},
      {"the last signature cut short", signature_ + by_next.substr(0, by_next.size() - 1), false},
      {"a line break between them", signature_ + "\n" + by_next, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_only.SetMatchesData(content_, c.set), c.matches) << c.name;
  }
  std::string changed = content_;
  changed[0] ^= 0x01;
  // This is the set that matched as "old then new", now against content with its first byte
  // changed.
  EXPECT_FALSE(next_only.SetMatchesData(changed, signature_ + by_next));
}

TEST_F(ReleaseSignaturesTest, WithoutKeysNothingIsRequiredOrAccepted) {
  const ReleaseSignatures none("");
  EXPECT_FALSE(none.required());
  // Not required does not mean matched: even the maker's genuine signature gives false here, so a
  // caller has to ask required() first.
  EXPECT_FALSE(none.MatchesDigest(Sha256OfFile(file_), signature_));
}

TEST_F(ReleaseSignaturesTest, RefusesKeysThatAreNotP256) {
  const std::string rsa = dir_.Join("rsa.pem");
  ASSERT_EQ(RunOpenssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024",
                        "-out", rsa}),
            0);
  ASSERT_EQ(RunOpenssl({"pkey", "-in", rsa, "-pubout", "-out", rsa + ".pub"}), 0);
  // P-384 is also an elliptic curve key, so checking the kind of key without its curve would let
  // it through.
  const std::string p384 = dir_.Join("p384.pem");
  ASSERT_EQ(RunOpenssl({"ecparam", "-name", "secp384r1", "-genkey", "-noout", "-out", p384}), 0);
  ASSERT_EQ(RunOpenssl({"ec", "-in", p384, "-pubout", "-out", p384 + ".pub"}), 0);
  for (const std::string& key : {rsa + ".pub", p384 + ".pub"}) {
    // The maker's good key comes first, so one unsuitable key refuses the whole list.
    EXPECT_THROW(ReleaseSignatures(maker_.public_pem + ReadFileBytes(key)), QuilletError) << key;
  }
  // A point that is not on the curve.
  std::string off_curve = maker_.public_pem;
  // Six characters back from the end marker passes the line break, two padding signs and two more
  // characters, landing in the encoded y coordinate; x stays as it was.
  off_curve[off_curve.find("-----END") - 6] ^= 0x01;
  // The braces are needed: with parentheses around a lone name, the statement would declare a
  // variable called off_curve.
  EXPECT_THROW(ReleaseSignatures{off_curve}, QuilletError);
}

TEST_F(ReleaseSignaturesTest, AMissingFileEndsTheCommand) {
  const ReleaseSignatures signatures(maker_.public_pem);
  // The digest is worked out before MatchesDigest is entered, so a file that cannot be read shows
  // up as an exception and not as a mere mismatch.
  EXPECT_THROW(signatures.MatchesDigest(Sha256OfFile(dir_.Join("missing")), signature_), QuilletError);
}

}  // namespace
}  // namespace quillet::testing
