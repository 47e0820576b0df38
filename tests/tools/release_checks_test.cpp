// The mistakes quillet-publish catches before it writes anything: each case is refused
// with one line naming the file and the fix, and leaves the site as it was; or it is
// published with a warning saying what users would meet.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/platform/openssl_keys.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"
#include "tools/windows_file_bytes.h"
#include "upgrade/crc32.h"
#include "upgrade/match_patch.h"
#include "upgrade/patch_container.h"
#include "upgrade/release_manifest.h"
#include "upgrade/version_text.h"

namespace quillet::testing {
namespace {

namespace fs = std::filesystem;

// The checksum that names an old file's patches, used here to predict the names in warnings and on
// disk.
std::string Crc(const std::string& bytes) { return Crc32Hex(Crc32Update(0, bytes.data(), bytes.size())); }

// Two products differ in their version resource and in the tag; the filler between is the same, so
// patches have something to reuse.
std::string Product(const std::string& version, const std::string& tag) {
  return MakePeWithVersion(version) + std::string(3000, 'q') + tag;
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  // Keys are full paths, so two snapshots can be compared only when they are of the same folder. A
  // folder that can't be opened gives an empty map.
  std::map<std::string, std::string> files;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
    if (entry.is_regular_file()) files[entry.path().string()] = ReadFileBytes(entry.path().string());
  }
  return files;
}

// A site where release 2.1.0.5 was published, signed, for 2.0.0.8's and 2.0.0.9's
// quillet.exe; release 2.1.0.6 is ready beside it.
class ReleaseChecksTest : public ::testing::Test {
 protected:
  // The first publication is part of the fixture because most checks compare a new release with
  // the page already there. If it fails, the ASSERT ends SetUp and the test body doesn't run.
  void SetUp() override {
    Write("r8/quillet.exe", Product("2.0.0.8", "eight"));
    Write("r9/quillet.exe", Product("2.0.0.9", "nine"));
    Write("r5/quillet.exe", Product("2.1.0.5", "five"));
    Write("r6/quillet.exe", Product("2.1.0.6", "six"));
    Write("help.chm", "help");
    key_ = MakeKeyPair(dir_.Join("maker"));
    const ToolResult first = RunTool("quillet-publish", Arguments("2.1.0.5", "r5", {"r8", "r9"}));
    ASSERT_EQ(first.exit_code, 0) << first.output;
  }

  void Write(const std::string& relative, const std::string& bytes) { WriteFileBytes(dir_.Join(relative), bytes); }

  // Publishes the quillet.exe of `new_folder` as `version` for that of each of `old_folders`.
  std::vector<std::string> Arguments(const std::string& version, const std::string& new_folder,
                                     const std::vector<std::string>& old_folders, bool sign = true) {
    // Old folders contribute just their quillet.exe: {"r9", "r5"} becomes two --old options, for
    // r9/quillet.exe and r5/quillet.exe. A test that wants patches for another file must append
    // its own --old.
    std::vector<std::string> arguments{"--version", version, "--new-dir", dir_.Join(new_folder), "--help-file",
                                       dir_.Join("help.chm"), "--out", dir_.Join("srv")};
    for (const std::string& old : old_folders) arguments.insert(arguments.end(), {"--old", dir_.Join(old + "/quillet.exe")});
    if (sign) arguments.insert(arguments.end(), {"--sign-key", key_.private_key});
    return arguments;
  }

  std::string Page() const { return dir_.Join("srv/KolvNewsUpdates/regupgradecheck.html"); }
  // Reads the page anew on each call, so the value follows whatever was published last. A page
  // that can't be parsed yields the sequence of a default manifest.
  std::uint64_t Sequence() const {
    return ParseReleaseManifest(SplitLines(ReadFileBytes(Page()))).value_or(ReleaseManifest{}).sequence;
  }

  TempDir dir_;
  KeyPair key_;
};

TEST_F(ReleaseChecksTest, EachMistakeIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::function<std::vector<std::string>()> arguments;
    std::string says;
  } cases[] = {
      {"a version other than the new quillet.exe's", [&] { return Arguments("2.1.0.7", "r6", {"r9"}); },
       "\"" + dir_.Join("r6/quillet.exe") + "\" carries version 2.1.0.6, not 2.1.0.7: publish it as 2.1.0.6, or "
       "build the release with version 2.1.0.7"},
      {"an earlier quillet.exe that is not older", [&] { return Arguments("2.1.0.6", "r6", {"r9", "r6"}); },
       "\"" + dir_.Join("r6/quillet.exe") + "\" is version 2.1.0.6, not below the release's 2.1.0.6"},
      {"a version below the page's", [&] { return Arguments("2.0.0.9", "r9", {"r8"}); },
       "the version page \"" + Page() + "\" announces 2.1.0.5, above 2.0.0.9: publish a higher version, or put an "
       "earlier release back with --withdraw-to"},
      {"a signed site published without a key", [&] { return Arguments("2.1.0.6", "r6", {"r5"}, false); },
       "the version page \"" + Page() + "\" was signed before: give --sign-key, or every updater that trusts the "
       "key refuses this release"},
      {"a sequence that does not grow",
       [&] {
         // Passing the page's own sequence tests the boundary: an equal number is refused, not
         // just a lower one. The expected text is built with the table, and stays right because no
         // case may change the page.
         std::vector<std::string> arguments = Arguments("2.1.0.6", "r6", {"r5"});
         arguments.insert(arguments.end(), {"--sequence", std::to_string(Sequence())});
         return arguments;
       },
       "the sequence " + std::to_string(Sequence()) + " is not above " + std::to_string(Sequence()) +
           " of the version page \"" + Page() + "\""},
      {"a resigning sequence that does not grow",
       [&] {
         // Counts on the sequence of the first page being at least 1000. Re-signing needs no
         // version or folders, so this case doesn't go through Arguments.
         return std::vector<std::string>{"--resign", "--out", dir_.Join("srv"), "--sign-key", key_.private_key,
                                         "--sequence", "1000"};
       },
       "the sequence 1000 is not above"},
  };
  for (const Case& c : cases) {
    // Taken before each case, so that a change is blamed on the case that made it.
    const std::map<std::string, std::string> before = Snapshot(dir_.Join("srv"));
    const ToolResult run = RunTool("quillet-publish", c.arguments());
    EXPECT_EQ(run.exit_code, 1) << c.name << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.name << "\n" << run.output;
    // Compares contents as well as names, so a file rewritten with other bytes counts as a change.
    // EXPECT_TRUE keeps a failure from printing the bytes of the whole site.
    EXPECT_TRUE(Snapshot(dir_.Join("srv")) == before) << c.name << ": the site changed";
  }
}

TEST_F(ReleaseChecksTest, WarningsSayWhatUsersWouldMeet) {
  struct Case {
    const char* name;
    std::function<std::vector<std::string>()> arguments;
    std::string says;
  } cases[] = {
      // 2.0.0.8's users had a patch in 2.1.0.5; 2.1.0.6 gives them none.
      {"a version dropped since the previous page", [&] { return Arguments("2.1.0.6", "r6", {"r9", "r5"}); },
       "warning: the version page \"" + Page() + "\" had a patch for C" +
           Crc(ReadFileBytes(dir_.Join("r8/quillet.exe"))) +
           " and this release has none: its users get the new file whole, or nothing from an updater without a "
           "key; add that release to the archive or give the file with --old"},
      {"a product file the updater never upgrades",
       [&] {
         // Both folders need the file: r6's is the new one, and r5's is the old one passed with
         // --old below. The files stay for the later cases, which look for their own warning and
         // don't mind others.
         Write("r5/readme.txt", "old notes");
         Write("r6/readme.txt", "new notes");
         std::vector<std::string> arguments = Arguments("2.1.0.6", "r6", {"r8", "r9", "r5"});
         arguments.insert(arguments.end(), {"--old", dir_.Join("r5/readme.txt")});
         return arguments;
       },
       "warning: \"" + dir_.Join("r6/readme.txt") +
           "\": the updater upgrades only quillet2.exe, quillet.exe and tobrinsquilletDONOTUPGRADE.hlp, so it never "
           "uses this file's patches"},
      {"a quillet.exe without a version resource",
       [&] {
         // Plain text has no version to compare with --version. The run therefore warns and goes
         // on, whereas a version that differs is refused in the test above.
         Write("bare/quillet.exe", "no resource");
         return Arguments("2.1.0.6", "bare", {"r8", "r9", "r5"});
       },
       "warning: \"" + dir_.Join("bare/quillet.exe") +
           "\" has no version resource: upgraded copies read as version 0.0.0.0 and ask for 2.1.0.6 on every run"},
      {"a shorter expiry on re-signing",
       [&] {
         // The loop signs the site until 2095-01-01 just before this runs, so 2090-01-01 is the
         // shorter expiry that draws the warning.
         return std::vector<std::string>{"--resign", "--out", dir_.Join("srv"), "--sign-key", key_.private_key,
                                         "--expires", "2090-01-01"};
       },
       "is earlier than"},
  };
  for (const Case& c : cases) {
    // Each from the same first site, re-signed far ahead so a shorter expiry can follow.
    fs::remove_all(dir_.Join("srv"));
    // The fixture's release again, with patches from r8 and r9. The first case depends on that: it
    // leaves out r8, and the warning is about a patch the previous page had.
    ASSERT_EQ(RunTool("quillet-publish", Arguments("2.1.0.5", "r5", {"r8", "r9"})).exit_code, 0);
    ASSERT_EQ(RunTool("quillet-publish",
                      {"--resign", "--out", dir_.Join("srv"), "--sign-key", key_.private_key, "--expires", "2095-01-01"})
                  .exit_code,
              0);
    const ToolResult run = RunTool("quillet-publish", c.arguments());
    // A warning must not stop the release, so the exit code stays 0.
    EXPECT_EQ(run.exit_code, 0) << c.name << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.name << "\n" << run.output;
  }
}

// What the page no longer lists is not left to be found: an earlier release's patch for
// a file would bring it to that release.
TEST_F(ReleaseChecksTest, FilesOfAnEarlierReleaseTheNewPageDoesNotListAreRemoved) {
  const std::string dropped = dir_.Join("srv/updates/C" + Crc(ReadFileBytes(dir_.Join("r8/quillet.exe"))));
  // Proves that the patch was there after the first release; otherwise its absence below would
  // show nothing.
  ASSERT_TRUE(fs::exists(dropped + ".ptc"));
  const ToolResult run = RunTool("quillet-publish", Arguments("2.1.0.6", "r6", {"r9", "r5"}));
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Two forms with four endings each make eight names that must be gone. The output is checked for
  // the two patches themselves, not for their compressed copies and signatures.
  for (const char* form : {".ptc", ".qmp"}) {
    for (const char* copy : {"", ".gz", ".zst", ".sig"}) {
      EXPECT_FALSE(fs::exists(dropped + form + copy)) << form << copy;
    }
    EXPECT_NE(run.output.find("removed " + dropped + form + ": not part of this release"), std::string::npos)
        << run.output;
  }
  const ReleaseManifest manifest = ParseReleaseManifest(SplitLines(ReadFileBytes(Page()))).value();
  // The check from the other side: whatever remains under updates/ must be on the page, whichever
  // release put it there.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.Join("srv/updates"))) {
    const std::string path = fs::relative(entry.path(), dir_.Join("srv")).string();
    // Compressed copies and signatures lie beside the file they belong to and have no entry of
    // their own, so they are passed over.
    if (!entry.is_regular_file() || path.ends_with(".gz") || path.ends_with(".zst") || path.ends_with(".sig")) continue;
    EXPECT_NE(manifest.Find(path), nullptr) << "unlisted: " << path;
  }
}

// The updater a release carries is listed like any file, with its version on the page,
// and is no name the updater "never upgrades".
TEST_F(ReleaseChecksTest, TheUpdaterTheReleaseCarriesIsListedWithItsVersion) {
  // Written after SetUp has published, so the first site knows no updater. This one comes in
  // purely as the old file for the patches.
  Write("r5/quillet-updater.exe", Product("2.0.0.0", "old updater"));
  Write("r6/quillet-updater.exe", Product("2.1.0.0", "new updater"));
  std::vector<std::string> arguments = Arguments("2.1.0.6", "r6", {"r8", "r9", "r5"});
  // Arguments names only quillet.exe files as old ones, so the old updater has to be added by
  // hand.
  arguments.insert(arguments.end(), {"--old", dir_.Join("r5/quillet-updater.exe")});
  const ToolResult run = RunTool("quillet-publish", arguments);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;
  const std::string page = ReadFileBytes(Page());
  const std::vector<std::string> lines = SplitLines(page);
  // Looks for a whole line, so that a longer value starting with the same characters would not
  // match.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "quillet-release-updater=2.1.0.0"), lines.end()) << page;
  const ReleaseManifest manifest = ParseReleaseManifest(SplitLines(page)).value();
  EXPECT_EQ(manifest.updater_version, "2.1.0.0");
  const std::string new_updater = ReadFileBytes(dir_.Join("r6/quillet-updater.exe"));
  ASSERT_NE(manifest.FindNewFile("quillet-updater.exe"), nullptr);
  EXPECT_EQ(manifest.FindNewFile("quillet-updater.exe")->size, new_updater.size());
  // The old file's checksum gives the names of both its patches. The third name checked below is
  // the whole-file patch, which depends on the new file's name and not on any old file.
  const std::uint32_t old_crc = Crc32Update(0, ReadFileBytes(dir_.Join("r5/quillet-updater.exe")).data(),
                                            ReadFileBytes(dir_.Join("r5/quillet-updater.exe")).size());
  for (const std::string& listed : {"updates/" + PatchName(old_crc), "updates/" + MatchPatchName(old_crc),
                                    "updates/" + WholeFilePatchName("quillet-updater.exe").value()}) {
    EXPECT_NE(manifest.Find(listed), nullptr) << listed;
  }

  // Without a version of four numbers, or unsigned, it is published but names no version.
  struct Case {
    const char* name;
    std::string updater;
    bool sign;
    std::string says;
  } cases[] = {
      {"no version resource", "no resource", true,
       "warning: \"" + dir_.Join("r7/quillet-updater.exe") + "\" has no version resource of four numbers: the "
       "page names no updater version, so no updater replaces itself with it"},
      {"unsigned", Product("2.1.0.1", "unsigned updater"), false,
       "warning: \"" + dir_.Join("r7/quillet-updater.exe") + "\": the release is not signed, so no updater "
       "replaces itself with it; give --sign-key"},
  };
  for (const Case& c : cases) {
    // The site above is signed, and publishing over a signed page without a key is refused.
    // Without a fresh start the unsigned case would end with exit code 1 and never reach its
    // warning.
    fs::remove_all(dir_.Join("srv"));
    // The same product file for both cases; the updater beside it and the signing are what differ.
    Write("r7/quillet.exe", Product("2.1.0.7", "seven"));
    Write("r7/quillet-updater.exe", c.updater);
    const ToolResult published = RunTool("quillet-publish", Arguments("2.1.0.7", "r7", {"r6"}, c.sign));
    EXPECT_EQ(published.exit_code, 0) << c.name << "\n" << published.output;
    EXPECT_NE(published.output.find(c.says), std::string::npos) << c.name << "\n" << published.output;
    // The page must have no updater line at all, not even an empty one, since the search is for
    // the key up to its equals sign.
    EXPECT_EQ(ReadFileBytes(Page()).find("quillet-release-updater="), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace quillet::testing
