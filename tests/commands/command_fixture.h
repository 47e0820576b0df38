#pragma once

// The product's data laid out in a temporary folder (a Wine-style prefix on Linux), a
// local update server, the recording host and the real platform services, wired to one
// UpgradeCommands.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/desktop.h"
#include "platform/file_system.h"
#include "platform/http_client.h"
#include "tests/support/http_test_server.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/memory_release_state.h"
#include "tests/support/scripted_elevation.h"
#include "tests/support/scripted_self_replacement.h"
#include "tests/support/product_machine.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_dir.h"
#include "tools/patch_maker.h"
#include "tools/windows_file_bytes.h"
#include "upgrade/crc32.h"
#include "upgrade/patch_container.h"
#include "upgrade/upgrade_commands.h"

namespace quillet::testing {

// The product window is there for the first `looks_with_window` looks.
class FakeDesktop : public Desktop {
 public:
  int looks_with_window = 0;
  std::vector<std::string> titles_asked;

  bool IsWindowPresent(std::string_view title) override {
    titles_asked.emplace_back(title);
    if (looks_with_window == 0) return false;
    --looks_with_window;
    return true;
  }
  void OpenUrl(const std::string&) override {}
};

inline std::string Line(std::string_view message) {
  return std::string(RecordingHost::kTime) + std::string(message);
}

// The update server's side: a folder served over HTTP.
inline void WriteServerFile(const std::string& server_root, const std::string& relative,
                            std::string_view bytes) {
  WriteFileBytes(server_root + relative, bytes);
}

// Where the product is installed, as its settings name it.
inline constexpr const char* kInstallDos =
    "C:\\Program Files\\Marnhold\\Tobrin's Quillet\\quillet.exe";
inline constexpr const char* kInstallFolderDos =
    "C:\\Program Files\\Marnhold\\Tobrin's Quillet\\";

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_folder_ = std::filesystem::current_path();
    prefix_ = dir_.Join("prefix/");
    machine_ = std::make_unique<ProductMachine>(prefix_);
    work_ = dir_.Join("work/");
    current_ = dir_.Join("current/");
    server_root_ = dir_.Join("server/");
    // The user's private work folder, made as the program makes it (on Windows its
    // access is the user's alone, which std::filesystem cannot set).
    files_.EnsurePrivateFolder(work_);
    std::filesystem::create_directories(PathFromUtf8(current_));
    std::filesystem::create_directories(PathFromUtf8(server_root_));
    ASSERT_TRUE(files_.SetCurrentFolder(current_));
    settings_ = machine_->MakeSettings();
    paths_ = machine_->MakePaths();
    shortcuts_ = MakeNativeShortcuts();
    versions_ = MakeNativeVersionResources();
  }

  void TearDown() override { std::filesystem::current_path(saved_folder_); }

  void WriteSettings(std::vector<std::pair<std::string, std::string>> values) {
    machine_->WriteSettings(values);
  }

  // The native path of a file on drive C, for writing fixtures.
  std::string OnDriveC(std::string_view dos_path) const {
    std::string relative(dos_path.substr(3));
    for (char& c : relative) {
      if (c == '\\') c = '/';
    }
    return prefix_ + "drive_c/" + relative;
  }

  // What the commands name the file in their log lines.
  std::string Native(std::string_view dos_path) {
    std::optional<std::string> native = paths_->ToNativePath(dos_path);
    EXPECT_TRUE(native.has_value()) << dos_path;
    return native.value_or("");
  }

  void StartServer(const std::function<void(httplib::Server&)>& setup) {
    server_ = std::make_unique<HttpTestServer>(setup);
    update_server_ = server_->base_url();
  }
  void ServeUpdateFolder() { StartServer(ServeFolder(server_root_)); }

  UpgradeCommands& Commands() {
    if (!commands_) {
      commands_ = std::make_unique<UpgradeCommands>(
          host_, PlatformServices{*settings_, *paths_, files_, http_, desktop_, *shortcuts_, *versions_, signatures_, release_state_, elevation_, self_replacement_}, update_server_,
          work_);
      host_.Attach(commands_.get());
    }
    return *commands_;
  }

  // A container turning `old_bytes` into `new_bytes`, named as the commands look for it.
  static std::pair<std::string, std::string> Container(std::string_view old_bytes,
                                                       std::string_view new_bytes) {
    return {PatchName(Crc32Update(0, old_bytes.data(), old_bytes.size())),
            MakePatchContainer(old_bytes, new_bytes)};
  }
  void ServeContainer(std::string_view old_bytes, std::string_view new_bytes) {
    auto [name, bytes] = Container(old_bytes, new_bytes);
    WriteServerFile(server_root_, "updates/" + name, bytes);
  }
  void ServeVersionPage(std::string_view page) {
    WriteServerFile(server_root_, "KolvNewsUpdates/regupgradecheck.html", page);
  }

  // True when both name the same existing folder, however each system spells it.
  static bool SameFolder(std::string a, std::string b) {
    // Windows' C library finds no folder by a name with a separator at its end.
    for (std::string* name : {&a, &b}) {
      while (name->size() > 1 && (name->back() == '/' || name->back() == '\\')) name->pop_back();
    }
    std::error_code error;
    return std::filesystem::equivalent(PathFromUtf8(a), PathFromUtf8(b), error);
  }

  std::vector<std::string> FilesIn(const std::string& folder) const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(PathFromUtf8(folder))) {
      names.insert(Utf8FromPath(entry.path().filename()));
    }
    return {names.begin(), names.end()};
  }

  TempDir dir_;
  std::filesystem::path saved_folder_;
  std::string prefix_;
  std::unique_ptr<ProductMachine> machine_;
  std::string work_;
  std::string current_;
  std::string server_root_;
  std::string update_server_ = "http://127.0.0.1:1";
  std::unique_ptr<ProductSettings> settings_;
  std::unique_ptr<PathMapper> paths_;
  std::unique_ptr<Shortcuts> shortcuts_;
  std::unique_ptr<VersionResources> versions_;
  // No keys: releases are not checked unless a test trusts some.
  ReleaseSignatures signatures_{""};
  MemoryReleaseState release_state_;
  ScriptedElevation elevation_;
  ScriptedSelfReplacement self_replacement_;
  FaultyFileSystem files_;
  HttpClient http_;
  FakeDesktop desktop_;
  RecordingHost host_;
  std::unique_ptr<HttpTestServer> server_;
  std::unique_ptr<UpgradeCommands> commands_;
};

}  // namespace quillet::testing
