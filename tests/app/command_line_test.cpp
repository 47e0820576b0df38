/*
 * Feeds argument lists to ParseCommandLine and checks the CommandLine it returns: the option
 * fields, their defaults and the error text. The tables mark an accepted command line with an
 * empty expected error; a refused one is reported through the error field rather than thrown. Each
 * call gets its own list, so no state passes between cases. Messages are compared whole, so
 * rewording one in the parser means changing it here too.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillet {
namespace {

TEST(CommandLineTest, Options) {
  struct Case {
    std::vector<std::string> arguments;
    bool unattended;
    bool show_window;
    std::string screenshot;
    bool help;
    std::string error;
  };
  // The four bad waits share one message: no value, "-1", "5m" with its trailing letter, and
  // 86401, one past the limit.
  const Case cases[] = {
      {{}, false, false, "", false, ""},
      {{"--unattended"}, true, false, "", false, ""},
      {{"--unattended", "--show-window", "--screenshot", "w.png"}, true, true, "w.png", false, ""},
      {{"--help"}, false, false, "", true, ""},
      // Left to the window system.
      {{"-platform", "offscreen"}, false, false, "", false, ""},
      {{"--unatended"}, false, false, "", false, "unknown option --unatended"},
      {{"--show-window"}, false, true, "", false, "--show-window needs --unattended"},
      {{"--unattended", "--screenshot", "w.png"}, true, false, "w.png", false,
       "--screenshot needs --show-window"},
      {{"--unattended", "--show-window", "--screenshot"}, true, true, "", false,
       "--screenshot needs a file name"},
      {{"--wait-for-product", "60"}, false, false, "", false,
       "--wait-for-product needs --unattended"},
      {{"--unattended", "--wait-for-product"}, true, false, "", false,
       "--wait-for-product needs a number of seconds, at most 86400"},
      {{"--unattended", "--wait-for-product", "-1"}, true, false, "", false,
       "--wait-for-product needs a number of seconds, at most 86400"},
      {{"--unattended", "--wait-for-product", "5m"}, true, false, "", false,
       "--wait-for-product needs a number of seconds, at most 86400"},
      {{"--unattended", "--wait-for-product", "86401"}, true, false, "", false,
       "--wait-for-product needs a number of seconds, at most 86400"},
      {{"--administrator-run"}, false, false, "", false, "--administrator-run needs a file name"},
      {{"--unattended", "--administrator-run", "h.txt"}, true, false, "", false,
       "--administrator-run is for the window only"},
  };
  for (const Case& c : cases) {
    const CommandLine options = ParseCommandLine(c.arguments);
    SCOPED_TRACE(c.error);
    EXPECT_EQ(options.error, c.error);
    // In rows that expect an error the other columns are not compared, so a value there proves
    // nothing about the parser.
    if (!c.error.empty()) continue;
    EXPECT_EQ(options.unattended, c.unattended);
    EXPECT_EQ(options.show_window, c.show_window);
    EXPECT_EQ(options.screenshot, c.screenshot);
    EXPECT_EQ(options.help, c.help);
  }
  EXPECT_EQ(ParseCommandLine({"--administrator-run", "C:\\Temp\\h.txt"}).hand_over_file,
            "C:\\Temp\\h.txt");
  // Without --wait-for-product the wait is 300 seconds. An explicit 0 must stay 0 and not be taken
  // for "not given".
  EXPECT_EQ(ParseCommandLine({"--unattended"}).product_wait, std::chrono::seconds(300));
  EXPECT_EQ(ParseCommandLine({"--unattended", "--wait-for-product", "0"}).product_wait,
            std::chrono::seconds(0));
  // The wait comes before --unattended here, so whether that option is present can only be judged
  // once all arguments are read.
  EXPECT_EQ(ParseCommandLine({"--wait-for-product", "45", "--unattended"}).product_wait,
            std::chrono::seconds(45));
}

TEST(CommandLineTest, NotifyAndInstall) {
  struct Case {
    std::vector<std::string> arguments;
    bool notify;
    bool install;
    std::string error;
  };
  const Case cases[] = {
      {{"--unattended", "--notify"}, true, false, ""},
      {{"--notify", "--unattended", "--show-window"}, true, false, ""},
      {{"--install"}, false, true, ""},
      {{"--notify"}, true, false, "--notify needs --unattended"},
      {{"--unattended", "--install"}, false, true,
       "--install is for the window only (--unattended runs Install anyway)"},
  };
  for (const Case& c : cases) {
    const CommandLine options = ParseCommandLine(c.arguments);
    // front() needs a non-empty list, so a row without arguments cannot be added here.
    SCOPED_TRACE(c.arguments.front());
    EXPECT_EQ(options.error, c.error);
    if (!c.error.empty()) continue;
    EXPECT_EQ(options.notify, c.notify);
    EXPECT_EQ(options.install, c.install);
  }
}

TEST(CommandLineTest, Schedule) {
  struct Case {
    std::vector<std::string> arguments;
    // nullopt stands for no usable schedule word, which differs from kOff, a schedule value of its
    // own.
    std::optional<RunSchedule> schedule;
    std::string error;
  };
  // The words are case-sensitive ("Daily" is refused), and a valid word still fails beside another
  // option, whichever comes first.
  const Case cases[] = {
      {{"--schedule", "daily"}, RunSchedule::kDaily, ""},
      {{"--schedule", "weekly"}, RunSchedule::kWeekly, ""},
      {{"--schedule", "off"}, RunSchedule::kOff, ""},
      {{"--schedule"}, std::nullopt, "--schedule needs daily, weekly or off"},
      {{"--schedule", "hourly"}, std::nullopt, "--schedule needs daily, weekly or off"},
      {{"--schedule", "Daily"}, std::nullopt, "--schedule needs daily, weekly or off"},
      {{"--unattended", "--schedule", "daily"}, RunSchedule::kDaily, "--schedule goes alone"},
      {{"--schedule", "off", "--help"}, RunSchedule::kOff, "--schedule goes alone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const CommandLine options = ParseCommandLine(c.arguments);
    EXPECT_EQ(options.error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(options.schedule, c.schedule);
    }
  }
  EXPECT_FALSE(ParseCommandLine({"--unattended"}).schedule);
  // The scheduled run's own options are accepted, and --help names them as they are.
  EXPECT_EQ(ParseCommandLine({"--unattended", "--notify", "--wait-for-product", "0"}).error, "");
  // The help text may break the command across lines, so each line break followed by blanks is
  // folded into one blank before the search.
  std::string usage = UsageText();
  // Each pass removes one line break and adds none, so the loop ends. In "a\n   b", at is 1 and
  // end is 5, and the four characters between become one blank, giving "a b".
  for (std::size_t at; (at = usage.find("\n ")) != std::string::npos;) {
    const std::size_t end = usage.find_first_not_of(' ', at + 1);
    usage.replace(at, end - at, " ");
  }
  // The quotes on both sides make the match cover the whole argument list, so an option added to
  // only one of the two places fails here.
  EXPECT_NE(usage.find(std::string("\"quillet-updater ") + kScheduledRunArguments + "\""),
            std::string::npos);
}

// The program that goes on after a self-update is started with the arguments as they
// were given, and the mark.
TEST(CommandLineTest, AfterSelfUpdate) {
  const std::vector<std::string> arguments{"--unattended", "--notify", "--after-self-update"};
  const CommandLine options = ParseCommandLine(arguments);
  EXPECT_EQ(options.error, "");
  EXPECT_TRUE(options.after_self_update);
  // The list is kept complete and in order, the mark included.
  EXPECT_EQ(options.arguments, arguments);
  EXPECT_FALSE(ParseCommandLine({"--unattended"}).after_self_update);
  // Unlike --notify, the mark is accepted without --unattended.
  EXPECT_TRUE(ParseCommandLine({"--after-self-update"}).after_self_update);
  EXPECT_EQ(ParseCommandLine({"--after-self-update", "--administrator-run", "h.txt"}).error,
            "--after-self-update is not for the administrator's run");
}

}  // namespace
}  // namespace quillet
