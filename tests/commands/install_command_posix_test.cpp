// Install where only POSIX shows the case: a pipe and a device as the registered file,
// the settings file edited by hand, a link in the Start Menu.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/quillet_error.h"
#include "tests/commands/command_fixture.h"
#include "tests/commands/install_command_fixture.h"
#include "tests/support/bounded_call.h"

namespace quillet::testing {
namespace {

// The settings may name anything: a pipe must not freeze the command before its first
// line, and a device must not be read for ever. Neither has a version.
TEST_F(InstallTest, RegisteredPipeOrDeviceCountsAsUnreadable) {
  ASSERT_EQ(mkfifo((current_ + "quillet.exe").c_str(), 0600), 0);
  ServePage(VersionPage("regupgradeversion=2.1.0.5"));
  for (const std::string& regpath : {current_ + "quillet.exe", std::string("/dev/zero")}) {
    WriteSettings({{"regpath", regpath}});
    EXPECT_EQ(RunBounded([&] {
                Commands().btnInstallClick();
                return !host_.lines.empty() &&
                       host_.lines.front() == Line(" Installed registered version is: 0.0.0.0") &&
                       host_.lines.back() ==
                           Line(" Found 1 directories with the potentially qualifying products");
              }),
              BoundedResult::kTrue)
        << regpath;
  }
}

TEST_F(InstallTest, SettingOfWrongTypeEndsCommand) {
  InstallRegisteredCopy("2.0.0.9");
  // The proxy host stored as a number.
  const std::string user_reg = prefix_ + "user.reg";
  std::string text = ReadFileBytes(user_reg);
  const std::string key = "[Software\\\\MarnholdLabs\\\\TobrinsQuillet\\\\data]";
  std::size_t line_end = text.find('\n', text.find(key));
  ASSERT_NE(line_end, std::string::npos);
  text.insert(line_end + 1, "\"proxy\"=dword:00000001\n");
  WriteFileBytes(user_reg, text);
  ServePage(VersionPage("regupgradeversion=2.1.0.5"));

  EXPECT_THROW(Commands().btnInstallClick(), QuilletError);
  EXPECT_TRUE(host_.install_enabled);
  EXPECT_TRUE(server_->requests().empty());
}

// The window keeps reacting while the Start Menu is searched, and a link from the menu to
// a folder outside it adds no candidate.
TEST_F(InstallTest, ShortcutSearchPumpsEventsAndStaysInTheStartMenu) {
  WriteSettings({});
  host_.default_answer = false;
  const std::string target = "C:\\Apps\\Quillet\\quillet.exe";
  AddShortcut("Programs/Tobrin's Quillet/quillet.lnk", target);
  WriteFileBytes(dir_.Join("elsewhere/quillet.lnk"), MakeShortcutBytes("C:\\Other\\quillet.exe"));
  ASSERT_EQ(symlink(dir_.Join("elsewhere").c_str(),
                    (paths_->CommonStartMenuFolder() + "Programs/Elsewhere").c_str()),
            0);
  int during_search = 0;
  host_.on_process_messages = [&] { during_search += host_.busy ? 1 : 0; };

  Commands().btnInstallClick();

  // Once for each folder (the menu, Programs, Tobrin's Quillet) in each of three searches.
  EXPECT_EQ(during_search, 9);
  EXPECT_EQ(Commands().lbFileNames(), std::vector<std::string>{Native(target)});
  EXPECT_EQ(host_.lines, std::vector<std::string>{Line(
                             " Found 1 directories with the potentially qualifying products")});
}

}  // namespace
}  // namespace quillet::testing
