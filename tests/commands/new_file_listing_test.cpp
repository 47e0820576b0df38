// A build that trusts a release key takes a new product file only when it is the one the
// signed release page lists under its name, whichever patch built it: a patch that is
// whole by its own checksum but makes another file (another release's, say) changes
// nothing, with the lines of a patch whose result failed its check.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/path_text.h"
#include "tests/commands/signed_release_fixture.h"
#include "tools/match_patch_maker.h"
#include "upgrade/match_patch.h"

namespace quillet::testing {
namespace {

enum class Form { kContainer, kLocalContainer, kMatch, kWhole };

struct ListingCase {
  const char* name;
  Form form;
  // What the patch makes of OldProduct(), and what the page lists as quillet.exe
  // (nullptr: no new-file line, as in a page published before there were any).
  std::string (*made)();
  std::string (*listed)();
  bool upgrades;
};

std::string AnotherRelease() { return MakePeWithVersion("2.1.0.4") + std::string(7000, 'e'); }
std::string LongerNewProduct() { return NewProduct() + "!"; }

const ListingCase kCases[] = {
    {"container making the listed file", Form::kContainer, NewProduct, NewProduct, true},
    {"container making another file", Form::kContainer, AnotherRelease, NewProduct, false},
    {"container making a file of the listed size but other bytes", Form::kContainer,
     [] { return NewProduct().replace(100, 1, "?"); }, NewProduct, false},
    {"container making a file shorter than listed", Form::kContainer, NewProduct,
     LongerNewProduct, false},
    {"local container making another file", Form::kLocalContainer, AnotherRelease, NewProduct,
     false},
    {"match patch making the listed file", Form::kMatch, NewProduct, NewProduct, true},
    {"match patch making another file", Form::kMatch, AnotherRelease, NewProduct, false},
    {"whole file making the listed file", Form::kWhole, NewProduct, NewProduct, true},
    {"whole file making another file", Form::kWhole, AnotherRelease, NewProduct, false},
    {"page without new-file lines", Form::kMatch, AnotherRelease, nullptr, true},
};

class NewFileListingTest : public SignedReleaseTest,
                           public ::testing::WithParamInterface<ListingCase> {};

TEST_P(NewFileListingTest, TakesOnlyTheListedNewFile) {
  const ListingCase& c = GetParam();
  const std::string made = c.made();
  if (c.listed != nullptr) new_files_["quillet.exe"] = c.listed();
  // Another product file's line says nothing about this one.
  new_files_["quillet2.exe"] = "another product file";
  const std::uint32_t old_crc = Crc32Update(0, OldProduct().data(), OldProduct().size());
  std::map<std::string, std::string> files{{"updates/tobrinsquillet.chm", "help"}};
  switch (c.form) {
    case Form::kContainer:
    case Form::kLocalContainer:
      files[ContainerPath()] = MakePatchContainer(OldProduct(), made);
      break;
    case Form::kMatch:
      files["updates/" + MatchPatchName(old_crc)] = MakeMatchPatch(OldProduct(), made);
      break;
    case Form::kWhole:
      files["updates/" + *WholeFilePatchName("quillet.exe")] = MakeMatchPatch("", made);
      break;
  }
  PublishRelease(files);
  if (c.form == Form::kLocalContainer) {
    WriteFileBytes(current_ + patch_name_, files[ContainerPath()]);
  }
  ServeUpdateFolder();

  Commands().PatchFile(target_);

  if (c.upgrades) {
    EXPECT_EQ(host_.lines.back(), Line(" New File Renamed Successfully"));
    EXPECT_EQ(ReadFileBytes(target_), made);
    EXPECT_EQ(ReadFileBytes(current_ + "quillet.old1"), OldProduct());
    return;
  }
  const std::vector<std::string> tail(host_.lines.end() - 2, host_.lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{Line(" Processing 100%"),
                                            Line(" Patch Failed CRC check")}));
  EXPECT_TRUE(host_.errors.empty());
  EXPECT_EQ(ReadFileBytes(target_), OldProduct());
  EXPECT_EQ(FilesIn(current_), std::vector<std::string>{}) << "no backup";
  EXPECT_EQ(FilesIn(FolderOf(target_)), std::vector<std::string>{"quillet.exe"});
}

INSTANTIATE_TEST_SUITE_P(Cases, NewFileListingTest, ::testing::ValuesIn(kCases),
                         CaseName<ListingCase>);

}  // namespace
}  // namespace quillet::testing
