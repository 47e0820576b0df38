// Update Help where only POSIX shows the case: links.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/commands/command_fixture.h"
#include "tests/commands/update_help_fixture.h"

namespace quillet::testing {
namespace {

// A link planted at the download's name would send the help file's content outside the
// product folder: it is replaced, never written through.
TEST_F(UpdateHelpTest, DownloadIsNeverWrittenThroughALink) {
  const std::string victim = dir_.Join("victim");
  WriteFileBytes(victim, "keep me");
  WriteFileBytes(help_path_, "old help");
  std::filesystem::create_symlink(victim, help_path_ + ".download");
  StartServer([](httplib::Server& server) { SetUpHelpServer(server, HelpServer::kServes); });

  Commands().btnUpdateHelpClick();

  EXPECT_EQ(host_.lines.back(), Line(" Received " + std::to_string(NewHelp().size()) + " bytes"));
  EXPECT_FALSE(std::filesystem::is_symlink(help_path_));
  EXPECT_EQ(ReadFileBytes(help_path_), NewHelp());
  EXPECT_EQ(ReadFileBytes(victim), "keep me");
  EXPECT_EQ(HelpFolderFiles(), std::vector<std::string>{"tobrinsquillet.chm"});
}

}  // namespace
}  // namespace quillet::testing
