// The single-file upgrade where only POSIX shows the case: links, a write limit on one
// process.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/quillet_error.h"
#include "tests/commands/command_fixture.h"
#include "tests/commands/patch_file_fixture.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/random_bytes.h"

namespace quillet::testing {
namespace {

// A link already at a work file's name is removed, never written through (its target
// stays as it was), and the upgrade goes on.
class PatchFileTakenNameTest : public PatchFileTest,
                               public ::testing::WithParamInterface<TakenNameCase> {};

TEST_P(PatchFileTakenNameTest, NeverWritesThroughIt) { CheckTakenName(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, PatchFileTakenNameTest,
    ::testing::Values(TakenNameCase{"ContainerLink", "", false},
                      TakenNameCase{"BodyLink", "temppatchfile.tmp", false},
                      TakenNameCase{"NewFileLink", "tempnewfile.exe", false}),
    [](const ::testing::TestParamInfo<TakenNameCase>& info) { return info.param.name; });

// A full disk (here: a file size limit half the container's) while the container arrives
// or while it is checked leaves no work file behind.
TEST_F(PatchFileTest, FullDiskLeavesNoWorkFile) {
  auto [name, container] = Container(OldProduct(), NewProduct());
  ServeContainer(OldProduct(), NewProduct());
  ServeUpdateFolder();
  {
    FileSizeLimit full(container.size() / 2);
    Commands().PatchFile(target_);
  }
  EXPECT_EQ(host_.lines,
            Concat(Head(), {Line(" Checking Website"), Line(" Found website.  Downloading:"),
                            Line(" Download Error"), RedLine()}));
  EXPECT_EQ(FilesIn(work_), std::vector<std::string>{});

  // A container found on the hard drive is copied into the work folder, which fails; the
  // user's container stays where it was.
  host_.lines.clear();
  WriteFileBytes(current_ + name, container);
  {
    FileSizeLimit full(container.size() / 2);
    EXPECT_THROW(Commands().PatchFile(target_), QuilletError);
  }
  EXPECT_EQ(host_.lines.back(), Line(" Found patch on hard drive"));
  EXPECT_EQ(FilesIn(work_), std::vector<std::string>{});
  EXPECT_EQ(ReadFileBytes(current_ + name), container);
  EXPECT_EQ(ReadFileBytes(target_), OldProduct());
}

// A full disk in the middle of an unchanged run that the system copies (the limit comes
// with the first progress report, when the container is in place) ends the upgrade with
// the product as it was, and no new file beside it or in the work folder.
TEST_F(PatchFileTest, FullDiskDuringACopiedRunKeepsTheProduct) {
  std::string old_product = MakePeWithVersion("2.0.0.9") + RandomBytes(4 << 20, 5);
  std::string new_product = old_product;
  new_product.replace(0, MakePeWithVersion("2.1.0.5").size(), MakePeWithVersion("2.1.0.5"));
  new_product[3 << 20] ^= 0x5A;
  WriteFileBytes(target_, old_product);
  ServeContainer(old_product, new_product);
  ServeUpdateFolder();
  std::optional<FileSizeLimit> full;
  host_.on_process_messages = [&] {
    if (!full && !host_.lines.empty() && host_.lines.back() == Line(" Processing 0%")) {
      full.emplace(1 << 20);
    }
  };

  EXPECT_THROW(Commands().PatchFile(target_), QuilletError);
  full.reset();

  EXPECT_EQ(ReadFileBytes(target_), old_product);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(target_).parent_path() / "tempnewfile.exe"));
  EXPECT_EQ(FilesIn(work_), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillet::testing
