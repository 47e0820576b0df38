/*
 * Checks the text form of a release manifest, the lines a page carries to tell an updater what a
 * release holds. ReleaseManifestLines turns a manifest into lines, Page sets them among other page
 * text, and ParseReleaseManifest must give the same manifest back or nothing at all. The smaller
 * rules for updater versions, new file names and UTC times are also tried on their own. The tests
 * share only constants and Page, so they can run in any order.
 */
#include "upgrade/release_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

// Sixty-four hexadecimal digits, the length of a SHA-256 written out; the short-hash cases drop
// one digit to get 63.
const std::string kHash(64, 'a');
// Unlike kHash, so that the case listing one file twice repeats the name and not the whole line.
const std::string kOtherHash = std::string(63, '0') + "F";

// Takes the lines by value because it puts page text around them, including a version line of the
// page's own. The parser therefore has to pick the release lines out of others.
std::vector<std::string> Page(std::vector<std::string> release_lines) {
  release_lines.insert(release_lines.begin(), {"<html>", "regupgradeversion=2.1.0.5"});
  release_lines.push_back("</html>");
  return release_lines;
}

TEST(ReleaseManifestTest, ReadsWhatItWrites) {
  ReleaseManifest manifest;
  manifest.sequence = 1765827064;
  manifest.expires = *ParseUtcTime("2027-12-15T19:31:04Z");
  // This size needs more than 32 bits, which end at 4294967295, so a narrower number anywhere
  // between writer and parser would show. The empty braces leave the hash as zero bytes, which
  // must still be written as 64 digits.
  manifest.files["updates/C0A1B2C3D.ptc"] = {123456789012ULL, {}};
  manifest.files["updates/tobrinsquillet.chm"] = {0, {}};
  manifest.files["updates/tobrinsquillet.chm"].sha256.fill(0xAB);
  manifest.new_files["quillet.exe"] = {4194304, {}};
  manifest.new_files["quillet.exe"].sha256.fill(0x12);
  manifest.new_files["quillet2.exe"] = {0, {}};
  manifest.updater_version = "2.1.0.65535";

  const std::vector<std::string> lines = ReleaseManifestLines(manifest);
  // One sequence, one expiry, two files, two new files and one updater version make 1 + 1 + 2 + 2
  // + 1 = 7. An ASSERT, because the lines are indexed up to 6 below.
  ASSERT_EQ(lines.size(), 7u);
  // The files begin at index 2, the new files at 4, and the updater version closes the list at 6,
  // so the order of the kinds is part of what is checked.
  EXPECT_EQ(lines[0], "quillet-release-sequence=1765827064");
  EXPECT_EQ(lines[1], "quillet-release-expires=2027-12-15T19:31:04Z");
  EXPECT_EQ(lines[2], "quillet-release-file=updates/C0A1B2C3D.ptc 123456789012 " +
                          std::string(64, '0'));
  // A byte 0x12 is written as the digits 12, high half first, so 32 bytes give 64 digits; swapped
  // halves would give 21.
  std::string twelves;
  for (int i = 0; i < 32; ++i) twelves += "12";
  EXPECT_EQ(lines[4], "quillet-release-new-file=quillet.exe 4194304 " + twelves);
  EXPECT_EQ(lines[6], "quillet-release-updater=2.1.0.65535");
  const std::optional<ReleaseManifest> read = ParseReleaseManifest(Page(lines));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->sequence, manifest.sequence);
  EXPECT_EQ(read->expires, manifest.expires);
  EXPECT_EQ(read->files, manifest.files);
  EXPECT_EQ(read->new_files, manifest.new_files);
  EXPECT_EQ(read->updater_version, manifest.updater_version);
  EXPECT_NE(read->Find("updates/tobrinsquillet.chm"), nullptr);
  // A name is found only as it was listed: another letter case finds nothing, nor does the bare
  // name without its folder.
  EXPECT_EQ(read->Find("updates/TOBRINSQUILLET.CHM"), nullptr);
  EXPECT_EQ(read->Find("tobrinsquillet.chm"), nullptr);
  // New files and published files are looked up apart: a container is not a product file.
  EXPECT_NE(read->FindNewFile("quillet.exe"), nullptr);
  EXPECT_EQ(read->Find("quillet.exe"), nullptr);
  EXPECT_EQ(read->FindNewFile("updates/C0A1B2C3D.ptc"), nullptr);
}

// Sequence, expiry and one published file are enough for a manifest. What is left out reads as an
// empty map and an absent version, not as an error.
TEST(ReleaseManifestTest, NewFileLinesAreOptional) {
  const std::optional<ReleaseManifest> read = ParseReleaseManifest(
      Page({"quillet-release-sequence=7", "quillet-release-expires=2030-01-01",
            "quillet-release-file=updates/a.ptc 10 " + kHash}));
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->new_files.empty());
  EXPECT_EQ(read->FindNewFile("quillet.exe"), nullptr);
  EXPECT_FALSE(read->updater_version.has_value());
}

// Updaters that predate the new-file and updater lines take a line for one of theirs when
// it starts with one of their keys, and read a version from any line holding the version
// keyword.
TEST(ReleaseManifestTest, OlderParsersPassOverNewerLines) {
  ReleaseManifest manifest;
  manifest.expires = *ParseUtcTime("2030-01-01");
  manifest.files["updates/a.ptc"] = {10, {}};
  manifest.new_files["quillet.exe"] = {10, {}};
  manifest.updater_version = "2.1.0.0";
  const std::vector<std::string> lines = ReleaseManifestLines(manifest);
  // The newer kinds are written last, one line of each here. The ASSERTs below make sure of that,
  // since the loop would otherwise pass on lines it was not meant for.
  const std::vector<std::string> newer(lines.end() - 2, lines.end());
  ASSERT_TRUE(newer[0].starts_with("quillet-release-new-file="));
  ASSERT_TRUE(newer[1].starts_with("quillet-release-updater="));
  for (const std::string& line : newer) {
    // The new-file key and the file key share "quillet-release-" and part at the next letter, n
    // against f, so a test of the line's start keeps them apart.
    for (const char* older_key :
         {"quillet-release-sequence=", "quillet-release-expires=", "quillet-release-file="}) {
      EXPECT_FALSE(line.starts_with(older_key)) << older_key;
    }
    EXPECT_EQ(line.find("regupgradeversion"), std::string::npos);
    EXPECT_TRUE(IsReleaseManifestLine(line));
  }
  // Nor does an updater that knows the new-file line read the updater line as one.
  EXPECT_FALSE(newer[1].starts_with("quillet-release-new-file="));
}

TEST(ReleaseManifestTest, UpdaterVersionTexts) {
  // A field goes up to 65535, the most 16 bits hold, and may have a leading zero.
  for (const char* version : {"2.1.0.0", "0.0.0.0", "65535.65535.65535.65535", "02.1.0.0"}) {
    EXPECT_TRUE(IsUpdaterVersionText(version)) << version;
  }
  // There must be four fields, each of digits alone. 65536 is one past the range, and 000001 is
  // refused though its value is 1, so the number of digits counts as well as the value.
  for (const char* version : {"", "2.1.0", "2.1.0.0.0", "2.1..0", "2.1.0.65536", "2.1.0.-1",
                              "2.1.0.+1", " 2.1.0.0", "2.1.0.0 ", "2.1.0.x", "2.1.0.000001"}) {
    EXPECT_FALSE(IsUpdaterVersionText(version)) << version;
  }
}

TEST(ReleaseManifestTest, ListableNewFileNames) {
  for (const char* name : {"quillet.exe", "tobrinsquilletDONOTUPGRADE.hlp", "Tobrin's.exe"}) {
    EXPECT_TRUE(IsListableNewFileName(name)) << name;
  }
  // A blank would end the name early in a line made of name, size and hash, and either slash would
  // lead into a folder. The tab and \x7f are control characters.
  for (const char* name : {"", "my app.exe", "bin/quillet.exe", "..\\quillet.exe", "a\tb",
                           "regupgradeversion=9.exe", "\x7f"}) {
    EXPECT_FALSE(IsListableNewFileName(name)) << name;
  }
}

// One fault costs the whole manifest: the parser returns nothing instead of the part it could
// read, so a caller never acts on half a release.
TEST(ReleaseManifestTest, AHalfDescribedReleaseDescribesNone) {
  const std::string sequence = "quillet-release-sequence=7";
  const std::string expires = "quillet-release-expires=2030-01-01";
  const std::string file = "quillet-release-file=updates/a.ptc 10 " + kHash;
  const std::string new_file = "quillet-release-new-file=quillet.exe 10 " + kHash;
  struct Case {
    const char* name;
    std::vector<std::string> lines;
  };
  // Each case breaks one rule in lines that would otherwise parse, so a failure points at that
  // rule. Some values sit just past an edge: 18446744073709551616 is 2 to the 64th, one more than
  // a 64-bit unsigned number holds, and 2030 has no 29 February. A line that may come once is
  // refused twice even when both copies agree.
  const Case cases[] = {
      {"no sequence", {expires, file}},
      {"no expiry", {sequence, file}},
      {"no file", {sequence, expires}},
      {"two sequences", {sequence, sequence, expires, file}},
      {"two expiries", {sequence, expires, expires, file}},
      {"one file twice", {sequence, expires, file, "quillet-release-file=updates/a.ptc 10 " + kOtherHash}},
      {"negative sequence", {"quillet-release-sequence=-7", expires, file}},
      {"sequence with a blank", {"quillet-release-sequence= 7", expires, file}},
      {"sequence too large", {"quillet-release-sequence=18446744073709551616", expires, file}},
      {"day that does not exist", {sequence, "quillet-release-expires=2030-02-29", file}},
      {"hour out of range", {sequence, "quillet-release-expires=2030-01-01T24:00:00Z", file}},
      {"time without its zone", {sequence, "quillet-release-expires=2030-01-01T10:00:00", file}},
      {"short hash", {sequence, expires, "quillet-release-file=updates/a.ptc 10 " + kHash.substr(1)}},
      {"hash not hexadecimal", {sequence, expires, "quillet-release-file=updates/a.ptc 10 " + std::string(64, 'g')}},
      {"size not a number", {sequence, expires, "quillet-release-file=updates/a.ptc ten " + kHash}},
      {"no size", {sequence, expires, "quillet-release-file=updates/a.ptc " + kHash}},
      {"empty name", {sequence, expires, "quillet-release-file= 10 " + kHash}},
      {"name with a control character", {sequence, expires, "quillet-release-file=updates/\x01.ptc 10 " + kHash}},
      {"trailing field", {sequence, expires, file + " extra"}},
      // A release line is a page line like any other: it must not announce a version.
      {"name with the version keyword",
       {sequence, expires, "quillet-release-file=updates/regupgradeversion=9.9.9.9 10 " + kHash}},
      {"one new file twice", {sequence, expires, file, new_file, new_file}},
      {"new file short hash", {sequence, expires, file, "quillet-release-new-file=quillet.exe 10 " + kHash.substr(1)}},
      {"new file without size", {sequence, expires, file, "quillet-release-new-file=quillet.exe " + kHash}},
      {"new file size not a number", {sequence, expires, file, "quillet-release-new-file=quillet.exe 1e3 " + kHash}},
      {"new file empty name", {sequence, expires, file, "quillet-release-new-file= 10 " + kHash}},
      {"new file trailing field", {sequence, expires, file, new_file + " extra"}},
      {"new file in a folder", {sequence, expires, file, "quillet-release-new-file=bin/quillet.exe 10 " + kHash}},
      {"new file in a Windows folder", {sequence, expires, file, "quillet-release-new-file=..\\quillet.exe 10 " + kHash}},
      {"new file with a control character", {sequence, expires, file, "quillet-release-new-file=quillet\t.exe 10 " + kHash}},
      {"new file with the version keyword",
       {sequence, expires, file, "quillet-release-new-file=regupgradeversion=9.9.9.9 10 " + kHash}},
      // New-file lines describe what a release makes; a release that publishes nothing
      // makes nothing.
      {"new file but no file", {sequence, expires, new_file}},
      {"updater line twice",
       {sequence, expires, file, "quillet-release-updater=2.1.0.0", "quillet-release-updater=2.1.0.0"}},
      {"updater version of three fields", {sequence, expires, file, "quillet-release-updater=2.1.0"}},
      {"updater version empty", {sequence, expires, file, "quillet-release-updater="}},
      {"updater version trailing field", {sequence, expires, file, "quillet-release-updater=2.1.0.0 x"}},
      {"updater version with the version keyword",
       {sequence, expires, file, "quillet-release-updater=regupgradeversion=9.9.9.9"}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ParseReleaseManifest(Page(c.lines)).has_value()) << c.name;
  }
  // The counterpart to the cases above: the same good lines parse in another order with other text
  // between them. Without it, a parser that refused everything would pass.
  EXPECT_TRUE(ParseReleaseManifest(Page({file, "other text", expires, sequence})).has_value());
  // The new-file line may come before the file line, so whether a release publishes anything can
  // be judged only after all lines are read.
  EXPECT_TRUE(
      ParseReleaseManifest(Page({new_file, file, "other text", expires, sequence})).has_value());
}

TEST(ReleaseManifestTest, UtcTimes) {
  // A date alone means midnight UTC, and the formatter writes that time out in full.
  EXPECT_EQ(FormatUtcTime(*ParseUtcTime("2024-02-29")), "2024-02-29T00:00:00Z");
  EXPECT_EQ(FormatUtcTime(*ParseUtcTime("1999-12-31T23:59:59Z")), "1999-12-31T23:59:59Z");
  // A day of 86400 seconds and one more make 86401: the time point counts seconds from the start
  // of 1970.
  EXPECT_EQ(ParseUtcTime("1970-01-02T00:00:01Z")->time_since_epoch().count(), 86401);
  // Widths and separators are fixed. "+024-01-01" has the right length, but a number reader that
  // takes signs would accept it as year 24; 2023-02-29 has the right form and fails on the
  // calendar.
  for (const char* bad : {"", "2024-2-29", "2024/02/29", "2023-02-29", "2024-02-29T", "2024-02-29 00:00:00Z",
                          "2024-13-01", "2024-00-10", "+024-01-01"}) {
    EXPECT_FALSE(ParseUtcTime(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quillet
