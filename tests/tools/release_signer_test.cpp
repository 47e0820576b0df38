// The publisher's signatures: made by quillet-publish and quillet-mkpatch with --sign-key,
// checked by the openssl command.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/signature_check.h"
#include "tests/platform/openssl_keys.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"
#include "upgrade/release_manifest.h"
#include "upgrade/version_text.h"

namespace quillet::testing {
namespace {

// Shared release for the tests below: two old programs, their newer versions and a help file, all
// written into a temporary folder, plus one fresh key pair. Tests build a command line with
// Arguments(), run the tool, then read the result back from "srv" through Published(), Page() and
// PageManifest().
class SignedPublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fill gives each program its own size and the last nine characters tell the releases
    // apart: this file is 5000 + 9 = 5009 bytes, its successor below 6009.
    WriteFileBytes(dir_.Join("old/quillet.exe"), std::string(5000, 'a') + "release 1");
    WriteFileBytes(dir_.Join("old/quillet2.exe"), std::string(2000, 'b') + "release 1");
    WriteFileBytes(dir_.Join("new/quillet.exe"), std::string(6000, 'a') + "release 2");
    WriteFileBytes(dir_.Join("new/quillet2.exe"), std::string(2500, 'b') + "release 2");
    WriteFileBytes(dir_.Join("help.chm"), "help for release 2");
    key_ = MakeKeyPair(dir_.Join("maker"));
  }

  // "--sign-key" and its value must stay the last two entries, because
  // BadDatingFailsBeforeAnythingIsPublished cuts them off the end to get an unsigned run. Further
  // options, even a second "--sign-key", are appended by the callers.
  std::vector<std::string> Arguments(const std::string& key) {
    return {"--version", "2.1.0.5", "--new-dir", dir_.Join("new"), "--help-file",
            dir_.Join("help.chm"), "--out", dir_.Join("srv"), "--old",
            dir_.Join("old/quillet.exe"), "--old", dir_.Join("old/quillet2.exe"), "--sign-key", key};
  }

  // Returns full paths rather than paths relative to "srv", so a caller can append ".sig" and look
  // the result up in the same set. The iterator throws when "srv" does not exist, so this is for
  // use after a successful publish.
  std::set<std::string> Published() const {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.Join("srv"))) {
      if (entry.is_regular_file()) files.insert(entry.path().string());
    }
    return files;
  }

  std::string Page() const { return ReadFileBytes(dir_.Join("srv/KolvNewsUpdates/regupgradecheck.html")); }
  ReleaseManifest PageManifest() const {
    // An unreadable page is recorded as a failure together with its text, and the caller goes on
    // with an empty manifest instead of dereferencing an empty optional.
    std::optional<ReleaseManifest> manifest = ParseReleaseManifest(SplitLines(Page()));
    EXPECT_TRUE(manifest.has_value()) << Page();
    return manifest.value_or(ReleaseManifest{});
  }
  // The size and SHA-256 of a published file, as the openssl command sees it.
  ReleaseFile Described(const std::string& path) const {
    // `path` is written as the manifest writes it, relative to the published folder, for example
    // "updates/tobrinsquillet.chm".
    const std::string bytes = ReadFileBytes(dir_.Join("srv/" + path));
    Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    return {bytes.size(), hash.Finish()};
  }

  TempDir dir_;
  KeyPair key_;
};

TEST_F(SignedPublishTest, TheSignedPageListsEveryPublishedFile) {
  // Every new file the release upgrades is listed; a name the page cannot carry is not,
  // and the page stays valid. A file of the new folder that no old file is patched to is
  // not part of the release.
  WriteFileBytes(dir_.Join("old/quillet.ini"), "settings of release 1");
  WriteFileBytes(dir_.Join("new/quillet.ini"), "settings of release 2");
  WriteFileBytes(dir_.Join("old/read me.txt"), "notes 1");
  WriteFileBytes(dir_.Join("new/read me.txt"), "notes 2");
  WriteFileBytes(dir_.Join("new/unpatched.dll"), "no earlier file");
  std::vector<std::string> arguments = Arguments(key_.private_key);
  // "new/unpatched.dll" is left without an "--old" partner on purpose, while "read me.txt" gets
  // one. The two are thus kept off the page for different reasons: no earlier file, and a name
  // with a space.
  arguments.insert(arguments.end(), {"--old", dir_.Join("old/quillet.ini"), "--old", dir_.Join("old/read me.txt")});
  // Taken before the tool starts, so that it is a lower bound for the sequence and a base for the
  // expiry, however long the run lasts.
  const auto before = std::chrono::system_clock::now();
  const ToolResult run = RunTool("quillet-publish", arguments);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("no new-file line for \"read me.txt\""), std::string::npos)
      << run.output;
  const ReleaseManifest manifest = PageManifest();

  std::map<std::string, ReleaseFile> new_files;
  // The expected map is computed from the new folder itself and compared whole, so an extra entry
  // for "read me.txt" or "unpatched.dll" fails the test just as a missing one does.
  for (const char* name : {"quillet.exe", "quillet2.exe", "quillet.ini"}) {
    const std::string bytes = ReadFileBytes(dir_.Join(std::string("new/") + name));
    Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    new_files[name] = {bytes.size(), hash.Finish()};
  }
  EXPECT_EQ(manifest.new_files, new_files);

  std::set<std::string> listed;
  for (const auto& [path, file] : manifest.files) {
    listed.insert(path);
    EXPECT_EQ(file, Described(path)) << path;
  }
  // The help file is entered by hand because the loop below picks files by the two patch
  // extensions. Comparing whole sets then catches both a patch left off the page and a listed path
  // that is not on disk.
  std::set<std::string> published{"updates/tobrinsquillet.chm"};
  for (const std::string& file : Published()) {
    // Containers and match patches, the new files whole among them.
    if (file.ends_with(".ptc") || file.ends_with(".qmp")) {
      published.insert("updates/" + std::filesystem::relative(file, dir_.Join("srv/updates")).string());
    }
  }
  EXPECT_EQ(listed, published);
  // Dated by the clock, valid for about a year; the version still reads as before.
  EXPECT_GE(manifest.sequence,
            static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(before).time_since_epoch().count()));
  // The bounds leave about five days on either side of a year, so the test does not depend on how
  // exactly the tool counts one.
  EXPECT_GT(manifest.expires, before + std::chrono::days(360));
  EXPECT_LT(manifest.expires, before + std::chrono::days(370));
  const std::vector<std::string> lines = SplitLines(Page());
  EXPECT_EQ(ScanLatestVersion(lines), "2.1.0.5");
  for (const std::string& line : lines) {
    // The version scan reads the same lines as the manifest, so no manifest line may contain the
    // text that marks the version.
    if (IsReleaseManifestLine(line)) {
      EXPECT_EQ(line.find("regupgradeversion"), std::string::npos) << line;
    }
  }
}

TEST_F(SignedPublishTest, SequenceGrowsAndResigningRenewsThePageAlone) {
  std::vector<std::string> arguments = Arguments(key_.private_key);
  // The sequence is far above any present count of seconds since 1970, which has ten digits and
  // not eleven. The next publish can therefore reach 100000000000 only by adding one to the number
  // already on the page, not by reading the clock.
  arguments.insert(arguments.end(), {"--sequence", "99999999999", "--expires", "2090-01-02"});
  ASSERT_EQ(RunTool("quillet-publish", arguments).exit_code, 0);
  const ReleaseManifest first = PageManifest();
  EXPECT_EQ(first.sequence, 99999999999u);
  // An expiry given as a bare date means midnight UTC at the start of that day.
  EXPECT_EQ(FormatUtcTime(first.expires), "2090-01-02T00:00:00Z");

  // Published again into the same folder: the next sequence.
  ASSERT_EQ(RunTool("quillet-publish", Arguments(key_.private_key)).exit_code, 0);
  EXPECT_EQ(PageManifest().sequence, 100000000000u);

  // Signed anew with a later expiry: the same files, the next sequence, a valid signature.
  const ReleaseManifest published = PageManifest();
  const std::string container = dir_.Join("srv/" + published.files.begin()->first);
  // Remembered before the signing so that the unchanged time afterwards shows the file was not
  // written again.
  const auto container_time = std::filesystem::last_write_time(container);
  const ToolResult resign = RunTool("quillet-publish", {"--resign", "--out", dir_.Join("srv"), "--sign-key",
                                                        key_.private_key, "--expires", "2095-06-15T12:00:00Z"});
  ASSERT_EQ(resign.exit_code, 0) << resign.output;
  const ReleaseManifest renewed = PageManifest();
  EXPECT_EQ(renewed.files, published.files);
  EXPECT_EQ(renewed.new_files, published.new_files);
  EXPECT_EQ(renewed.new_files.size(), 2u);
  EXPECT_EQ(renewed.sequence, 100000000001u);
  EXPECT_EQ(FormatUtcTime(renewed.expires), "2095-06-15T12:00:00Z");
  EXPECT_EQ(ScanLatestVersion(SplitLines(Page())), "2.1.0.5");
  const std::string page = dir_.Join("srv/KolvNewsUpdates/regupgradecheck.html");
  EXPECT_TRUE(OpensslVerifies(key_, page, page + ".sig"));
  EXPECT_EQ(std::filesystem::last_write_time(container), container_time) << "nothing rebuilt";

  // A listed file changed since: nothing is signed.
  WriteFileBytes(container, "changed");
  const std::string before = Page();
  const ToolResult refused =
      RunTool("quillet-publish", {"--resign", "--out", dir_.Join("srv"), "--sign-key", key_.private_key});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.output.find("is not the file the version page lists"), std::string::npos) << refused.output;
  // A refusal must leave the old page byte for byte, not a half-renewed one.
  EXPECT_EQ(Page(), before);
}

TEST_F(SignedPublishTest, BadDatingFailsBeforeAnythingIsPublished) {
  // One case for each way to be wrong: a date in the past, text that is no date, a day February
  // does not have, a negative number and a number with letters after it. The second element is the
  // bad value, which the error must quote.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--expires", "2020-01-01"}, {"--expires", "next year"},
        {"--expires", "2030-02-30"}, {"--sequence", "-4"}, {"--sequence", "12x"}}) {
    std::vector<std::string> arguments = Arguments(key_.private_key);
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const ToolResult run = RunTool("quillet-publish", arguments);
    EXPECT_EQ(run.exit_code, 1) << extra[1];
    EXPECT_NE(run.output.find(extra[1]), std::string::npos) << run.output;
    // The cases share one output folder, so this also relies on the earlier ones having left
    // nothing there.
    EXPECT_FALSE(std::filesystem::exists(dir_.Join("srv/updates"))) << extra[1];
  }
  std::vector<std::string> unsigned_dated = Arguments(key_.private_key);
  // Drops "--sign-key" and its value. An expiry without a key is a wrong combination of options
  // and exits with 2, while the bad values above exit with 1.
  unsigned_dated.resize(unsigned_dated.size() - 2);
  unsigned_dated.insert(unsigned_dated.end(), {"--expires", "2090-01-01"});
  EXPECT_EQ(RunTool("quillet-publish", unsigned_dated).exit_code, 2);
}

TEST_F(SignedPublishTest, EveryServedFileHasASignatureTheOpensslCommandAccepts) {
  const ToolResult run = RunTool("quillet-publish", Arguments(key_.private_key));
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::set<std::string> files = Published();
  int signed_files = 0;
  for (const std::string& file : files) {
    const std::string extension = std::filesystem::path(file).extension().string();
    // ".sigs" is deliberately not skipped: with a single key no such file is expected, and one
    // that appeared would fail for want of its own ".sig".
    if (extension == ".gz" || extension == ".zst" || extension == ".sig") continue;
    // Containers, match patches, the help file and the version page; the compressed
    // copies travel as the file they copy and need none of their own.
    ASSERT_EQ(files.count(file + ".sig"), 1u) << file;
    EXPECT_TRUE(OpensslVerifies(key_, file, file + ".sig")) << file;
    // The line break belongs to the search text, so a printed ".sigs" path cannot pass for the
    // ".sig" one.
    EXPECT_NE(run.output.find(file + ".sig\n"), std::string::npos) << run.output;
    ++signed_files;
  }
  // For two old programs: two containers, two match patches, two whole-file patches, the help file
  // and the page, 8 in all. The count also keeps the loop from passing on an empty folder.
  EXPECT_EQ(signed_files, 8);
  // A PEM private key carries this word in its header line, so its absence shows that the key's
  // text was not echoed.
  EXPECT_EQ(run.output.find("PRIVATE"), std::string::npos);
}

// Moving to a new key: ".sig" stays the first key's, for the updaters that know only it,
// and ".sigs" is every key's signature joined in the order given. Signing anew with the
// new key alone leaves no signature of the old one.
TEST_F(SignedPublishTest, SignsWithEveryKeyGivenAndResignsEverySignature) {
  const KeyPair next = MakeKeyPair(dir_.Join("next"));
  std::vector<std::string> arguments = Arguments(key_.private_key);
  arguments.insert(arguments.end(), {"--sign-key", next.private_key});
  const ToolResult run = RunTool("quillet-publish", arguments);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Scans the folder again at each call, so the loop after the second signing sees the files as
  // they are then.
  const auto signed_files = [this] {
    std::vector<std::string> files;
    for (const std::string& file : Published()) {
      const std::string extension = std::filesystem::path(file).extension().string();
      if (extension != ".gz" && extension != ".zst" && extension != ".sig" && extension != ".sigs") {
        files.push_back(file);
      }
    }
    return files;
  };
  ASSERT_EQ(signed_files().size(), 8u);
  for (const std::string& file : signed_files()) {
    EXPECT_TRUE(OpensslVerifies(key_, file, file + ".sig")) << file;
    const std::string first = ReadFileBytes(file + ".sig");
    const std::string set = ReadFileBytes(file + ".sigs");
    // ".sigs" must begin with exactly the bytes of ".sig". The cut is taken from that file's own
    // size, and what remains must verify as the second key's signature.
    ASSERT_EQ(set.substr(0, first.size()), first) << file;
    WriteFileBytes(dir_.Join("second.sig"), set.substr(first.size()));
    EXPECT_TRUE(OpensslVerifies(next, file, dir_.Join("second.sig"))) << file;
    EXPECT_NE(run.output.find(file + ".sigs\n"), std::string::npos) << run.output;
  }

  const ToolResult resign = RunTool("quillet-publish", {"--resign", "--out", dir_.Join("srv"),
                                                        "--sign-key", next.private_key});
  ASSERT_EQ(resign.exit_code, 0) << resign.output;
  for (const std::string& file : signed_files()) {
    EXPECT_TRUE(OpensslVerifies(next, file, file + ".sig")) << file;
    EXPECT_FALSE(OpensslVerifies(key_, file, file + ".sig")) << file;
    // With one key left the joined file has to go, since a leftover would still carry the old
    // key's signature.
    EXPECT_FALSE(std::filesystem::exists(file + ".sigs")) << file;
  }
}

TEST_F(SignedPublishTest, RefusesTheSameKeyTwiceAndPublishesNothing) {
  // The same key under another path: the tool must compare the keys themselves, as the file names
  // differ.
  const std::string copy = dir_.Join("copy.pem");
  std::filesystem::copy_file(key_.private_key, copy);
  std::vector<std::string> arguments = Arguments(key_.private_key);
  arguments.insert(arguments.end(), {"--sign-key", copy});
  const ToolResult run = RunTool("quillet-publish", arguments);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.output.find("The signing keys \"" + key_.private_key + "\" and \"" + copy +
                            "\" are the same key"),
            std::string::npos)
      << run.output;
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("srv/updates")));
}

TEST_F(SignedPublishTest, MkpatchSignsItsContainer) {
  std::filesystem::create_directories(dir_.Join("out"));
  const ToolResult run =
      RunTool("quillet-mkpatch", {"--sign-key", key_.private_key, dir_.Join("old/quillet.exe"),
                                  dir_.Join("new/quillet.exe"), dir_.Join("out")});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // The tool prints the container's path on its first line. The comparison that follows allows
  // just that line and the signature's, so any further output fails the test.
  const std::string container = run.output.substr(0, run.output.find('\n'));
  EXPECT_EQ(run.output, container + "\n" + container + ".sig\n");
  EXPECT_TRUE(OpensslVerifies(key_, container, container + ".sig"));
}

TEST_F(SignedPublishTest, RefusesKeysItCannotSignWithAndPublishesNothing) {
  const std::string p384 = dir_.Join("p384.pem");
  // Both openssl calls are asserted, because a file that was never made would be refused merely
  // for being missing and the case would prove nothing about the curve or the encryption.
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
    // PEM blocks open with this word, so the error may name the key file but not quote its
    // content.
    EXPECT_EQ(run.output.find("BEGIN"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir_.Join("srv/updates"))) << key;
  }
}

}  // namespace
}  // namespace quillet::testing
