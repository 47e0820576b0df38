// quillet-publish --check on a published folder: a sound site passes and says when it
// expires; each way a site fails its updaters is a fault that names the file, and the
// exit status says so.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/signature_check.h"
#include "tests/platform/openssl_keys.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"
#include "tools/patch_maker.h"
#include "tools/precompressed.h"
#include "upgrade/release_manifest.h"
#include "upgrade/version_text.h"

namespace quillet::testing {
namespace {

// Publishes a small signed site and runs the checker on it. The helpers and fields are public
// because the fault cases and the free functions below reach them through a SiteCheckTest
// reference.
class SiteCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes(dir_.Join("old/quillet.exe"), std::string(5000, 'a') + "release 1");
    // Never handed to Publish() as an old file, so the release has no patch for it;
    // AnEarlierFileWithoutAPatchGetsTheWholeFile depends on that.
    WriteFileBytes(dir_.Join("older/quillet.exe"), std::string(4000, 'a') + "release 0");
    WriteFileBytes(dir_.Join("new/quillet.exe"), std::string(6000, 'a') + "release 2");
    WriteFileBytes(dir_.Join("help.chm"), "help for release 2");
    key_ = MakeKeyPair(dir_.Join("maker"));
  }

 public:
  ToolResult Publish(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments{"--version", "2.1.0.5", "--new-dir", dir_.Join("new"),
                                       "--help-file", dir_.Join("help.chm"), "--out", Site(),
                                       "--old", dir_.Join("old/quillet.exe"), "--sign-key",
                                       key_.private_key};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const ToolResult run = RunTool("quillet-publish", arguments);
    // A failed publish is recorded here, so callers that only need a site can ignore the result.
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return run;
  }

  // Leaves the exit status to the caller, since many tests expect a fault. Extra options come
  // last, after the folder and the maker's public key.
  ToolResult Check(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments{"--check", Site(), "--public-key", key_.public_key};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return RunTool("quillet-publish", arguments);
  }

  std::string Site() const { return dir_.Join("site"); }
  std::string InSite(const std::string& listed) const { return Site() + "/" + listed; }
  std::string PagePath() const { return InSite("KolvNewsUpdates/regupgradecheck.html"); }
  ReleaseManifest Manifest() const {
    // A page without a readable manifest gives an empty one, which Container() then reports as a
    // failure.
    return ParseReleaseManifest(SplitLines(ReadFileBytes(PagePath()))).value_or(ReleaseManifest{});
  }
  // The container the release has for the old file.
  std::string Container() const {
    for (const auto& [listed, file] : Manifest().files) {
      // The length test comes first because size() is unsigned: for a shorter name the subtraction
      // would wrap and substr would throw. Publish() names one old file, so the first match is the
      // release's one container.
      if (listed.size() > 4 && listed.substr(listed.size() - 4) == ".ptc") return InSite(listed);
    }
    ADD_FAILURE() << "no container is listed";
    return "";
  }

  TempDir dir_;
  KeyPair key_;
};

TEST_F(SiteCheckTest, ASoundSitePassesAndSaysWhenItExpires) {
  // The extra hour absorbs the time between publishing and checking. With 90 days exactly, the
  // check a moment later would find less than 90 whole days left and print 89.
  Publish({"--expires", FormatUtcTime(std::chrono::floor<std::chrono::seconds>(
                            std::chrono::system_clock::now() + std::chrono::days(90) +
                            std::chrono::hours(1)))});
  const ToolResult run = Check({"--old", dir_.Join("old/quillet.exe")});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("ok: the page is signed by " + key_.public_key + "\n"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(", in 90 days\n"), std::string::npos) << run.output;
  // The four are the container and the match patch for the old file, the whole-file patch and the
  // help file.
  EXPECT_NE(run.output.find("ok: 4 of 4 listed files have their listed size and SHA-256"), std::string::npos)
      << run.output;
  // The whole-file patch, and both patches of the named old file, each applied.
  EXPECT_NE(run.output.find("updates/whole/quillet.exe.qmp makes quillet.exe"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(".qmp applied to " + dir_.Join("old/quillet.exe") + " makes quillet.exe"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(".ptc applied to " + dir_.Join("old/quillet.exe") + " makes quillet.exe"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("FAULT"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("ok: the site is as an updater needs it\n"), std::string::npos) << run.output;

  // Without the old file, its patches are checked by their headers alone, and it says so.
  const ToolResult headers = Check();
  EXPECT_EQ(headers.exit_code, 0) << headers.output;
  EXPECT_NE(headers.output.find("note: 2 patches were checked by the header alone"), std::string::npos)
      << headers.output;
}

// One way to spoil a sound site. SiteFaultTest publishes, calls `spoil`, runs the check and looks
// for `says` in the output. `name` also becomes the test's name once its other characters are
// replaced.
struct FaultCase {
  const char* name;
  std::function<void(SiteCheckTest&)> spoil;
  // What the fault line says, after "FAULT: " and the file it names (where it names one).
  std::string says;
};

// Adds the parameter to the fixture, so that a test can hand itself to `spoil` as a SiteCheckTest.
class SiteFaultTest : public SiteCheckTest, public ::testing::WithParamInterface<FaultCase> {};

// The page's line for the published file `path` rewritten to its present size and SHA-256,
// and the page signed again: what a maker who edits a site by hand would do.
void RelistAndSign(SiteCheckTest& t, const std::string& path) {
  std::string page = ReadFileBytes(t.PagePath());
  // InSite("") is the site folder with its slash, so cutting off that length turns the full path
  // into the name the page uses.
  const std::string listed = path.substr(t.InSite("").size());
  // The trailing space ends the name, so a listed file whose name merely starts the same way is
  // not matched.
  const std::size_t line = page.find("quillet-release-file=" + listed + " ");
  // ASSERT leaves only this function. The calling case goes on, but the test is already marked as
  // failed.
  ASSERT_NE(line, std::string::npos);
  const std::string bytes = ReadFileBytes(path);
  Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  // Only the text up to the line break is replaced, which keeps the page's "\r\n" endings and its
  // other lines as they were.
  page.replace(line, page.find("\r\n", line) - line,
               "quillet-release-file=" + listed + " " + std::to_string(bytes.size()) + " " +
                   Sha256Hex(hash.Finish()));
  WriteFileBytes(t.PagePath(), page);
  // Signing comes last because the signature covers the page's bytes as written just above.
  OpensslSign(t.key_, t.PagePath(), t.PagePath() + ".sig");
}

// One byte of `path` changed, its size kept.
void FlipLastByte(const std::string& path) {
  std::string bytes = ReadFileBytes(path);
  // Flipping the lowest bit always gives a different byte: the help file's final '2' (0x32)
  // becomes '3' (0x33). The file must not be empty, as back() needs a character.
  bytes.back() ^= 0x01;
  WriteFileBytes(path, bytes);
}

// The old file's container for another new file put in place of the release's, its own
// checks passing.
std::string SwapInContainerForAnotherFile(SiteCheckTest& t) {
  const std::string elsewhere = t.dir_.Join("elsewhere/");
  std::filesystem::create_directories(elsewhere);
  // Also 6009 bytes, the size of the real new file, so only the hash of what the container makes
  // can give it away.
  WriteFileBytes(t.dir_.Join("other/quillet.exe"), std::string(6000, 'a') + "release 9");
  const std::string container = t.Container();
  // Copied over the published container, keeping the name the page lists. Without
  // overwrite_existing, copy_file would fail because the target exists.
  std::filesystem::copy_file(
      WritePatchContainer(t.dir_.Join("old/quillet.exe"), t.dir_.Join("other/quillet.exe"), elsewhere),
      container, std::filesystem::copy_options::overwrite_existing);
  // These belong to the replaced bytes and could raise faults of their own beside the one under
  // test. Removing a file that is not there is no error.
  for (const char* suffix : {".sig", ".gz", ".zst"}) std::filesystem::remove(container + suffix);
  return container;
}

const FaultCase kFaultCases[] = {
    {"a tampered file", [](SiteCheckTest& t) { FlipLastByte(t.InSite("updates/tobrinsquillet.chm")); },
     "updates/tobrinsquillet.chm does not have the SHA-256 the page lists"},
    {"a file of the wrong size",
     [](SiteCheckTest& t) {
       // The text grows from 18 bytes to 26, the two numbers the fault must print.
       WriteFileBytes(t.InSite("updates/tobrinsquillet.chm"), "help for release 2, longer");
     },
     "updates/tobrinsquillet.chm is 26 bytes, the page lists 18"},
    {"a listed file missing",
     [](SiteCheckTest& t) { std::filesystem::remove(t.InSite("updates/whole/quillet.exe.qmp")); },
     "updates/whole/quillet.exe.qmp is listed in the page but missing"},
    {"a stale compressed copy",
     [](SiteCheckTest& t) {
       // Another release's help file compressed: nginx would send it for this one.
       const std::string other = t.dir_.Join("other.chm");
       // As long as the real help file, 18 bytes, so a comparison of unpacked sizes alone would
       // not notice the exchange.
       WriteFileBytes(other, "help for release 1");
       WritePrecompressedCopies(other);
       std::filesystem::copy_file(other + ".gz", t.InSite("updates/tobrinsquillet.chm.gz"),
                                  std::filesystem::copy_options::overwrite_existing);
     },
     "updates/tobrinsquillet.chm.gz is not a compressed copy of"},
    {"a file's signature by another key",
     [](SiteCheckTest& t) {
       // A well-formed signature of the right file, but made with a key that the check is not
       // given.
       OpensslSign(MakeKeyPair(t.dir_.Join("stranger")), t.InSite("updates/tobrinsquillet.chm"),
                   t.InSite("updates/tobrinsquillet.chm.sig"));
     },
     "updates/tobrinsquillet.chm.sig is not a signature of"},
    {"the page changed after signing",
     [](SiteCheckTest& t) {
       std::string page = ReadFileBytes(t.PagePath());
       // The replacement has the same seven characters' length and the page still reads well; only
       // the signature no longer fits.
       page.replace(page.find("2.1.0.5"), 7, "2.1.0.6");
       WriteFileBytes(t.PagePath(), page);
     },
     "the page is not signed by "},
    {"the page without its signature",
     [](SiteCheckTest& t) { std::filesystem::remove(t.PagePath() + ".sig"); },
     "regupgradecheck.html.sig is missing"},
    {"a container that makes another file",
     [](SiteCheckTest& t) {
       // Listed and signed as if it were the release's.
       const std::string container = SwapInContainerForAnotherFile(t);
       // Makes the container's listed size and hash and the page's signature right again. What is
       // left to find is that the container makes "release 9" while the page's new-file line
       // describes "release 2".
       RelistAndSign(t, container);
     },
     "makes quillet.exe other than the one the page lists"},
    {"a container that makes another file, on a page without new-file lines",
     [](SiteCheckTest& t) {
       // As a page published before new-file lines: what the release's other patches make
       // is what this one must make.
       const std::string container = SwapInContainerForAnotherFile(t);
       std::string page = ReadFileBytes(t.PagePath());
       // Erases one line per round until none is found. The + 2 takes the line break along, so no
       // empty line stays behind.
       for (std::size_t line; (line = page.find("quillet-release-new-file=")) != std::string::npos;) {
         page.erase(line, page.find("\r\n", line) + 2 - line);
       }
       WriteFileBytes(t.PagePath(), page);
       // Must follow the write above, since it reads the page back from disk and signs what it
       // finds there.
       RelistAndSign(t, container);
     },
     "makes quillet.exe other than another patch of the release makes"},
    {"a patch that makes another file than the page's new-file line",
     [](SiteCheckTest& t) {
       std::string page = ReadFileBytes(t.PagePath());
       const std::size_t line = page.find("quillet-release-new-file=quillet.exe ");
       ASSERT_NE(line, std::string::npos);
       // The size is the true one, 6000 + 9 = 6009, and the hash has the proper 64 hex digits, so
       // the line still parses and only the hash is wrong.
       page.replace(line, page.find("\r\n", line) - line,
                    "quillet-release-new-file=quillet.exe 6009 " + std::string(64, 'a'));
       WriteFileBytes(t.PagePath(), page);
       OpensslSign(t.key_, t.PagePath(), t.PagePath() + ".sig");
     },
     "updates/whole/quillet.exe.qmp makes quillet.exe other than the one the page lists"},
};

TEST_P(SiteFaultTest, IsAFaultThatNamesTheFile) {
  Publish();
  GetParam().spoil(*this);
  const ToolResult run = Check({"--old", dir_.Join("old/quillet.exe")});
  EXPECT_EQ(run.exit_code, 1) << run.output;
  const std::size_t fault = run.output.find("FAULT: ");
  ASSERT_NE(fault, std::string::npos) << run.output;
  // Searched from the first fault to the end of the output, because spoiling one file may raise
  // more than one fault and the expected one need not come first.
  EXPECT_NE(run.output.find(GetParam().says, fault), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("ok: the site is as an updater needs it"), std::string::npos) << run.output;
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique:
// "a tampered file" becomes "a_tampered_file". The cast is needed because isalnum is undefined for
// negative char values.
INSTANTIATE_TEST_SUITE_P(Cases, SiteFaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST_F(SiteCheckTest, AnExpiryNearerThanTheThresholdIsAFault) {
  // Read once and used for both the option and the expected message, so the two times agree to the
  // second.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  Publish({"--expires", FormatUtcTime(now + std::chrono::days(10) + std::chrono::hours(1))});
  const ToolResult near = Check();
  EXPECT_EQ(near.exit_code, 1) << near.output;
  EXPECT_NE(near.output.find("FAULT: the page expires on " +
                             FormatUtcTime(now + std::chrono::days(10) + std::chrono::hours(1)) +
                             ", in 10 days, fewer than 30: sign it anew with quillet-publish --resign"),
            std::string::npos)
      << near.output;
  // The same site with a lower threshold: 10 days left is fewer than the 30 used without the
  // option, but not fewer than 7.
  const ToolResult later = Check({"--min-days", "7"});
  EXPECT_EQ(later.exit_code, 0) << later.output;
  EXPECT_NE(later.output.find("ok: the page expires on "), std::string::npos) << later.output;
}

TEST_F(SiteCheckTest, EveryKeyGivenMustHaveSignedThePage) {
  const KeyPair next = MakeKeyPair(dir_.Join("next"));
  Publish();
  const ToolResult old_only = RunTool(
      "quillet-publish", {"--check", Site(), "--public-key", key_.public_key, "--public-key", next.public_key});
  // One valid signature is not enough: the first key did sign this page, and the check still fails
  // because of the second.
  EXPECT_EQ(old_only.exit_code, 1) << old_only.output;
  EXPECT_NE(old_only.output.find("FAULT: the page is not signed by " + next.public_key), std::string::npos)
      << old_only.output;

  // Signed by both: the new key's signature is in the set, and the check says what that
  // means for the updaters that know only ".sig".
  ASSERT_EQ(RunTool("quillet-publish", {"--resign", "--out", Site(), "--sign-key", key_.private_key,
                                        "--sign-key", next.private_key})
                .exit_code,
            0);
  const ToolResult both = RunTool(
      "quillet-publish", {"--check", Site(), "--public-key", key_.public_key, "--public-key", next.public_key});
  // The remark about updaters without signature sets is information, not a fault, so the status is
  // 0. The page's ".sig" is still the first key's here; the second key's signature is found in the
  // joined set.
  EXPECT_EQ(both.exit_code, 0) << both.output;
  EXPECT_NE(both.output.find("ok: the page is signed by " + next.public_key + " in "), std::string::npos)
      << both.output;
  EXPECT_NE(both.output.find("predate signature sets refuse the page"), std::string::npos) << both.output;
}

TEST_F(SiteCheckTest, AnEarlierFileWithoutAPatchGetsTheWholeFile) {
  Publish();
  const ToolResult run = Check({"--old", dir_.Join("older/quillet.exe")});
  // A missing patch is no fault, because the whole-file patch needs no earlier file.
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("note: " + dir_.Join("older/quillet.exe") + " has no patch in the release"),
            std::string::npos)
      << run.output;
}

TEST_F(SiteCheckTest, AnUnsignedSiteAndWrongOptions) {
  // Runs the tool directly because Publish() always passes a signing key. The check then reports
  // two things: no signature beside the page, and no list of files in it.
  const ToolResult published = RunTool(
      "quillet-publish", {"--version", "2.1.0.5", "--new-dir", dir_.Join("new"), "--help-file",
                          dir_.Join("help.chm"), "--out", Site(), "--old", dir_.Join("old/quillet.exe")});
  ASSERT_EQ(published.exit_code, 0) << published.output;
  const ToolResult run = Check();
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(run.output.find("regupgradecheck.html.sig is missing"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("does not list the release's files"), std::string::npos) << run.output;

  // Exit status 2 stands for a command line that makes no sense: a check without a key, a signing
  // run given a public key, a threshold that is no number. Status 1 is for sound options whose
  // check fails or whose input cannot be used, as in the last two cases.
  EXPECT_EQ(RunTool("quillet-publish", {"--check", Site()}).exit_code, 2);
  EXPECT_EQ(RunTool("quillet-publish", {"--resign", "--out", Site(), "--sign-key", key_.private_key,
                                        "--public-key", key_.public_key})
                .exit_code,
            2);
  EXPECT_EQ(Check({"--min-days", "soon"}).exit_code, 2);
  // The help file exists and can be read, so this tests the key's content and not a missing path.
  const ToolResult no_key = RunTool("quillet-publish", {"--check", Site(), "--public-key", dir_.Join("help.chm")});
  EXPECT_EQ(no_key.exit_code, 1);
  EXPECT_NE(no_key.output.find("is not one ECDSA P-256 public key"), std::string::npos) << no_key.output;
  const ToolResult nothing = RunTool("quillet-publish", {"--check", dir_.Join("nowhere"), "--public-key", key_.public_key});
  EXPECT_EQ(nothing.exit_code, 1);
  EXPECT_NE(nothing.output.find("cannot be read"), std::string::npos) << nothing.output;
}

}  // namespace
}  // namespace quillet::testing
