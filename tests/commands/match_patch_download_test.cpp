// A build that trusts a release key fetches the match patch the signed release page lists
// for the installed file in place of its container, and the new file whole for an old file
// the release has no patch for; a container beside the product keeps its precedence. The
// status lines are those of a container's upgrade, and a patch that fails its checks
// changes nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/path_text.h"
#include "tests/commands/resumed_download_fixture.h"
#include "tests/commands/signed_release_fixture.h"
#include "tests/support/random_bytes.h"
#include "tools/match_patch_maker.h"
#include "upgrade/match_patch.h"

namespace quillet::testing {
namespace {

std::uint32_t Crc(std::string_view bytes) { return Crc32Update(0, bytes.data(), bytes.size()); }

class MatchPatchDownloadTest : public SignedReleaseTest {
 protected:
  std::string MatchPath() const { return "updates/" + MatchPatchName(Crc(OldProduct())); }
  static std::string WholePath() { return "updates/" + *WholeFilePatchName("quillet.exe"); }
  static std::string Match() { return MakeMatchPatch(OldProduct(), NewProduct()); }
  static std::string Whole() { return MakeMatchPatch("", NewProduct()); }

  // The lines of an upgrade that received `received` bytes and swapped the new file in.
  std::vector<std::string> UpgradedLines(std::size_t received) const {
    std::vector<std::string> lines = ServerLines();
    for (const char* line :
         {"", " Processing 100%", " Qualifying Process Successful!", " Copying Files",
          " Old file properly renamed.", " New File Renamed Successfully"}) {
      lines.push_back(*line ? Line(line) : Line(" Received " + std::to_string(received) + " bytes"));
    }
    return lines;
  }
};

struct FormCase {
  const char* name;
  // What the release lists besides the help file.
  bool container, match, whole;
  // What is fetched: "container", "match", "whole" or "" (nothing: the container is not
  // listed).
  const char* fetched;
};

class ChosenFormTest : public MatchPatchDownloadTest,
                       public ::testing::WithParamInterface<FormCase> {};

const FormCase kFormCases[] = {
    {"match patch over container and whole file", true, true, true, "match"},
    {"container where the file was too large to match", true, false, true, "container"},
    {"whole file for an old file without a patch", false, false, true, "whole"},
    {"nothing for this old file", false, false, false, ""},
};

TEST_P(ChosenFormTest, UpgradesWithTheSmallestListedFormAndTheContainersLines) {
  const FormCase& c = GetParam();
  std::map<std::string, std::string> files{{"updates/tobrinsquillet.chm", "help"}};
  if (c.container) files[ContainerPath()] = container_;
  if (c.match) files[MatchPath()] = Match();
  if (c.whole) files[WholePath()] = Whole();
  PublishRelease(files);
  WriteFileBytes(server_root_ + ContainerPath(), container_);
  ServeUpdateFolder();

  Commands().PatchFile(target_);

  const std::string fetched = c.fetched;
  if (fetched.empty()) {
    std::vector<std::string> expected = ServerLines();
    expected.push_back(std::string(RecordingHost::kRed) +
                       Line(" The update for quillet.exe was not applied because " + patch_name_ +
                            " is not listed in the release page."));
    EXPECT_EQ(host_.lines, expected);
    EXPECT_EQ(ReadFileBytes(target_), OldProduct());
    EXPECT_EQ(FilesIn(current_), std::vector<std::string>{});
    return;
  }
  const std::size_t size = fetched == "match" ? Match().size()
                           : fetched == "whole" ? Whole().size()
                                                : container_.size();
  std::vector<std::string> expected = UpgradedLines(size);
  if (fetched == "whole") {
    expected.insert(expected.begin() + 2,
                    Line(" No patch for this version: downloading the whole file"));
  }
  EXPECT_EQ(host_.lines, expected);
  EXPECT_EQ(ReadFileBytes(target_), NewProduct());
  EXPECT_EQ(ReadFileBytes(current_ + "quillet.old1"), OldProduct());
  EXPECT_TRUE(host_.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ChosenFormTest, ::testing::ValuesIn(kFormCases),
                         CaseName<FormCase>);

TEST_F(MatchPatchDownloadTest, ContainerBesideTheProductKeepsItsPrecedence) {
  PublishRelease({{ContainerPath(), container_}, {MatchPath(), Match()}, {WholePath(), Whole()}});
  ServeUpdateFolder();
  WriteFileBytes(current_ + patch_name_, container_);

  Commands().PatchFile(target_);

  EXPECT_EQ(std::vector<std::string>(host_.lines.begin(), host_.lines.begin() + 4), LocalLines());
  for (const std::string& line : host_.lines) EXPECT_EQ(line.find("Received"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(target_), NewProduct());
  EXPECT_EQ(FilesIn(current_), std::vector<std::string>{"quillet.old1"});
}

struct TamperCase {
  const char* name;
  // The listed patch (match patch or whole file) and the bytes the server sends for it.
  bool whole;
  std::string (*listed)();
  std::string (*served)();
  // The error shown before the red line, or "" for a patch that does not match the page.
  const char* error;
  // The new file was written before its checksum was found wrong (and then removed).
  bool written = false;
};

class TamperedFormTest : public MatchPatchDownloadTest,
                         public ::testing::WithParamInterface<TamperCase> {};

std::string Flipped(std::string bytes) {
  bytes[bytes.size() / 2] ^= 0x20;
  return bytes;
}
// Signed by the maker, but made for another old file.
std::string ForAnotherOldFile() {
  return MakeMatchPatch(OldProduct() + "x", NewProduct());
}
// Signed by the maker, but its new file's checksum is not that of the bytes it makes.
std::string WrongNewChecksum() {
  std::string patch = MakeMatchPatch(OldProduct(), NewProduct());
  patch[20] ^= 0x01;
  return patch;
}

const TamperCase kTamperCases[] = {
    {"match patch byte changed", false, [] { return MakeMatchPatch(OldProduct(), NewProduct()); },
     [] { return Flipped(MakeMatchPatch(OldProduct(), NewProduct())); }, ""},
    {"whole file byte changed", true, [] { return MakeMatchPatch("", NewProduct()); },
     [] { return Flipped(MakeMatchPatch("", NewProduct())); }, ""},
    {"listed patch for another old file", false, ForAnotherOldFile, ForAnotherOldFile,
     "The patch was made for another version of the file"},
    {"listed patch making another file", false, WrongNewChecksum, WrongNewChecksum,
     "The patched file does not have the checksum the patch gives: the patch is damaged", true},
};

TEST_P(TamperedFormTest, ChangesNothing) {
  const TamperCase& c = GetParam();
  const std::string path = c.whole ? WholePath() : MatchPath();
  const std::string name = path.substr(std::string("updates/").size());
  PublishRelease({{path, c.listed()}});
  WriteFileBytes(server_root_ + path, c.served());
  ServeUpdateFolder();

  Commands().PatchFile(target_);

  std::vector<std::string> expected = ServerLines();
  if (c.whole) {
    expected.insert(expected.begin() + 2,
                    Line(" No patch for this version: downloading the whole file"));
  }
  expected.push_back(Line(" Received " + std::to_string(c.served().size()) + " bytes"));
  if (c.written) expected.push_back(Line(" Processing 100%"));
  const std::string error = c.error;
  if (error.empty()) {
    expected.push_back(std::string(RecordingHost::kRed) +
                       Line(" The update for quillet.exe was not applied because " + name +
                            " does not match the release page."));
    EXPECT_TRUE(host_.errors.empty());
  } else {
    expected.push_back(std::string(RecordingHost::kRed) +
                       Line(" No Registered Update Available for quillet.exe. You may already "
                            "have the latest version.  If not, try again later."));
    EXPECT_EQ(host_.errors, std::vector<std::string>{error});
  }
  EXPECT_EQ(host_.lines, expected);
  EXPECT_EQ(ReadFileBytes(target_), OldProduct());
  EXPECT_EQ(FilesIn(current_), std::vector<std::string>{}) << "no backup, nothing left";
  EXPECT_EQ(FilesIn(FolderOf(target_)), std::vector<std::string>{"quillet.exe"});
  EXPECT_EQ(FilesIn(work_), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, TamperedFormTest, ::testing::ValuesIn(kTamperCases),
                         CaseName<TamperCase>);

// A container download an earlier run left unfinished is of no use once the release offers
// the match patch: it goes, with its record, and is not applied.
TEST_F(MatchPatchDownloadTest, UnfinishedContainerGoesWhenTheMatchPatchIsFetched) {
  PublishRelease({{ContainerPath(), container_}, {MatchPath(), Match()}});
  ServeUpdateFolder();
  WriteFileBytes(work_ + patch_name_, container_.substr(0, 100));
  WriteFileBytes(work_ + patch_name_ + ".resume",
                 update_server_ + "/" + ContainerPath() + "\n\"v1\"\n");

  Commands().PatchFile(target_);

  EXPECT_EQ(ReadFileBytes(target_), NewProduct());
  EXPECT_EQ(host_.lines.at(4), Line(" Received " + std::to_string(Match().size()) + " bytes"));
  EXPECT_EQ(FilesIn(work_), std::vector<std::string>{MatchPatchName(Crc(OldProduct()))});
}

// A match patch whose download dropped, and whose server then served no ranges, goes on in
// the next run from the last whole block stored, as a container's does.
TEST_F(MatchPatchDownloadTest, DroppedDownloadGoesOnInTheNextRun) {
  const std::string old_bytes = MakePeWithVersion("2.0.0.9") + RandomBytes(200000, 7);
  const std::string new_bytes = MakePeWithVersion("2.1.0.5") + RandomBytes(300000, 8);
  WriteFileBytes(target_, old_bytes);
  const std::string path = "updates/" + MatchPatchName(Crc(old_bytes));
  const std::string patch = MakeMatchPatch(old_bytes, new_bytes);
  PublishRelease({{path, patch}});
  // Served by the cutting server alone.
  std::filesystem::remove(server_root_ + path);
  CuttingServer cutting;
  cutting.document = patch;
  cutting.cuts = std::vector<std::size_t>(8, 100000);
  cutting.honours_range = false;
  StartServer([&](httplib::Server& server) {
    server.Get("/" + path, [&cutting](const httplib::Request& request, httplib::Response& response) {
      cutting.Answer(request, response);
    });
    ServeFolder(server_root_)(server);
  });

  Commands().PatchFile(target_);
  EXPECT_EQ(host_.lines.back(), Line(" Download Error"));
  const std::string stored = MatchPatchName(Crc(old_bytes));
  EXPECT_EQ(FilesIn(work_), (std::vector<std::string>{stored, stored + ".resume"}));
  EXPECT_EQ(ReadFileBytes(target_), old_bytes);

  {
    std::lock_guard<std::mutex> guard(cutting.mutex);
    cutting.cuts.clear();
    cutting.honours_range = true;
    cutting.ranges_asked.clear();
  }
  host_.lines.clear();
  commands_.reset();
  Commands().PatchFile(target_);
  EXPECT_EQ(ReadFileBytes(target_), new_bytes);
  EXPECT_NE(std::find(host_.lines.begin(), host_.lines.end(),
                      Line(" Resuming the download from byte 98304")),
            host_.lines.end());
  EXPECT_EQ(cutting.ranges_asked, std::vector<std::string>{"bytes=98304-"});
}

}  // namespace
}  // namespace quillet::testing
