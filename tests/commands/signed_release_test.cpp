// A build that trusts a release key applies only what that key signed: containers (from
// the server or beside the product), the help file and the version page.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "platform/release_signature.h"
#include "tests/commands/command_fixture.h"
#include "tests/platform/openssl_keys.h"
#include "upgrade/version_text.h"

namespace quillet::testing {
namespace {

std::string OldProduct() { return MakePeWithVersion("2.0.0.9") + std::string(5000, 'o'); }
std::string NewProduct() { return MakePeWithVersion("2.1.0.5") + std::string(7000, 'n'); }
const char* const kPage = "<html>\r\nregupgradeversion=2.1.0.5\r\n</html>\r\n";

class SignedReleaseTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    WriteSettings({{"regpath", kInstallDos}});
    target_ = Native(kInstallDos);
    WriteFileBytes(OnDriveC(kInstallDos), OldProduct());
    std::tie(patch_name_, container_) = Container(OldProduct(), NewProduct());
    keys_ = dir_.Join("keys/");
    std::filesystem::create_directories(keys_);
    maker_ = MakeKeyPair(keys_ + "maker");
    signatures_ = ReleaseSignatures(maker_.public_pem);
    host_.default_answer = false;  // the Update Help question: Cancel
  }

 public:
  // Writes `bytes` at `path` and, unless `signer` is null, its openssl signature beside it.
  void Publish(const std::string& path, const std::string& bytes, const KeyPair* signer) {
    WriteFileBytes(path, bytes);
    if (signer != nullptr) OpensslSign(*signer, path, path + ".sig");
  }

 protected:
  std::string RedLine() const {
    return std::string(RecordingHost::kRed) +
           Line(" The update for quillet.exe was not applied because its signature did not match.");
  }
  std::vector<std::string> ServerLines(std::size_t received) const {
    return {Line(" Trying to Qualify " + target_), Line(" Version: 2.0.0.9"),
            Line(" Checking Website"), Line(" Found website.  Downloading:"),
            Line(" Received " + std::to_string(received) + " bytes")};
  }
  std::vector<std::string> LocalLines() const {
    return {Line(" Trying to Qualify " + target_), Line(" Version: 2.0.0.9"),
            Line(" Found patch on hard drive"), Line(" Successfully renamed patch")};
  }

  std::string target_;
  std::string patch_name_;
  std::string container_;
  std::string keys_;
  KeyPair maker_;
};

TEST_F(SignedReleaseTest, AppliesSignedContainersFromServerAndDisk) {
  Publish(server_root_ + "updates/" + patch_name_, container_, &maker_);
  ServeUpdateFolder();
  Commands().PatchFile(target_);
  EXPECT_EQ(ReadFileBytes(target_), NewProduct());
  EXPECT_EQ(host_.lines.at(5), Line(" Processing 100%"));

  // The next release lies beside the product, with its signature.
  WriteFileBytes(OnDriveC(kInstallDos), OldProduct());
  Publish(current_ + patch_name_, container_, &maker_);
  const std::string local_signature = ReadFileBytes(current_ + patch_name_ + ".sig");
  host_.lines.clear();
  Commands().PatchFile(target_);
  EXPECT_EQ(ReadFileBytes(target_), NewProduct());
  EXPECT_EQ(std::vector<std::string>(host_.lines.begin(), host_.lines.begin() + 4), LocalLines());
  // The signature moved with its container.
  EXPECT_FALSE(std::filesystem::exists(current_ + patch_name_ + ".sig"));
  EXPECT_EQ(ReadFileBytes(work_ + patch_name_ + ".sig"), local_signature);
}

enum class Where { kServer, kDisk };

struct TamperCase {
  const char* name;
  Where where;
  // Makes the published container and its signature (if any) from the genuine container.
  void (*publish)(SignedReleaseTest& test, const std::string& path, const std::string& genuine,
                  const KeyPair& maker, const KeyPair& stranger);
};

class SignedReleaseTamperTest : public SignedReleaseTest,
                                public ::testing::WithParamInterface<TamperCase> {};

const TamperCase kTamperCases[] = {
    {"container byte changed", Where::kServer,
     [](SignedReleaseTest& t, const std::string& path, const std::string& genuine,
        const KeyPair& maker, const KeyPair&) {
       t.Publish(path, genuine, &maker);
       std::string changed = genuine;
       changed[genuine.size() / 2] ^= 0x20;
       WriteFileBytes(path, changed);
     }},
    {"signature of another file", Where::kServer,
     [](SignedReleaseTest& t, const std::string& path, const std::string& genuine,
        const KeyPair& maker, const KeyPair&) {
       t.Publish(path + ".other", "the help file", &maker);
       WriteFileBytes(path, genuine);
       std::filesystem::rename(path + ".other.sig", path + ".sig");
     }},
    {"truncated signature", Where::kServer,
     [](SignedReleaseTest& t, const std::string& path, const std::string& genuine,
        const KeyPair& maker, const KeyPair&) {
       t.Publish(path, genuine, &maker);
       std::string signature = ReadFileBytes(path + ".sig");
       WriteFileBytes(path + ".sig", signature.substr(0, signature.size() - 3));
     }},
    {"signature by an unknown key", Where::kServer,
     [](SignedReleaseTest& t, const std::string& path, const std::string& genuine,
        const KeyPair&, const KeyPair& stranger) { t.Publish(path, genuine, &stranger); }},
    {"no signature on the server", Where::kServer,
     [](SignedReleaseTest& t, const std::string& path, const std::string& genuine,
        const KeyPair&, const KeyPair&) { t.Publish(path, genuine, nullptr); }},
    {"signature larger than any", Where::kServer,
     [](SignedReleaseTest& t, const std::string& path, const std::string& genuine,
        const KeyPair& maker, const KeyPair&) {
       t.Publish(path, genuine, &maker);
       WriteFileBytes(path + ".sig", ReadFileBytes(path + ".sig") + std::string(100, '\0'));
     }},
    {"no signature beside a local container", Where::kDisk,
     [](SignedReleaseTest& t, const std::string& path, const std::string& genuine,
        const KeyPair&, const KeyPair&) { t.Publish(path, genuine, nullptr); }},
    {"local container byte changed", Where::kDisk,
     [](SignedReleaseTest& t, const std::string& path, const std::string& genuine,
        const KeyPair& maker, const KeyPair&) {
       t.Publish(path, genuine, &maker);
       std::string changed = genuine;
       changed[0] ^= 0x01;
       WriteFileBytes(path, changed);
     }},
};

TEST_P(SignedReleaseTamperTest, RefusesTheContainerAndLeavesTheProductAlone) {
  const TamperCase& c = GetParam();
  const KeyPair stranger = MakeKeyPair(keys_ + "stranger");
  const std::string folder = c.where == Where::kServer ? server_root_ + "updates/" : current_;
  c.publish(*this, folder + patch_name_, container_, maker_, stranger);
  const std::size_t published_size = std::filesystem::file_size(folder + patch_name_);
  ServeUpdateFolder();

  Commands().PatchFile(target_);

  std::vector<std::string> expected =
      c.where == Where::kServer ? ServerLines(published_size) : LocalLines();
  expected.push_back(RedLine());
  EXPECT_EQ(host_.lines, expected);
  EXPECT_EQ(ReadFileBytes(target_), OldProduct());
  EXPECT_EQ(FilesIn(current_), std::vector<std::string>{}) << "no backup, nothing left";
  EXPECT_EQ(FilesIn(work_), std::vector<std::string>{});
  EXPECT_EQ(host_.update_help_runs, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, SignedReleaseTamperTest, ::testing::ValuesIn(kTamperCases),
                         [](const ::testing::TestParamInfo<TamperCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST_F(SignedReleaseTest, ContainerCutShortIsRefusedThoughItsSignatureCame) {
  Publish(server_root_ + "updates/" + patch_name_, container_, &maker_);
  const std::string signature = ReadFileBytes(server_root_ + "updates/" + patch_name_ + ".sig");
  const std::string container = container_;
  StartServer([&](httplib::Server& server) {
    server.Get("/updates/" + patch_name_ + ".sig",
               [signature](const httplib::Request&, httplib::Response& response) {
                 response.set_content(signature, "application/octet-stream");
               });
    // The whole container announced, half of it sent.
    server.Get("/updates/" + patch_name_,
               [container](const httplib::Request&, httplib::Response& response) {
                 response.set_content_provider(
                     container.size(), "application/octet-stream",
                     [container](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                       if (offset >= container.size() / 2) return false;
                       sink.write(container.data() + offset,
                                  std::min(length, container.size() / 2 - offset));
                       return true;
                     });
               });
  });

  Commands().PatchFile(target_);

  EXPECT_EQ(host_.lines,
            (std::vector<std::string>{Line(" Trying to Qualify " + target_), Line(" Version: 2.0.0.9"),
                                      Line(" Checking Website"), Line(" Found website.  Downloading:"),
                                      Line(" Download Error"), RedLine()}));
  EXPECT_EQ(ReadFileBytes(target_), OldProduct());
  EXPECT_EQ(FilesIn(work_), std::vector<std::string>{});
}

TEST_F(SignedReleaseTest, HelpFileReplacedOnlyWhenItsSignatureMatches) {
  const std::string help_path = OnDriveC(std::string(kInstallFolderDos) + "tobrinsquillet.chm");
  const std::string served = server_root_ + "updates/tobrinsquillet.chm";
  const std::string help = "new help " + std::string(20000, 'N');
  ServeUpdateFolder();
  host_.default_answer = true;

  struct Case {
    const char* name;
    bool sign;
    bool tamper;
  };
  for (const Case& c : {Case{"tampered", true, true}, Case{"unsigned", false, false}}) {
    WriteFileBytes(help_path, "old help");
    Publish(served, help, c.sign ? &maker_ : nullptr);
    if (c.tamper) WriteFileBytes(served, "evil" + help.substr(4));
    host_.lines.clear();
    Commands().btnUpdateHelpClick();
    EXPECT_EQ(host_.lines,
              (std::vector<std::string>{
                  Line(" Checking Website for Help File"), Line(" Found help file.  Downloading:"),
                  Line(" Received " + std::to_string(help.size()) + " bytes"),
                  Line(" The help file was not updated because its signature did not match")}))
        << c.name;
    EXPECT_EQ(ReadFileBytes(help_path), "old help") << c.name;
    EXPECT_EQ(FilesIn(OnDriveC(kInstallFolderDos)),
              (std::vector<std::string>{"quillet.exe", "tobrinsquillet.chm"}))
        << c.name;
    std::filesystem::remove(served + ".sig");
  }

  Publish(served, help, &maker_);
  host_.lines.clear();
  Commands().btnUpdateHelpClick();
  EXPECT_EQ(ReadFileBytes(help_path), help);
  EXPECT_EQ(host_.lines.back(), Line(" Received " + std::to_string(help.size()) + " bytes"));
}

TEST_F(SignedReleaseTest, VersionPageReadOnlyWhenItsSignatureMatches) {
  const std::string page = server_root_ + "KolvNewsUpdates/regupgradecheck.html";
  const std::string received = Line(" Received " + std::to_string(std::string(kPage).size()) + " bytes");
  const std::string refused =
      Line(" The version page was not used because its signature did not match");
  ServeUpdateFolder();
  const KeyPair stranger = MakeKeyPair(keys_ + "stranger");

  struct Case {
    const char* name;
    const KeyPair* signer;
    bool tamper;
  };
  for (const Case& c : {Case{"tampered", &maker_, true}, Case{"unsigned", nullptr, false},
                        Case{"unknown key", &stranger, false}}) {
    Publish(page, kPage, c.signer);
    if (c.tamper) WriteFileBytes(page, std::string(kPage).replace(25, 1, "9"));
    host_.lines.clear();
    EXPECT_EQ(Commands().FindRegVersion(), kNoVersion) << c.name;
    EXPECT_EQ(host_.lines.back(), refused) << c.name;
    EXPECT_TRUE(Commands().reData().empty()) << c.name;
    std::filesystem::remove(page + ".sig");
  }

  Publish(page, kPage, &maker_);
  host_.lines.clear();
  EXPECT_EQ(Commands().FindRegVersion(), "2.1.0.5");
  EXPECT_EQ(host_.lines.back(), received);
}

TEST_F(SignedReleaseTest, RefusedVersionPageIsReportedAsAConnectionError) {
  WriteFileBytes(OnDriveC(kInstallDos), OldProduct());
  Publish(server_root_ + "KolvNewsUpdates/regupgradecheck.html", kPage, nullptr);
  ServeUpdateFolder();
  Commands().btnInstallClick();
  EXPECT_TRUE(Commands().install_summary().connection_error);
  EXPECT_EQ(host_.caption(),
            "Status: There was a connection error. Please check your connection and try again.");
  EXPECT_EQ(ReadFileBytes(target_), OldProduct());
}

TEST_F(SignedReleaseTest, BuildWithoutKeysIgnoresSignatures) {
  signatures_ = ReleaseSignatures("");
  // A signature that matches nothing is not even looked at.
  Publish(server_root_ + "updates/" + patch_name_, container_, nullptr);
  WriteFileBytes(server_root_ + "updates/" + patch_name_ + ".sig", "not a signature");
  ServeUpdateFolder();
  Commands().PatchFile(target_);
  EXPECT_EQ(ReadFileBytes(target_), NewProduct());
}

}  // namespace
}  // namespace quillet::testing
