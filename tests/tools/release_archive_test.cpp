// quillet-publish --archive and --withdraw-to: every release the maker shipped is read
// from its own folder, each known by its quillet.exe's version resource.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/platform/openssl_keys.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"
#include "tools/windows_file_bytes.h"
#include "upgrade/crc32.h"
#include "upgrade/delta.h"
#include "upgrade/match_patch.h"
#include "upgrade/match_patch_apply.h"
#include "upgrade/patch_container.h"
#include "upgrade/release_manifest.h"
#include "upgrade/version_text.h"

namespace quillet::testing {
namespace {

namespace fs = std::filesystem;

// Patches are named by this checksum of the old file: "C", the hex digits, then .ptc or .qmp. The
// tests use it to work out which patch belongs to which old file.
std::string Crc(const std::string& bytes) { return Crc32Hex(Crc32Update(0, bytes.data(), bytes.size())); }

// A product file of `version` whose content differs by `tag`.
std::string Product(const std::string& version, const std::string& tag) {
  // The 4000 equal bytes give any two products a long stretch in common for a patch to reuse,
  // while the tag at the end keeps their contents, and so their patch names, apart.
  return MakePeWithVersion(version) + std::string(4000, 'q') + tag;
}

// Paths are relative to the folder, so that two listings can be compared as sets. A folder that
// can't be opened gives an empty set, because the error goes into `error` and isn't thrown.
std::set<std::string> FilesUnder(const std::string& folder) {
  std::set<std::string> files;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), folder).string());
  }
  return files;
}

// Three earlier releases and the new one; 2.0.0.8 and 2.0.0.9 shipped the same
// quillet2.exe. Folder names say nothing: the archive goes by the version resources.
class ArchiveTest : public ::testing::Test {
 protected:
  // Also called by hand from the test of unreadable archives, once per case, to rebuild the
  // archive. It overwrites files but removes none, so a caller that wants a clean archive must
  // delete the folder first.
  void SetUp() override {
    Write("archive/first/quillet.exe", Product("2.0.0.7", "seven"));
    Write("archive/second/quillet.exe", Product("2.0.0.8", "eight"));
    Write("archive/second/quillet2.exe", "helper of 2.0.0.8 and 2.0.0.9");
    Write("archive/third/quillet.exe", Product("2.0.0.9", "nine"));
    Write("archive/third/quillet2.exe", "helper of 2.0.0.8 and 2.0.0.9");
    Write("archive/third/tobrinsquillet.chm", "help of 2.0.0.9");
    Write("archive/new/quillet.exe", Product("2.1.0.5", "five"));
    Write("archive/new/quillet2.exe", "helper of 2.1.0.5");
    Write("archive/new/tobrinsquillet.chm", "help of 2.1.0.5");
    key_ = MakeKeyPair(dir_.Join("maker"));
  }

  void Write(const std::string& relative, const std::string& bytes) { WriteFileBytes(dir_.Join(relative), bytes); }
  std::string Read(const std::string& relative) const { return ReadFileBytes(dir_.Join(relative)); }

  // Needs the key SetUp made. Extra options go at the end, after the ones every archive run
  // shares.
  std::vector<std::string> Arguments(std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments{"--archive", dir_.Join("archive"), "--out", dir_.Join("srv"), "--sign-key",
                                       key_.private_key};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }
  ToolResult Publish(std::vector<std::string> extra = {}) { return RunTool("quillet-publish", Arguments(extra)); }

  // A page that can't be parsed gives an empty manifest, so the caller's comparisons fail with a
  // message instead of the test reading an empty optional.
  ReleaseManifest Manifest() const {
    return ParseReleaseManifest(SplitLines(Read("srv/KolvNewsUpdates/regupgradecheck.html"))).value_or(ReleaseManifest{});
  }

  TempDir dir_;
  KeyPair key_;
};

TEST_F(ArchiveTest, OneCommandPatchesEveryEarlierFileToTheNewRelease) {
  const ToolResult run = Publish();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;

  // Four different old files with two patch forms each make 8 paths; the two whole-file patches
  // and the help file bring the list to 11.
  std::set<std::string> expected;
  for (const char* old_file :
       {"archive/first/quillet.exe", "archive/second/quillet.exe", "archive/third/quillet.exe",
        "archive/second/quillet2.exe"}) {  // the third's quillet2.exe is the same file: one patch
    for (const char* form : {".ptc", ".qmp"}) expected.insert("updates/C" + Crc(Read(old_file)) + form);
  }
  expected.insert({"updates/whole/quillet.exe.qmp", "updates/whole/quillet2.exe.qmp", "updates/tobrinsquillet.chm"});
  std::set<std::string> listed;
  for (const auto& [path, file] : Manifest().files) listed.insert(path);
  // Comparing whole sets catches a surplus entry as well as a missing one.
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(ScanLatestVersion(SplitLines(Read("srv/KolvNewsUpdates/regupgradecheck.html"))), "2.1.0.5");
  EXPECT_EQ(Read("srv/updates/tobrinsquillet.chm"), "help of 2.1.0.5");

  // Five upgrades for four old files: the quillet2.exe of the second and third folders has the
  // same bytes, so both rows lead to the same patch, and both must end at the new helper.
  struct Upgrade {
    const char* old_file;
    const char* new_file;
  } upgrades[] = {{"archive/first/quillet.exe", "archive/new/quillet.exe"},
                  {"archive/second/quillet.exe", "archive/new/quillet.exe"},
                  {"archive/third/quillet.exe", "archive/new/quillet.exe"},
                  {"archive/second/quillet2.exe", "archive/new/quillet2.exe"},
                  {"archive/third/quillet2.exe", "archive/new/quillet2.exe"}};
  fs::create_directories(dir_.Join("work"));
  for (const Upgrade& u : upgrades) {
    // The patch is found as an updater would have to find it, from nothing but the bytes of the
    // old file.
    const std::string patch = "srv/updates/C" + Crc(Read(u.old_file));
    EXPECT_EQ(ApplyMatchPatch(Read(u.old_file), Read(patch + ".qmp")), Read(u.new_file)) << u.old_file;
    // The .ptc form takes two steps: CheckPatch works in work/, then ApplyDelta reads
    // temppatchfile.tmp from there. The first is an ASSERT because the second has nothing valid to
    // read without it.
    ASSERT_TRUE(CheckPatch(dir_.Join(patch + ".ptc"), dir_.Join("work/"), {})) << u.old_file;
    ApplyDelta(dir_.Join(u.old_file), dir_.Join("work/temppatchfile.tmp"), dir_.Join("work/new"), {});
    EXPECT_EQ(Read("work/new"), Read(u.new_file)) << u.old_file;
  }
}

// The updater in the release folders is one more file of each release, patched from the
// earlier releases' and named by its version on the page.
TEST_F(ArchiveTest, TheUpdaterInTheReleaseFoldersIsPublishedWithItsVersion) {
  // The first and second folders have no updater. The check for warnings below shows that a
  // release without one is accepted quietly.
  Write("archive/third/quillet-updater.exe", Product("2.0.0.0", "updater two"));
  Write("archive/new/quillet-updater.exe", Product("2.1.0.0", "updater two point one"));
  const ToolResult run = Publish();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;
  const ReleaseManifest manifest = Manifest();
  EXPECT_EQ(manifest.updater_version, "2.1.0.0");
  // ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(manifest.FindNewFile("quillet-updater.exe"), nullptr);
  EXPECT_EQ(manifest.FindNewFile("quillet-updater.exe")->size, Read("archive/new/quillet-updater.exe").size());
  // The patch is named by the old updater's checksum, just as for the product files, and is
  // applied below to prove that it leads to the new updater.
  const std::string patch = "updates/C" + Crc(Read("archive/third/quillet-updater.exe")) + ".qmp";
  ASSERT_NE(manifest.Find(patch), nullptr);
  EXPECT_NE(manifest.Find("updates/whole/quillet-updater.exe.qmp"), nullptr);
  EXPECT_EQ(ApplyMatchPatch(Read("archive/third/quillet-updater.exe"), Read("srv/" + patch)),
            Read("archive/new/quillet-updater.exe"));
}

TEST_F(ArchiveTest, AnArchiveThatCannotBeReadFailsClearlyAndWritesNothing) {
  // The arguments are built with the table, before the loop starts, but `arrange` runs inside the
  // loop on a freshly built archive. The expected exit code is 1 where the archive or the version
  // is at fault and 2 where the options don't fit together.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> arguments;
    int exit_code;
    std::string says;
  } cases[] = {
      {"a folder without quillet.exe", [&] { Write("archive/notes/readme.txt", "x"); }, Arguments(), 1,
       "the archive's folder \"" + dir_.Join("archive/notes") + "\" has no quillet.exe with a version resource"},
      {"a quillet.exe without a version", [&] { Write("archive/odd/quillet.exe", "not a program"); }, Arguments(), 1,
       "\"" + dir_.Join("archive/odd") + "\" has no quillet.exe with a version resource"},
      {"two folders of one version", [&] { Write("archive/again/quillet.exe", Product("2.0.0.8", "again")); }, Arguments(), 1,
       "both hold version 2.0.0.8: keep one folder per release"},
      {"a new release without help", [&] { fs::remove(dir_.Join("archive/new/tobrinsquillet.chm")); }, Arguments(), 1,
       "has no tobrinsquillet.chm: put the release's help file there or name it with --help-file"},
      {"a release to put back that is not there", [] {}, Arguments({"--withdraw-to", "2.0.0.1"}), 1,
       "holds no release 2.0.0.1 to put back: its folders hold 2.0.0.7 to 2.1.0.5"},
      {"a release to put back that is not a version", [] {}, Arguments({"--withdraw-to", "2.1"}), 1,
       "the version \"2.1\" must have four fields, such as 2.1.0.5"},
      {"--archive with --new-dir", [] {}, Arguments({"--new-dir", "x"}), 2, "leave out --new-dir and --old"},
      {"--withdraw-to without --archive", [] {}, {"--withdraw-to", "2.0.0.9", "--out", dir_.Join("srv")}, 2,
       "--archive is required"},
  };
  for (const Case& c : cases) {
    // Without this, what one case adds, such as archive/notes, would still be there for the next,
    // which would then be refused for the wrong reason.
    fs::remove_all(dir_.Join("archive"));
    SetUp();
    c.arrange();
    const ToolResult run = RunTool("quillet-publish", c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.name << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.name << "\n" << run.output;
    // The output folder is never cleared between cases, so it must not exist after any of them;
    // one case that wrote it would make the later ones fail here as well.
    EXPECT_FALSE(fs::exists(dir_.Join("srv"))) << c.name;
  }
}

// A bad release is put back by the one before it, under a sequence above the bad one's,
// with the patches from every release before it and none of the bad one's left.
TEST_F(ArchiveTest, WithdrawingPutsTheEarlierReleaseBackAboveTheNewerSequence) {
  ASSERT_EQ(Publish().exit_code, 0);
  // The file names of the good release, kept to compare with the site after the withdrawal.
  const std::set<std::string> good_release = FilesUnder(dir_.Join("srv"));
  Write("archive/bad/quillet.exe", Product("2.1.0.6", "six"));
  Write("archive/bad/quillet2.exe", "helper of 2.1.0.6");
  Write("archive/bad/tobrinsquillet.chm", "help of 2.1.0.6");
  // A very high sequence, so that the withdrawal below, which is given none, has to go by the one
  // on the page to get above it.
  ASSERT_EQ(Publish({"--sequence", "99999999999"}).exit_code, 0);

  // Publishing the earlier release as if it were new is refused: the page is above it.
  fs::remove_all(dir_.Join("bad-archive"));
  fs::rename(dir_.Join("archive/bad"), dir_.Join("bad-archive"));
  const ToolResult refused = Publish();
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.output.find("announces 2.1.0.6, above 2.1.0.5: publish a higher version, or put an earlier "
                                "release back with --withdraw-to"),
            std::string::npos)
      << refused.output;
  fs::rename(dir_.Join("bad-archive"), dir_.Join("archive/bad"));

  const ToolResult run = Publish({"--withdraw-to", "2.1.0.5"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;
  const std::string page = Read("srv/KolvNewsUpdates/regupgradecheck.html");
  EXPECT_EQ(ScanLatestVersion(SplitLines(page)), "2.1.0.5");
  EXPECT_GT(Manifest().sequence, 99999999999u);
  // The bad release's patches (from 2.1.0.5's files) went, each named.
  const std::string bad_patch = "updates/C" + Crc(Read("archive/new/quillet.exe")) + ".ptc";
  EXPECT_FALSE(fs::exists(dir_.Join("srv/" + bad_patch)));
  EXPECT_NE(run.output.find("removed " + dir_.Join("srv/" + bad_patch) + ": not part of this release"),
            std::string::npos)
      << run.output;
  // This compares names, not contents. The loop after it checks that each listed file has the size
  // the new page gives for it.
  EXPECT_EQ(FilesUnder(dir_.Join("srv")), good_release);
  for (const auto& [path, file] : Manifest().files) {
    EXPECT_EQ(ReadFileBytes(dir_.Join("srv/" + path)).size(), file.size) << path;
  }
  EXPECT_EQ(Read("srv/updates/tobrinsquillet.chm"), "help of 2.1.0.5");
}

}  // namespace
}  // namespace quillet::testing
