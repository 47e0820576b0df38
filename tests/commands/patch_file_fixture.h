#pragma once

// The single-file upgrade's fixture, for the portable and the POSIX-only tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/quillet_error.h"
#include "tests/commands/command_fixture.h"

namespace quillet::testing {

// Something already at a work file's name: a link is removed, never written through (its
// target stays as it was) and the upgrade goes on; a folder stops the upgrade.
struct TakenNameCase {
  const char* name;
  const char* work_file;  // "" for the container
  bool folder;
};

// Product files a few blocks long, so the delta reports progress more than once.
inline std::string OldProduct() {
  return MakePeWithVersion("2.0.0.9") + std::string(5000, 'o');
}
inline std::string NewProduct() {
  return MakePeWithVersion("2.1.0.5") + std::string(7000, 'n');
}

inline constexpr const char* kNoServerContainer =
    " There is a connection error. Please try again later.";

class PatchFileTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    WriteSettings({{"regpath", kInstallDos}});
    target_ = Native(kInstallDos);
    WriteFileBytes(OnDriveC(kInstallDos), OldProduct());
    patch_name_ = Container(OldProduct(), NewProduct()).first;
    host_.default_answer = false;  // the Update Help question: Cancel
  }

  std::string RedLine() const {
    return std::string(RecordingHost::kRed) +
           Line(" No Registered Update Available for quillet.exe. You may already have the "
                "latest version.  If not, try again later.");
  }

  std::vector<std::string> Head() const {
    return {Line(" Trying to Qualify " + target_), Line(" Version: 2.0.0.9")};
  }
  static std::vector<std::string> Concat(std::vector<std::string> a,
                                         const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // Plants `c`, upgrades and checks what the upgrade did with it.
  void CheckTakenName(const TakenNameCase& c) {
    const std::string taken = work_ + (*c.work_file != '\0' ? c.work_file : patch_name_);
    const std::string victim = dir_.Join("victim");
    WriteFileBytes(victim, "keep me");
    if (c.folder) {
      std::filesystem::create_directory(taken);
    } else {
      std::filesystem::create_symlink(victim, taken);
    }
    ServeContainer(OldProduct(), NewProduct());
    ServeUpdateFolder();

    if (c.folder) {
      EXPECT_THROW(Commands().PatchFile(target_), QuilletError);
      EXPECT_EQ(host_.lines, Head());
      EXPECT_EQ(ReadFileBytes(target_), OldProduct());
      EXPECT_TRUE(std::filesystem::is_directory(taken));
    } else {
      Commands().PatchFile(target_);
      EXPECT_EQ(host_.lines.back(), Line(" New File Renamed Successfully"));
      EXPECT_EQ(ReadFileBytes(target_), NewProduct());
      EXPECT_FALSE(std::filesystem::is_symlink(target_));
    }
    EXPECT_EQ(ReadFileBytes(victim), "keep me");
  }

  std::string target_;
  std::string patch_name_;
};

}  // namespace quillet::testing
