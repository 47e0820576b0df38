// A keyed updater whose program is older than the one the signed release carries
// upgrades itself before the product, through the checks of any product file, and hands
// the run to the new program; anything short of that leaves the program as it was and
// lets the run go on.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/path_text.h"
#include "tests/commands/command_fixture.h"
#include "tests/commands/signed_release_fixture.h"
#include "tools/match_patch_maker.h"
#include "upgrade/crc32.h"
#include "upgrade/match_patch.h"
#include "upgrade/self_update.h"

namespace quillet::testing {
namespace {

std::string OldUpdater() { return MakePeWithVersion("2.0.0.0") + std::string(4000, 'u'); }
std::string NewUpdater() { return MakePeWithVersion("2.1.0.0") + std::string(5000, 'U'); }

class SelfUpdateTest : public SignedReleaseTest {
 public:
  using CommandTest::self_replacement_;
  using CommandTest::signatures_;
  using CommandTest::ServeUpdateFolder;

  void SetUp() override {
    SignedReleaseTest::SetUp();
    program_ = dir_.Join("program/quillet-updater.exe");
    WriteFileBytes(program_, OldUpdater());
    self_replacement_.program = program_;
    self_replacement_.files = &files_;
    std::tie(updater_patch_, updater_container_) = Container(OldUpdater(), NewUpdater());
    new_files_["quillet-updater.exe"] = NewUpdater();
    new_files_["quillet.exe"] = NewProduct();
    updater_version_ = "2.1.0.0";
  }

  // The product's container, and the updater's match patch as the publisher makes it.
  void Publish() {
    PublishRelease({{ContainerPath(), container_},
                    {"updates/" + MatchPatchName(UpdaterCrc()), MakeMatchPatch(OldUpdater(), NewUpdater())}});
    ServeUpdateFolder();
  }
  static std::uint32_t UpdaterCrc() {
    const std::string bytes = OldUpdater();
    return Crc32Update(0, bytes.data(), bytes.size());
  }
  void Install() {
    host_.lines.clear();
    commands_.reset();
    if (after_self_update_) Commands().ContinueAfterSelfUpdate();
    Commands().btnInstallClick();
  }
  bool Logged(const std::string& line) const {
    return std::find(host_.lines.begin(), host_.lines.end(), line) != host_.lines.end();
  }
  std::string Backup() const { return SelfUpdateBackupPath(program_); }

  std::string program_;
  std::string updater_patch_;
  std::string updater_container_;
  bool after_self_update_ = false;
};

TEST_F(SelfUpdateTest, AnOlderProgramUpgradesItselfFirstAndHandsTheRunOn) {
  Publish();
  Install();
  EXPECT_TRUE(ReadFileBytes(program_) == NewUpdater());
  EXPECT_TRUE(ReadFileBytes(Backup()) == OldUpdater());
  EXPECT_TRUE(Commands().install_summary().updater_replaced);
  // The product is the new program's to upgrade.
  EXPECT_TRUE(ReadFileBytes(target_) == OldProduct());
  EXPECT_EQ(Commands().install_summary().files_tried, 0);
  EXPECT_TRUE(Logged(Line(" Updating Quillet Updater to 2.1.0.0"))) << ::testing::PrintToString(host_.lines);
  EXPECT_EQ(host_.lines.back(), Line(" Quillet Updater was updated; continuing in the new version"));
  // Nothing of the upgrade is left beside the program.
  EXPECT_FALSE(std::filesystem::exists(FolderOf(program_) + kNewFileName));

  // The new program, carrying on, neither replaces itself nor touches its predecessor's
  // file; it upgrades the product.
  after_self_update_ = true;
  Install();
  EXPECT_TRUE(std::filesystem::exists(Backup()));
  EXPECT_TRUE(ReadFileBytes(target_) == NewProduct());
  EXPECT_FALSE(Commands().install_summary().updater_replaced);
  EXPECT_FALSE(Logged(Line(" Updating Quillet Updater to 2.1.0.0")));

  // The next run, its predecessor long gone, removes the backup.
  after_self_update_ = false;
  Install();
  EXPECT_FALSE(std::filesystem::exists(Backup()));
  EXPECT_TRUE(ReadFileBytes(program_) == NewUpdater());
}

// A running program may be read, never written, so no container can be applied to it:
// not one the user put beside the product, nor the server's, but the new file whole.
TEST_F(SelfUpdateTest, TheRunningProgramTakesTheWholeFileOverAContainer) {
  WriteFileBytes(current_ + updater_patch_, updater_container_);
  PublishRelease({{ContainerPath(), container_},
                  {"updates/" + updater_patch_, updater_container_},
                  {"updates/" + WholeFilePatchName("quillet-updater.exe").value(),
                   MakeMatchPatch("", NewUpdater())}});
  ServeUpdateFolder();
  Install();
  EXPECT_TRUE(ReadFileBytes(program_) == NewUpdater());
  EXPECT_TRUE(Logged(Line(" No patch for this version: downloading the whole file")))
      << ::testing::PrintToString(host_.lines);
  EXPECT_TRUE(std::filesystem::exists(current_ + updater_patch_));
}

// Each leaves the program and the backup name as they were, and the run goes on to
// upgrade the product.
TEST_F(SelfUpdateTest, WhatIsNotExactlyTheListedProgramReplacesNothing) {
  struct Case {
    const char* name;
    std::function<void(SelfUpdateTest&)> arrange;
    std::string says;  // a line of the run
  };
  const Case cases[] = {
      {"a tampered download",
       [](SelfUpdateTest& t) {
         t.Publish();
         WriteFileBytes(t.server_root_ + "updates/" + MatchPatchName(UpdaterCrc()),
                        MakeMatchPatch(OldUpdater(), MakePeWithVersion("2.1.0.0") + "evil"));
       },
       std::string(RecordingHost::kRed) +
           Line(" The update for quillet-updater.exe was not applied because ")},
      // A container would be applied to the program opened for writing.
      {"a release with only a container for the program",
       [](SelfUpdateTest& t) {
         t.PublishRelease({{t.ContainerPath(), t.container_},
                           {"updates/" + t.updater_patch_, t.updater_container_}});
         t.ServeUpdateFolder();
       },
       std::string(RecordingHost::kRed) +
           Line(" The update for quillet-updater.exe was not applied because the release has no "
                "match patch or whole file for it.")},
      {"a patch that makes another program than the new-file line lists",
       [](SelfUpdateTest& t) {
         t.new_files_["quillet-updater.exe"] = NewUpdater() + "more";
         t.Publish();
       },
       Line(" Patch Failed CRC check")},
      {"a rename the system refuses",
       [](SelfUpdateTest& t) {
         t.self_replacement_.replace_succeeds = false;
         t.Publish();
       },
       "Error On New File Rename"},
      {"still older after updating itself",
       [](SelfUpdateTest& t) {
         t.after_self_update_ = true;
         t.Publish();
       },
       std::string(RecordingHost::kRed) +
           Line(" Quillet Updater is still older than 2.1.0.0 after updating itself; going on in "
                "this version")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.arrange(*this);
    Install();
    EXPECT_TRUE(ReadFileBytes(program_) == OldUpdater());
    EXPECT_FALSE(std::filesystem::exists(Backup()));
    EXPECT_FALSE(std::filesystem::exists(FolderOf(program_) + kNewFileName));
    EXPECT_FALSE(Commands().install_summary().updater_replaced);
    EXPECT_TRUE(std::any_of(host_.lines.begin(), host_.lines.end(), [&](const std::string& line) {
      return line.starts_with(c.says);
    })) << ::testing::PrintToString(host_.lines);
    EXPECT_TRUE(ReadFileBytes(target_) == NewProduct());
  }
}

// None of these replaces the program or says a word about it.
TEST_F(SelfUpdateTest, NoSelfUpdateWithoutAKeyAReplaceableProgramOrANewerUpdater) {
  struct Case {
    const char* name;
    std::function<void(SelfUpdateTest&)> arrange;
  };
  const Case cases[] = {
      {"a build without a release key", [](SelfUpdateTest& t) { t.signatures_ = ReleaseSignatures(""); }},
      {"a program the package manager updates", [](SelfUpdateTest& t) { t.self_replacement_.program.reset(); }},
      {"no updater line", [](SelfUpdateTest& t) { t.updater_version_.reset(); }},
      {"the same version", [](SelfUpdateTest& t) { t.updater_version_ = "2.0.0.0"; }},
      {"an older version listed", [](SelfUpdateTest& t) { t.updater_version_ = "1.9.0.0"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.arrange(*this);
    Publish();
    Install();
    EXPECT_TRUE(ReadFileBytes(program_) == OldUpdater());
    EXPECT_TRUE(self_replacement_.replacements.empty());
    EXPECT_FALSE(std::any_of(host_.lines.begin(), host_.lines.end(), [](const std::string& line) {
      return line.find("Quillet Updater") != std::string::npos;
    })) << ::testing::PrintToString(host_.lines);
  }
}

TEST_F(SelfUpdateTest, AProgramFolderThisUserMayNotWriteNeedsAdministratorRights) {
  Publish();
  files_.unwritable_folders.insert(FolderOf(program_));
  host_.lines.clear();
  try {
    Commands().btnInstallClick();
    ADD_FAILURE() << "no FolderNotWritable";
  } catch (const FolderNotWritable& refused) {
    EXPECT_EQ(refused.folder(), FolderOf(program_));
  }
  EXPECT_TRUE(ReadFileBytes(program_) == OldUpdater());
  EXPECT_TRUE(ReadFileBytes(target_) == OldProduct());
}

// The administrator's run writes beside the program only once the folder passed its
// check, and then finishes the Install itself.
TEST_F(SelfUpdateTest, TheAdministratorsRunChecksTheProgramFolderFirst) {
  const std::string folder = FolderOf(program_);
  for (const bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "refused" : "accepted");
    TearDown();
    SetUp();
    Publish();
    elevation_ = ScriptedElevation();
    elevation_.administrator_run = true;
    if (refused) elevation_.refused_folders[folder] = "anyone may write there";
    host_.default_answer = true;
    Install();
    EXPECT_NE(std::find(elevation_.checked_folders.begin(), elevation_.checked_folders.end(), folder),
              elevation_.checked_folders.end());
    EXPECT_TRUE(ReadFileBytes(program_) == (refused ? OldUpdater() : NewUpdater()));
    EXPECT_FALSE(Commands().install_summary().updater_replaced);
    EXPECT_TRUE(ReadFileBytes(target_) == NewProduct());
    if (refused) {
      EXPECT_TRUE(Logged(std::string(RecordingHost::kRed) + Line(" The files in " + folder +
                                                                 " are not updated as administrator: "
                                                                 "anyone may write there")));
    } else {
      // Nor is the program's folder taken for a product folder without an update.
      EXPECT_FALSE(std::any_of(host_.lines.begin(), host_.lines.end(), [](const std::string& line) {
        return line.find("are not updated as administrator") != std::string::npos;
      })) << ::testing::PrintToString(host_.lines);
      EXPECT_TRUE(Logged(Line(" Quillet Updater was updated; the new version runs from its next start")))
          << ::testing::PrintToString(host_.lines);
    }
  }
}

}  // namespace
}  // namespace quillet::testing
