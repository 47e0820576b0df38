// Release signatures through BCrypt: what the openssl command signed (the fixtures of
// make_signature_fixtures.sh) is accepted, anything changed is refused, exactly as the
// Linux build does it with libcrypto.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/file.h"
#include "platform/path_mapper_win32.h"
#include "platform/release_signature.h"

namespace quillet {
namespace {

// A fixture, read through Wine's drive for the root folder.
std::string Fixture(const std::string& name) {
  // Binary mode matters: a text stream on Windows turns CR LF into LF and stops at byte 0x1A, and
  // both may occur in a signature.
  std::ifstream in(std::string("Z:") + QUILLET_SOURCE_DIR + "/tests/platform/fixtures/signatures/" + name,
                   std::ios::binary);
  // A missing fixture fails the test here but still yields an empty string, which the refusal
  // checks alone would pass as a bad signature.
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The release file the fixtures signed.
std::string Release() { return std::string(3 * 1024 * 1024 + 17, 'q'); }

class ReleaseSignatureWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = Win32TempFolder() + "quillet-signature-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
    RemoveFile(path_);
    Write(Release());
  }
  void TearDown() override { RemoveFile(path_); }

  void Write(const std::string& bytes) {
    // The file is opened as a new one, so the one from SetUp has to go before a test can write
    // other content.
    RemoveFile(path_);
    File file = File::Open(path_, FileMode::kCreateNew, "Cannot create");
    file.Write(bytes.data(), bytes.size());
    file.Close();
  }

  std::string path_;
};

TEST_F(ReleaseSignatureWin32Test, AcceptsWhatTheOpensslCommandSigned) {
  const ReleaseSignatures signatures(Fixture("maker.pub.pem"));
  EXPECT_TRUE(signatures.MatchesDigest(Sha256OfFile(path_), Fixture("release.maker.sig")));
  // Release() builds the same bytes SetUp wrote, so one signature must match both through the
  // file's digest and through the data in memory.
  EXPECT_TRUE(signatures.MatchesData(Release(), Fixture("release.maker.sig")));
}

TEST_F(ReleaseSignatureWin32Test, RefusesTamperedFilesAndForeignSignatures) {
  const ReleaseSignatures signatures(Fixture("maker.pub.pem"));
  const std::string good = Fixture("release.maker.sig");
  std::string flipped = good;
  // Exclusive or with 1 is sure to change the byte and keeps the length, unlike the truncated
  // case.
  flipped[flipped.size() - 1] ^= 0x01;
  struct Case {
    const char* name;
    std::string signature;
  };
  const Case cases[] = {
      {"a truncated signature", good.substr(0, good.size() - 1)},
      {"a changed signature", flipped},
      {"a signature by an unknown key", Fixture("release.stranger.sig")},
      {"no signature", ""},
  };
  // The file is still the untouched release here, so a refusal can only come from the signature.
  for (const Case& c : cases) EXPECT_FALSE(signatures.MatchesDigest(Sha256OfFile(path_), c.signature)) << c.name;

  std::string changed = Release();
  // Only the last of 3145745 bytes differs, so a digest that dropped the 17 bytes after the third
  // whole megabyte would miss it.
  changed[changed.size() - 1] = 'p';
  Write(changed);
  EXPECT_FALSE(signatures.MatchesDigest(Sha256OfFile(path_), good));
  EXPECT_FALSE(signatures.MatchesData(changed, good));
}

TEST_F(ReleaseSignatureWin32Test, TrustsEveryKeyItIsGivenAndNoOther) {
  const ReleaseSignatures both(Fixture("maker.pub.pem") + Fixture("next.pub.pem"));
  EXPECT_TRUE(both.MatchesDigest(Sha256OfFile(path_), Fixture("release.maker.sig")));
  EXPECT_TRUE(both.MatchesDigest(Sha256OfFile(path_), Fixture("release.next.sig")));
  const ReleaseSignatures next_only(Fixture("next.pub.pem"));
  // This signature was accepted above for the same file, so only the absent maker key can explain
  // the refusal.
  EXPECT_FALSE(next_only.MatchesDigest(Sha256OfFile(path_), Fixture("release.maker.sig")));
  EXPECT_TRUE(next_only.MatchesDigest(Sha256OfFile(path_), Fixture("release.next.sig")));
}

// A page signed by the old key and the new: the new key's signature second in the set,
// checked by BCrypt as by OpenSSL.
TEST_F(ReleaseSignatureWin32Test, FindsItsKeyInASignatureSet) {
  const std::string set = Fixture("release.maker.sig") + Fixture("release.next.sig");
  EXPECT_TRUE(ReleaseSignatures(Fixture("next.pub.pem")).SetMatchesData(Release(), set));
  EXPECT_TRUE(ReleaseSignatures(Fixture("maker.pub.pem")).SetMatchesData(Release(), set));
  std::string changed = Release();
  changed[0] ^= 0x01;
  EXPECT_FALSE(ReleaseSignatures(Fixture("next.pub.pem")).SetMatchesData(changed, set));
  EXPECT_FALSE(ReleaseSignatures(Fixture("next.pub.pem")).SetMatchesData(Release(), set + "\n"));
}

}  // namespace
}  // namespace quillet
