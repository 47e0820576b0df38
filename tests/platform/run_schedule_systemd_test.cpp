// The scheduled runs through systemctl --user, against a systemctl on PATH that notes
// its arguments (a user manager cannot run here), with the drop-ins checked on disk and
// by systemd-analyze where it is installed.
#include "platform/run_schedule.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/file.h"
#include "platform/quillet_error.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace quillet {
namespace {

using testing::ReadFileBytes;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFileBytes;

constexpr const char* kRunsOn = "the systemd user timer quillet-updater.timer";

class RunScheduleSystemdTest : public ::testing::Test {
 protected:
  RunScheduleSystemdTest()
      : bin_(temp_.Join("bin")),
        config_(temp_.Join("config")),
        timer_drop_in_(config_ + "/systemd/user/quillet-updater.timer.d/schedule.conf"),
        service_drop_in_(config_ + "/systemd/user/quillet-updater.service.d/schedule.conf"),
        path_(ScopedEnv("PATH", bin_.c_str())),
        config_home_(ScopedEnv("XDG_CONFIG_HOME", config_.c_str())),
        prefix_(ScopedEnv("WINEPREFIX", nullptr)) {
    mkdir(bin_.c_str(), 0755);
    // Each call on a line of its own; fails, saying so, for the subcommand in FAIL_ON.
    StubSystemctl("");
  }

  void StubSystemctl(const std::string& fail_on) {
    const std::string stub = bin_ + "/systemctl";
    WriteFileBytes(stub, "#!/bin/sh\necho \"$*\" >> \"$0.log\"\n"
                         "if [ \"$2\" = '" + fail_on + "' ]; then\n"
                         "  echo 'Failed to connect to bus: No medium found' >&2\n  exit 1\nfi\n");
    chmod(stub.c_str(), 0755);
  }

  std::string Calls() {
    const std::string log = bin_ + "/systemctl.log";
    std::string calls = PathExists(log) ? ReadFileBytes(log) : "";
    RemoveFile(log);
    return calls;
  }

  TempDir temp_;
  const std::string bin_;
  const std::string config_;
  const std::string timer_drop_in_;
  const std::string service_drop_in_;
  ScopedEnv path_;
  ScopedEnv config_home_;
  ScopedEnv prefix_;
};

TEST_F(RunScheduleSystemdTest, DailyThenWeeklyThenOff) {
  const std::string turned_on =
      "--user daemon-reload\n--user enable quillet-updater.timer\n"
      "--user restart quillet-updater.timer\n";
  EXPECT_EQ(SetRunSchedule(RunSchedule::kDaily), kRunsOn);
  EXPECT_EQ(Calls(), turned_on);
  EXPECT_EQ(ReadFileBytes(timer_drop_in_),
            "# Written by quillet-updater --schedule; removed by --schedule off.\n"
            "[Timer]\nOnCalendar=\nOnCalendar=*-*-* 12:00:00\n");
  // Without WINEPREFIX the runs take the default prefix, as this updater does.
  EXPECT_FALSE(PathExists(service_drop_in_));

  EXPECT_EQ(SetRunSchedule(RunSchedule::kWeekly), kRunsOn);
  EXPECT_EQ(Calls(), turned_on);
  EXPECT_EQ(ReadFileBytes(timer_drop_in_),
            "# Written by quillet-updater --schedule; removed by --schedule off.\n"
            "[Timer]\nOnCalendar=\nOnCalendar=Mon *-*-* 12:00:00\n");
  struct stat info;
  ASSERT_EQ(stat(timer_drop_in_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_EQ(SetRunSchedule(RunSchedule::kOff), kRunsOn);
  EXPECT_EQ(Calls(), "--user disable --now quillet-updater.timer\n--user daemon-reload\n");
  EXPECT_FALSE(PathExists(config_ + "/systemd/user/quillet-updater.timer.d"));
  EXPECT_FALSE(PathExists(config_ + "/systemd/user/quillet-updater.service.d"));
  // Off again, with nothing left to remove.
  EXPECT_EQ(SetRunSchedule(RunSchedule::kOff), kRunsOn);
}

// The runs read the same Wine prefix as the updater that set them up, whatever its path
// holds; the service's drop-in goes with the schedule.
TEST_F(RunScheduleSystemdTest, RunsInTheSameWinePrefix) {
  const std::string prefix = temp_.Join("my \"games\" 100%\\wine");
  ScopedEnv set_prefix("WINEPREFIX", prefix.c_str());
  SetRunSchedule(RunSchedule::kDaily);
  std::string escaped = prefix;
  for (std::size_t at = 0; (at = escaped.find_first_of("\"\\%", at)) != std::string::npos;
       at += 2) {
    escaped.insert(at, escaped[at] == '%' ? "%" : "\\");
  }
  EXPECT_EQ(ReadFileBytes(service_drop_in_),
            "# Written by quillet-updater --schedule; removed by --schedule off.\n"
            "[Service]\nEnvironment=\"WINEPREFIX=" + escaped + "\"\n");
  SetRunSchedule(RunSchedule::kOff);
  EXPECT_FALSE(PathExists(service_drop_in_));
}

TEST_F(RunScheduleSystemdTest, Refusals) {
  struct Case {
    const char* wine_prefix;
    const char* fail_on;
    bool has_systemctl;
    RunSchedule schedule;
    std::string error;
    std::string calls;  // up to the failure
  };
  const Case cases[] = {
      {nullptr, "enable", true, RunSchedule::kDaily,
       "systemctl --user enable quillet-updater.timer failed: Failed to connect to bus: No "
       "medium found",
       "--user daemon-reload\n--user enable quillet-updater.timer\n"},
      {nullptr, "disable", true, RunSchedule::kOff,
       "systemctl --user disable --now quillet-updater.timer failed: Failed to connect to "
       "bus: No medium found",
       "--user disable --now quillet-updater.timer\n"},
      {nullptr, "", false, RunSchedule::kWeekly,
       "systemctl was not found: scheduled runs need systemd", ""},
      // Refused before anything is written or turned on.
      {"games/wine", "", true, RunSchedule::kDaily,
       "WINEPREFIX is not an absolute path: the scheduled runs would not find the Wine prefix "
       "\"games/wine\"",
       ""},
      {"/home/a\nOnCalendar=minutely", "", true, RunSchedule::kDaily,
       "WINEPREFIX holds a control character", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ScopedEnv set_prefix("WINEPREFIX", c.wine_prefix);
    StubSystemctl(c.fail_on);
    if (!c.has_systemctl) RemoveFile(bin_ + "/systemctl");
    try {
      SetRunSchedule(c.schedule);
      ADD_FAILURE() << "no error";
    } catch (const QuilletError& error) {
      EXPECT_EQ(error.what(), c.error);
    }
    EXPECT_EQ(Calls(), c.calls);
    if (c.wine_prefix != nullptr) {
      EXPECT_FALSE(PathExists(service_drop_in_));
    }
  }
}

// systemd itself reads the shipped timer with the drop-in written here without a word.
TEST_F(RunScheduleSystemdTest, SystemdTakesTheDropIn) {
  if (access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze";
  SetRunSchedule(RunSchedule::kWeekly);
  const std::string runtime = temp_.Join("runtime");
  mkdir(runtime.c_str(), 0700);
  const std::string output = temp_.Join("verify.txt");
  const std::string command = "XDG_RUNTIME_DIR='" + runtime + "' /usr/bin/systemd-analyze --user "
                              "verify --man=no '" QUILLET_SOURCE_DIR
                              "/packaging/quillet-updater.timer' > '" + output + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadFileBytes(output);
  EXPECT_EQ(ReadFileBytes(output), "");
}

// The shipped service starts the run the Windows task starts.
TEST(RunScheduleUnitsTest, ServiceRunsTheScheduledCommand) {
  const std::string service = ReadFileBytes(QUILLET_SOURCE_DIR "/packaging/quillet-updater.service");
  EXPECT_NE(service.find(std::string("\nExecStart=/usr/bin/quillet-updater ") +
                         kScheduledRunArguments + "\n"),
            std::string::npos);
}

}  // namespace
}  // namespace quillet
