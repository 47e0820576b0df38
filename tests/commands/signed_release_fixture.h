#pragma once

// A release published as a maker publishes it with a key: the version page carrying the
// release's lines, signed with openssl, and the files it lists on the local update server.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/release_signature.h"
#include "platform/signature_check.h"
#include "tests/commands/command_fixture.h"
#include "tests/platform/openssl_keys.h"
#include "upgrade/release_manifest.h"

namespace quillet::testing {

inline std::string OldProduct() { return MakePeWithVersion("2.0.0.9") + std::string(5000, 'o'); }
inline std::string NewProduct() { return MakePeWithVersion("2.1.0.5") + std::string(7000, 'n'); }
inline const char* const kPlainPage = "<html>\r\nregupgradeversion=2.1.0.5\r\n</html>\r\n";

// A test case's name made of its description: letters and digits kept, the rest "_".
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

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
  using CommandTest::release_state_;
  using CommandTest::server_root_;

  std::string ContainerPath() const { return "updates/" + patch_name_; }
  std::string PagePath() const { return server_root_ + "KolvNewsUpdates/regupgradecheck.html"; }

  static ReleaseFile Describe(const std::string& bytes) {
    Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    return ReleaseFile{bytes.size(), hash.Finish()};
  }

  // Writes the signed release page announcing 2.1.0.5 and listing `files` (path from the
  // server's root -> content), and each listed file on the server; with the new-file lines
  // of `new_files_` (product file name -> content) and the updater line of
  // `updater_version_`.
  void PublishRelease(const std::map<std::string, std::string>& files, std::uint64_t sequence = 5,
                      std::optional<std::chrono::sys_seconds> expires = std::nullopt) {
    ReleaseManifest manifest;
    manifest.sequence = sequence;
    manifest.expires = expires.value_or(std::chrono::floor<std::chrono::seconds>(
        std::chrono::system_clock::now() + std::chrono::days(30)));
    for (const auto& [path, bytes] : files) {
      manifest.files[path] = Describe(bytes);
      WriteFileBytes(server_root_ + path, bytes);
    }
    for (const auto& [name, bytes] : new_files_) manifest.new_files[name] = Describe(bytes);
    manifest.updater_version = updater_version_;
    std::string page = "<html>\r\nregupgradeversion=2.1.0.5\r\n";
    for (const std::string& line : ReleaseManifestLines(manifest)) page += line + "\r\n";
    page += "</html>\r\n";
    WriteFileBytes(PagePath(), page);
    OpensslSign(maker_, PagePath(), PagePath() + ".sig");
  }

  // The container of an earlier release for the same old file: the maker signed it too,
  // but it is not this release's.
  std::string OlderContainer() const {
    return MakePatchContainer(OldProduct(), MakePeWithVersion("2.0.1.0") + std::string(6000, 'e'));
  }

  std::vector<std::string> ServerLines() const {
    return {Line(" Trying to Qualify " + target_), Line(" Version: 2.0.0.9"),
            Line(" Checking Website"), Line(" Found website.  Downloading:")};
  }
  std::vector<std::string> LocalLines() const {
    return {Line(" Trying to Qualify " + target_), Line(" Version: 2.0.0.9"),
            Line(" Found patch on hard drive"), Line(" Successfully renamed patch")};
  }
  std::string ReceivedAll() const {
    return Line(" Received " + std::to_string(container_.size()) + " bytes");
  }
  // The red line for the container refused because it `cause`.
  std::string Refused(const std::string& cause) const {
    return std::string(RecordingHost::kRed) +
           Line(" The update for quillet.exe was not applied because " + patch_name_ + cause + ".");
  }

  std::string target_;
  std::string patch_name_;
  std::string container_;
  std::string keys_;
  KeyPair maker_;
  std::map<std::string, std::string> new_files_;
  // The updater line's version; none unless a test carries the updater.
  std::optional<std::string> updater_version_;
};

}  // namespace quillet::testing
