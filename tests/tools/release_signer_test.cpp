// The publisher's signatures: made by quillet-publish and quillet-mkpatch with --sign-key,
// checked by the openssl command.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/platform/openssl_keys.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace quillet::testing {
namespace {

class SignedPublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes(dir_.Join("old/quillet.exe"), std::string(5000, 'a') + "release 1");
    WriteFileBytes(dir_.Join("old/quillet2.exe"), std::string(2000, 'b') + "release 1");
    WriteFileBytes(dir_.Join("new/quillet.exe"), std::string(6000, 'a') + "release 2");
    WriteFileBytes(dir_.Join("new/quillet2.exe"), std::string(2500, 'b') + "release 2");
    WriteFileBytes(dir_.Join("help.chm"), "help for release 2");
    key_ = MakeKeyPair(dir_.Join("maker"));
  }

  std::vector<std::string> Arguments(const std::string& key) {
    return {"--version", "2.1.0.5", "--new-dir", dir_.Join("new"), "--help-file",
            dir_.Join("help.chm"), "--out", dir_.Join("srv"), "--old",
            dir_.Join("old/quillet.exe"), "--old", dir_.Join("old/quillet2.exe"), "--sign-key", key};
  }

  std::set<std::string> Published() const {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.Join("srv"))) {
      if (entry.is_regular_file()) files.insert(entry.path().string());
    }
    return files;
  }

  TempDir dir_;
  KeyPair key_;
};

TEST_F(SignedPublishTest, EveryServedFileHasASignatureTheOpensslCommandAccepts) {
  const ToolResult run = RunTool("quillet-publish", Arguments(key_.private_key));
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::set<std::string> files = Published();
  int signed_files = 0;
  for (const std::string& file : files) {
    const std::string extension = std::filesystem::path(file).extension().string();
    if (extension == ".gz" || extension == ".zst" || extension == ".sig") continue;
    // Containers, the help file and the version page; the compressed copies travel as
    // the file they copy and need none of their own.
    ASSERT_EQ(files.count(file + ".sig"), 1u) << file;
    EXPECT_TRUE(OpensslVerifies(key_, file, file + ".sig")) << file;
    EXPECT_NE(run.output.find(file + ".sig\n"), std::string::npos) << run.output;
    ++signed_files;
  }
  EXPECT_EQ(signed_files, 4);
  EXPECT_EQ(run.output.find("PRIVATE"), std::string::npos);
}

TEST_F(SignedPublishTest, MkpatchSignsItsContainer) {
  std::filesystem::create_directories(dir_.Join("out"));
  const ToolResult run =
      RunTool("quillet-mkpatch", {"--sign-key", key_.private_key, dir_.Join("old/quillet.exe"),
                                  dir_.Join("new/quillet.exe"), dir_.Join("out")});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string container = run.output.substr(0, run.output.find('\n'));
  EXPECT_EQ(run.output, container + "\n" + container + ".sig\n");
  EXPECT_TRUE(OpensslVerifies(key_, container, container + ".sig"));
}

TEST_F(SignedPublishTest, RefusesKeysItCannotSignWithAndPublishesNothing) {
  const std::string p384 = dir_.Join("p384.pem");
  ASSERT_EQ(RunOpenssl({"ecparam", "-name", "secp384r1", "-genkey", "-noout", "-out", p384}), 0);
  const std::string encrypted = dir_.Join("encrypted.pem");
  ASSERT_EQ(RunOpenssl({"pkey", "-in", key_.private_key, "-aes256", "-passout", "pass:secret",
                        "-out", encrypted}),
            0);
  for (const std::string& key :
       {p384, encrypted, key_.public_key, dir_.Join("missing.pem")}) {
    const ToolResult run = RunTool("quillet-publish", Arguments(key));
    EXPECT_EQ(run.exit_code, 1) << key;
    EXPECT_NE(run.output.find(key), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("BEGIN"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir_.Join("srv/updates"))) << key;
  }
}

}  // namespace
}  // namespace quillet::testing
