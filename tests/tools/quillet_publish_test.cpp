/*
 * Runs quillet-publish on small made-up releases and inspects the server folder it fills. The
 * fixture writes the releases, and Arguments builds a complete command line that tests use as it
 * is or extend, cut or overwrite. Good runs are read back with the upgrade code's own functions,
 * from the version on the page to the patched bytes. Runs that fail over their inputs must leave
 * no version page, since that page is what announces a release.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"
#include "tools/match_patch_maker.h"
#include "upgrade/crc32.h"
#include "upgrade/delta.h"
#include "upgrade/match_patch.h"
#include "upgrade/match_patch_apply.h"
#include "upgrade/patch_container.h"
#include "upgrade/version_text.h"

namespace quillet {
namespace {

using testing::RunTool;
using testing::ToolResult;

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

ToolResult RunPublish(const std::vector<std::string>& arguments) {
  return RunTool("quillet-publish", arguments);
}

// Paths are relative to the folder, so they can be compared with literal names. The error code
// turns a missing folder into an empty set instead of an exception.
std::set<std::string> FilesUnder(const std::string& folder) {
  std::set<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    if (entry.is_regular_file()) files.insert(std::filesystem::relative(entry.path(), folder).string());
  }
  return files;
}

// Gives the hex form used in published names: an old file's patches are called C, this text, then
// .ptc or .qmp.
std::string Crc(const std::string& bytes) { return Crc32Hex(Crc32Update(0, bytes.data(), bytes.size())); }

// Two releases of two product files, and the release being published.
class PublishTest : public ::testing::Test {
 protected:
  // The contents differ in length and ending, so the three old files get different checksums and
  // therefore different patch names. Release 1 has no quillet2.exe, which leaves three old files
  // for two new ones.
  void SetUp() override {
    WriteFileBytes(dir_.Join("r1/quillet.exe"), std::string(5000, 'a') + "release 1");
    WriteFileBytes(dir_.Join("r2/quillet.exe"), std::string(7000, 'a') + "release 2");
    WriteFileBytes(dir_.Join("r2/quillet2.exe"), std::string(2000, 'b') + "release 2");
    WriteFileBytes(dir_.Join("r3/quillet.exe"), std::string(6000, 'a') + "release 3");
    WriteFileBytes(dir_.Join("r3/quillet2.exe"), std::string(2500, 'b') + "release 3");
    WriteFileBytes(dir_.Join("help/quillet.chm"), "help for release 3");
  }

  // The order matters to the tests: options sit at even positions with their values right after
  // them, and the help file's path is entry 5. Put further options at the end.
  std::vector<std::string> Arguments(const std::string& version) {
    return {"--version", version, "--new-dir", dir_.Join("r3"), "--help-file", dir_.Join("help/quillet.chm"),
            "--out", dir_.Join("srv"), "--old", dir_.Join("r1/quillet.exe"), "--old", dir_.Join("r2/quillet.exe"),
            "--old", dir_.Join("r2/quillet2.exe")};
  }

  // The test framework builds a new fixture for each test, so no test sees another's server
  // folder.
  TempDir dir_;
};

TEST_F(PublishTest, LaysOutTheServerFolder) {
  ToolResult run = RunPublish(Arguments("2.1.0.5"));
  ASSERT_EQ(run.exit_code, 0) << run.output;

  const std::string r1 = ReadFileBytes(dir_.Join("r1/quillet.exe"));
  const std::string r2 = ReadFileBytes(dir_.Join("r2/quillet.exe"));
  const std::string r2b = ReadFileBytes(dir_.Join("r2/quillet2.exe"));
  // The version page is expected without compressed copies. The nine names below come in three
  // forms each, which makes 28 files in all.
  std::set<std::string> expected{"KolvNewsUpdates/regupgradecheck.html"};
  for (const std::string& name :
       {std::string("tobrinsquillet.chm"), "C" + Crc(r1) + ".ptc", "C" + Crc(r2) + ".ptc", "C" + Crc(r2b) + ".ptc",
        "C" + Crc(r1) + ".qmp", "C" + Crc(r2) + ".qmp", "C" + Crc(r2b) + ".qmp", std::string("whole/quillet.exe.qmp"),
        std::string("whole/quillet2.exe.qmp")}) {
    // Each published file comes with copies a static server can send compressed.
    for (const char* suffix : {"", ".gz", ".zst"}) expected.insert("updates/" + name + suffix);
  }
  // Comparing whole sets also catches extra files, such as a temporary one left behind.
  EXPECT_EQ(FilesUnder(dir_.Join("srv")), expected);

  const std::string page = ReadFileBytes(dir_.Join("srv/KolvNewsUpdates/regupgradecheck.html"));
  EXPECT_EQ(ScanLatestVersion(SplitLines(page)), "2.1.0.5");
  EXPECT_EQ(ReadFileBytes(dir_.Join("srv/updates/tobrinsquillet.chm")), "help for release 3");

  // Each container brings its old file to the new file of the same name.
  struct Upgrade {
    std::string old_file, new_file;
  } upgrades[] = {{"r1/quillet.exe", "r3/quillet.exe"},
                  {"r2/quillet.exe", "r3/quillet.exe"},
                  {"r2/quillet2.exe", "r3/quillet2.exe"}};
  std::filesystem::create_directories(dir_.Join("work"));
  for (const Upgrade& u : upgrades) {
    // The container is found as a client would find it, from nothing but the checksum of the old
    // file.
    std::string container = dir_.Join("srv/updates/C" + Crc(ReadFileBytes(dir_.Join(u.old_file))) + ".ptc");
    ASSERT_TRUE(CheckPatch(container, dir_.Join("work/"), {})) << u.old_file;
    ApplyDelta(dir_.Join(u.old_file), dir_.Join("work/temppatchfile.tmp"), dir_.Join("work/new"), {});
    EXPECT_EQ(ReadFileBytes(dir_.Join("work/new")), ReadFileBytes(dir_.Join(u.new_file))) << u.old_file;
    EXPECT_TRUE(VerifyPatchedFile(dir_.Join("work/new"), container)) << u.old_file;
    // The match patch beside it does the same, and so does the new file whole from nothing.
    const std::string old_bytes = ReadFileBytes(dir_.Join(u.old_file));
    const std::string new_bytes = ReadFileBytes(dir_.Join(u.new_file));
    // Dropping the four characters of .ptc leaves the base name that the container shares with its
    // match patch.
    EXPECT_EQ(ApplyMatchPatch(old_bytes, ReadFileBytes(container.substr(0, container.size() - 4) + ".qmp")),
              new_bytes)
        << u.old_file;
    // The returned name already includes the whole/ folder, so it is joined straight to updates/.
    const std::string whole = "srv/updates/" + *WholeFilePatchName(std::filesystem::path(u.new_file).filename().string());
    // With an empty old file there is nothing to copy from, so the patch must carry the entire new
    // content itself.
    EXPECT_EQ(ApplyMatchPatch("", ReadFileBytes(dir_.Join(whole))), new_bytes) << u.old_file;
  }

  // Publishing the next release over the same folder announces it.
  ASSERT_EQ(RunPublish(Arguments("2.1.0.6")).exit_code, 0);
  EXPECT_EQ(ScanLatestVersion(SplitLines(ReadFileBytes(dir_.Join("srv/KolvNewsUpdates/regupgradecheck.html")))),
            "2.1.0.6");
}

TEST_F(PublishTest, ANameThatCannotBeAnAddressGetsNoWholeFilePatch) {
  WriteFileBytes(dir_.Join("r2/my app.exe"), "old");
  WriteFileBytes(dir_.Join("r3/my app.exe"), "new");
  std::vector<std::string> arguments = Arguments("2.1.0.5");
  // Only the old file is named. Its new counterpart is looked up by file name in the --new-dir
  // folder.
  arguments.insert(arguments.end(), {"--old", dir_.Join("r2/my app.exe")});
  const ToolResult run = RunPublish(arguments);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // The space in the name costs this file its whole-file patch but is no error: the run still
  // exits with 0 and only says so.
  EXPECT_NE(run.output.find("no whole-file patch for \"my app.exe\""), std::string::npos) << run.output;
  // Container and match patch are named by checksum, so the space does not affect them.
  EXPECT_TRUE(std::filesystem::exists(dir_.Join("srv/updates/C" + Crc("old") + ".ptc")));
  EXPECT_TRUE(std::filesystem::exists(dir_.Join("srv/updates/C" + Crc("old") + ".qmp")));
  EXPECT_TRUE(std::filesystem::exists(dir_.Join("srv/updates/whole/quillet.exe.qmp")));
}

// A new file too large to match gets no match patch, and the one an earlier release left
// for the same old file goes: it would bring that old file to the earlier new file.
TEST_F(PublishTest, ATooLargeFileLeavesNoEarlierMatchPatch) {
  // This first run creates the match patch that the second one has to remove.
  ASSERT_EQ(RunPublish(Arguments("2.1.0.5")).exit_code, 0);
  // The old file stays the same in both runs, so the stale patch has exactly the name the second
  // run would use.
  const std::string match = dir_.Join("srv/updates/C" + Crc(ReadFileBytes(dir_.Join("r2/quillet2.exe"))) + ".qmp");
  ASSERT_TRUE(std::filesystem::exists(match));
  // Sparse: only its size matters.
  std::filesystem::resize_file(dir_.Join("r3/quillet2.exe"), kMaxMatchedFileSize + 1);
  const ToolResult run = RunPublish(Arguments("2.1.0.6"));
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("no match patch beside its container"), std::string::npos) << run.output;
  // The compressed copies have to go as well, or a server could still send the old patch from
  // them.
  for (const char* suffix : {"", ".gz", ".zst"}) EXPECT_FALSE(std::filesystem::exists(match + suffix)) << suffix;
  // The limit applies file by file: quillet.exe is still small and keeps its match patch.
  EXPECT_TRUE(std::filesystem::exists(dir_.Join("srv/updates/C" + Crc(ReadFileBytes(dir_.Join("r2/quillet.exe"))) + ".qmp")));
}

TEST_F(PublishTest, BadInputsFailClearlyAndAnnounceNothing) {
  WriteFileBytes(dir_.Join("r0/quillet3.exe"), "a file the new release does not have");
  // Extra arguments go after the valid ones. The --new-dir and --help-file cases therefore give an
  // option twice and expect the later value to count.
  auto with = [&](std::vector<std::string> extra, const std::string& version = "2.1.0.5") {
    std::vector<std::string> arguments = Arguments(version);
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  };
  // Stepping by two visits only option names, so a value that looks like an option is not matched.
  // Erasing shifts the entries, so the loop stops right there.
  auto without = [&](const std::string& option) {
    std::vector<std::string> arguments = Arguments("2.1.0.5");
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
      if (arguments[i] == option) {
        arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        break;
      }
    }
    return arguments;
  };
  // A command line that cannot be understood exits with 2. One that is well formed but has a bad
  // value or path exits with 1.
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string says;
  } cases[] = {
      {without("--version"), 2, "--version is required"},
      {without("--out"), 2, "--out is required"},
      {with({"--colour"}), 2, "unknown argument --colour"},
      {with({"--old"}), 2, "missing value after --old"},
      {with({}, "2.1.0"), 1, "must have four fields"},
      {with({}, "2.1.x.5"), 1, "'x' is not a valid integer value"},
      {with({"--old", dir_.Join("r0/quillet3.exe")}), 1,
       "The new file \"" + dir_.Join("r3/quillet3.exe") + "\" does not exist"},
      {with({"--old", dir_.Join("r0/missing.exe")}), 1,
       "The old file \"" + dir_.Join("r0/missing.exe") + "\" does not exist"},
      {with({"--new-dir", dir_.Join("nowhere")}), 1, "\"" + dir_.Join("nowhere") + "\" does not exist"},
      {with({"--help-file", dir_.Join("help")}), 1, "\"" + dir_.Join("help") + "\" is not a file"},
  };
  for (const Case& c : cases) {
    ToolResult run = RunPublish(c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    // The cases share one server folder, so a page written by any of them would fail this check
    // from then on.
    EXPECT_FALSE(std::filesystem::exists(dir_.Join("srv/KolvNewsUpdates/regupgradecheck.html"))) << run.output;
  }
}

TEST_F(PublishTest, IdenticalOldFilesNeedTheSameNewFile) {
  // The earlier release shipped the same bytes as both files, which now differ.
  WriteFileBytes(dir_.Join("r2/quillet2.exe"), ReadFileBytes(dir_.Join("r2/quillet.exe")));
  // Equal bytes give equal checksums, so both old files claim the same container name, yet one
  // must become the new quillet.exe and the other the new quillet2.exe.
  ToolResult run = RunPublish(Arguments("2.1.0.5"));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.output.find("cannot serve both"), std::string::npos) << run.output;
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("srv/KolvNewsUpdates/regupgradecheck.html")));
}

TEST_F(PublishTest, NeverOverwritesAnInput) {
  // The help file is taken from where the last release was published.
  WriteFileBytes(dir_.Join("srv/updates/tobrinsquillet.chm"), "last release's help");
  std::vector<std::string> arguments = Arguments("2.1.0.5");
  // Entry 5 is the value of --help-file. It now names the path the help file is published to, so
  // source and target are one file.
  arguments[5] = dir_.Join("srv/updates/tobrinsquillet.chm");
  ToolResult run = RunPublish(arguments);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.output.find("Refusing to overwrite the input"), std::string::npos) << run.output;
  EXPECT_EQ(ReadFileBytes(dir_.Join("srv/updates/tobrinsquillet.chm")), "last release's help");
  // The names are relative to the server folder, so a tmp in the temporary folder's own path
  // cannot trip this check.
  for (const std::string& file : FilesUnder(dir_.Join("srv"))) {
    EXPECT_EQ(file.find("tmp"), std::string::npos) << "left behind: " << file;
  }
}

}  // namespace
}  // namespace quillet
