// What the person is told after an unattended run, and the count of runs that could not
// reach the update server.

#include "app/run_notification.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/quillet_error.h"

namespace quillet {
namespace {

using Outcome = VersionPageOutcome;

InstallSummary Summary(Outcome page, const std::string& latest = "2.1.0.5", int tried = 0,
                       int upgraded = 0) {
  InstallSummary summary;
  summary.version_page = page;
  summary.latest_version = latest;
  summary.files_tried = tried;
  summary.files_upgraded = upgraded;
  summary.up_to_date = page == Outcome::kReceived && tried == 0;
  summary.connection_error = page != Outcome::kReceived && page != Outcome::kNotAsked;
  return summary;
}

// Calls NotificationAfterRun directly, with no notifier and no stored count, so the table settles
// only which text a status, a summary and a streak lead to.
TEST(RunNotificationTest, WhatThePersonIsTold) {
  constexpr const char* kUpdated = "Tobrin's Quillet was updated to 2.1.0.5.";
  constexpr const char* kAdministrator =
      "Updating Tobrin's Quillet to 2.1.0.5 needs administrator rights. Click here to continue.";
  constexpr const char* kExpired =
      "Tobrin's Quillet cannot be updated: the update server's release page has expired. "
      "Please contact Marnhold Labs.";
  constexpr const char* kUntrusted =
      "Tobrin's Quillet cannot be updated: the update server's release page could not be "
      "trusted. Please contact Marnhold Labs.";
  constexpr const char* kUnreachable =
      "Quillet Updater could not reach the update server in its last 3 runs. Please check the "
      "internet connection.";
  struct Case {
    const char* name;
    ExitStatus status;
    InstallSummary summary;
    // The streak with the run itself already counted: CountFailedConnection turns 2 into 3, and 3
    // is the value that brings the text.
    std::uint64_t failed_connections;
    const char* body;  // nullptr: nothing is shown
    bool asks_to_be_chosen;
  };
  // The status alone does not settle the text. kConnectionError leads to the expired, untrusted or
  // unreachable text, or to none, by version_page and the streak; kDone is silent when no file was
  // tried.
  const Case cases[] = {
      {"updated", ExitStatus::kDone, Summary(Outcome::kReceived, "2.1.0.5", 2, 2), 0, kUpdated,
       false},
      // Install asked nothing of the server when it had no installed version to compare.
      {"updated, version unknown", ExitStatus::kDone, Summary(Outcome::kNotAsked, "", 1, 1), 0,
       "Tobrin's Quillet was updated.", false},
      {"latest version", ExitStatus::kDone, Summary(Outcome::kReceived), 0, nullptr, false},
      {"administrator rights", ExitStatus::kNeedsAdministrator, Summary(Outcome::kReceived), 0,
       kAdministrator, true},
      {"administrator rights, version unknown", ExitStatus::kNeedsAdministrator,
       Summary(Outcome::kNotAsked, ""), 0,
       "Updating Tobrin's Quillet needs administrator rights. Click here to continue.", true},
      {"expired", ExitStatus::kConnectionError, Summary(Outcome::kExpired, "0.0.0.0"), 0, kExpired,
       false},
      {"untrusted", ExitStatus::kConnectionError, Summary(Outcome::kUntrusted, "0.0.0.0"), 0,
       kUntrusted, false},
      // Refused while upgrading a copy found without a version to compare.
      {"untrusted, no version", ExitStatus::kFileNotUpgraded, Summary(Outcome::kUntrusted, "", 1),
       0, kUntrusted, false},
      {"unreachable once", ExitStatus::kConnectionError, Summary(Outcome::kNotReceived, "0.0.0.0"),
       1, nullptr, false},
      {"unreachable twice", ExitStatus::kConnectionError,
       Summary(Outcome::kNotReceived, "0.0.0.0"), 2, nullptr, false},
      {"unreachable 3 times", ExitStatus::kConnectionError,
       Summary(Outcome::kNotReceived, "0.0.0.0"), 3, kUnreachable, false},
      // Told once a streak, not every run after.
      {"unreachable 4 times", ExitStatus::kConnectionError,
       Summary(Outcome::kNotReceived, "0.0.0.0"), 4, nullptr, false},
      // A count left from earlier runs says nothing about a run that connected.
      {"connected after failures", ExitStatus::kDone, Summary(Outcome::kReceived), 3, nullptr,
       false},
      {"a file not upgraded", ExitStatus::kFileNotUpgraded,
       Summary(Outcome::kReceived, "2.1.0.5", 2, 1), 0, nullptr, false},
      {"no installed copy", ExitStatus::kNoInstalledCopy, Summary(Outcome::kNotAsked, ""), 0,
       nullptr, false},
      {"product open", ExitStatus::kProductRunning, Summary(Outcome::kReceived), 0, nullptr,
       false},
      {"failed", ExitStatus::kFailed, Summary(Outcome::kReceived), 0, nullptr, false},
  };
  for (const Case& c : cases) {
    // Names the row in a failure, as all rows share the assertions below.
    SCOPED_TRACE(c.name);
    const std::optional<Notification> notification =
        NotificationAfterRun(c.status, c.summary, c.failed_connections);
    if (c.body == nullptr) {
      // The optional is dereferenced only when the expectation fails, which is when it holds a
      // value.
      EXPECT_FALSE(notification) << notification->body;
      continue;
    }
    // Leaves the test at once, since the lines below dereference the optional; later rows are then
    // not run.
    ASSERT_TRUE(notification);
    EXPECT_EQ(notification->title, "Quillet Updater");
    EXPECT_EQ(notification->body, c.body);
    EXPECT_EQ(notification->asks_to_be_chosen, c.asks_to_be_chosen);
  }
}

// Keeps the count in memory. Tests set `count` to act out earlier runs and read it back to see
// what the next run would find.
class MemoryConnectionFailures : public ConnectionFailures {
 public:
  std::uint64_t count = 0;
  // Successful writes only: a Record that throws leaves both this and `count` as they were.
  int writes = 0;
  bool fail_writes = false;

  std::uint64_t Count() override { return count; }
  void Record(std::uint64_t value) override {
    // Thrown before anything changes, as when storing fails outright. The message comes back in
    // the diagnostics that ACountThatCannotBeWrittenStillLetsTheRunTell expects.
    if (fail_writes) throw QuilletError("Cannot write failed-connections: Read-only file system");
    count = value;
    ++writes;
  }
};

TEST(RunNotificationTest, CountsRunsInARowThatCouldNotConnect) {
  struct Case {
    Outcome page;
    std::uint64_t before;
    std::uint64_t after;
    // 0 where the stored value would stay the same, so a run that connects with no streak behind
    // it writes nothing.
    int writes;
  };
  const Case cases[] = {
      {Outcome::kNotReceived, 0, 1, 1},
      {Outcome::kNotReceived, 2, 3, 1},
      {Outcome::kReceived, 2, 0, 1},
      // A refused page came from a server that answered.
      {Outcome::kExpired, 5, 0, 1},
      {Outcome::kUntrusted, 1, 0, 1},
      {Outcome::kReceived, 0, 0, 0},
      // Nothing was asked of the server: the streak neither grows nor ends.
      {Outcome::kNotAsked, 2, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.page));
    // New for each row, so `writes` starts from 0.
    MemoryConnectionFailures record;
    record.count = c.before;
    // The returned count and the stored one are checked apart: one serves this run, the other the
    // next.
    EXPECT_EQ(CountFailedConnection(record, Summary(c.page)), c.after);
    EXPECT_EQ(record.count, c.after);
    EXPECT_EQ(record.writes, c.writes);
  }
}

// Answers each Show with `result` and keeps what it was given. The notification is recorded
// whatever the answer, so `shown` counts attempts, including those answered kNotShown.
class ScriptedNotifier : public Notifier {
 public:
  NotificationResult result = NotificationResult::kShown;
  std::vector<Notification> shown;
  // From the latest Show only; a second run in the same test overwrites it.
  std::chrono::milliseconds wait{0};
  bool released_before = false;
  // Points at the fixture's flag and is read inside Show. A release that came only after Show
  // returned would therefore leave released_before false.
  const bool* released = nullptr;

  NotificationResult Show(const Notification& notification, std::chrono::milliseconds for_at_most,
                          std::string* why) override {
    shown.push_back(notification);
    wait = for_at_most;
    released_before = released != nullptr && *released;
    // The reason is filled in for kNotShown alone.
    if (result == NotificationResult::kNotShown) *why = "no notification service on the session bus";
    return result;
  }
};

// NotifyAfterRun with recording doubles; what it writes to the diagnostics is kept.
class NotifyAfterRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    diagnostics_ = std::tmpfile();
    ASSERT_NE(diagnostics_, nullptr);
    notifier_.released = &released_;
  }
  void TearDown() override { std::fclose(diagnostics_); }

  // One unattended run's ending. record_, notifier_ and the diagnostics last for the whole test,
  // so repeated calls behave as successive runs.
  void Run(ExitStatus status, const InstallSummary& summary) {
    NotifyAfterRun(status, summary,
                   {record_, notifier_, [this] {
                      // Counts attempts, including those that start_succeeds_ makes fail.
                      ++windows_started_;
                      return start_succeeds_;
                    },
                    [this] { released_ = true; }, diagnostics_});
  }
  // Returns everything written since the test began, not just the latest run's part. The rewind is
  // also what C requires between writing to a stream and reading from it.
  std::string Diagnostics() {
    std::rewind(diagnostics_);
    std::string text;
    // `c` is an int so that EOF stays distinct from every byte value.
    for (int c; (c = std::fgetc(diagnostics_)) != EOF;) text += static_cast<char>(c);
    return text;
  }

  MemoryConnectionFailures record_;
  ScriptedNotifier notifier_;
  std::FILE* diagnostics_ = nullptr;
  // Set by the release callback and not cleared between runs of one test, so it tells most about
  // the first.
  bool released_ = false;
  bool start_succeeds_ = true;
  int windows_started_ = 0;
};

TEST_F(NotifyAfterRunTest, ChoosingTheAdministratorsNotificationStartsTheWindow) {
  notifier_.result = NotificationResult::kChosen;
  Run(ExitStatus::kNeedsAdministrator, Summary(Outcome::kReceived));
  ASSERT_EQ(notifier_.shown.size(), 1u);
  EXPECT_TRUE(notifier_.shown[0].asks_to_be_chosen);
  EXPECT_EQ(notifier_.wait, kWaitForChoice);
  // Another updater (the window itself) may run while the person is waited for.
  EXPECT_TRUE(notifier_.released_before);
  EXPECT_EQ(windows_started_, 1);
  EXPECT_EQ(Diagnostics(), "");
}

TEST_F(NotifyAfterRunTest, NotChosenStartsNothing) {
  // `result` is still kShown here: the notification asked to be chosen and nobody chose it.
  Run(ExitStatus::kNeedsAdministrator, Summary(Outcome::kReceived));
  EXPECT_EQ(windows_started_, 0);
  Run(ExitStatus::kDone, Summary(Outcome::kReceived, "2.1.0.5", 1, 1));
  // `wait` now belongs to the second run, whose notification asks for nothing and has the other
  // duration.
  EXPECT_EQ(notifier_.wait, kShowNotificationFor);
  EXPECT_EQ(windows_started_, 0);
}

TEST_F(NotifyAfterRunTest, WithoutANotificationServiceTheRunSaysSoAside) {
  notifier_.result = NotificationResult::kNotShown;
  Run(ExitStatus::kDone, Summary(Outcome::kReceived, "2.1.0.5", 1, 1));
  // The attempt was made; only its answer was kNotShown.
  EXPECT_EQ(notifier_.shown.size(), 1u);
  EXPECT_EQ(Diagnostics(),
            "quillet-updater: no notification shown: no notification service on the session bus\n");
}

TEST_F(NotifyAfterRunTest, AWindowThatCannotStartIsSaidAside) {
  notifier_.result = NotificationResult::kChosen;
  start_succeeds_ = false;
  Run(ExitStatus::kNeedsAdministrator, Summary(Outcome::kReceived));
  EXPECT_EQ(Diagnostics(), "quillet-updater: the window could not be started\n");
}

TEST_F(NotifyAfterRunTest, TheThirdRunWithoutAConnectionTellsAndTheCountIsKept) {
  // The count goes 1, 2, 3, 4, and the third run alone shows something.
  for (int run = 1; run <= 4; ++run) Run(ExitStatus::kConnectionError, Summary(Outcome::kNotReceived, "0.0.0.0"));
  EXPECT_EQ(record_.count, 4u);
  ASSERT_EQ(notifier_.shown.size(), 1u);
  EXPECT_NE(notifier_.shown[0].body.find("last 3 runs"), std::string::npos);
  // Connecting sets the count back to 0 without a notification, so `shown` still holds just the
  // one.
  Run(ExitStatus::kDone, Summary(Outcome::kReceived));
  EXPECT_EQ(record_.count, 0u);
  EXPECT_EQ(notifier_.shown.size(), 1u);
}

TEST_F(NotifyAfterRunTest, ACountThatCannotBeWrittenStillLetsTheRunTell) {
  record_.fail_writes = true;
  // Nothing was asked of the server, so Record is not called and fail_writes does not matter yet.
  // The next run has to store 1, and the exception ends as one line in the diagnostics.
  Run(ExitStatus::kDone, Summary(Outcome::kNotAsked, "", 1, 1));
  EXPECT_EQ(notifier_.shown.size(), 1u);
  Run(ExitStatus::kConnectionError, Summary(Outcome::kNotReceived, "0.0.0.0"));
  EXPECT_EQ(Diagnostics(),
            "quillet-updater: runs without a connection not counted: Cannot write "
            "failed-connections: Read-only file system\n");
}

TEST_F(NotifyAfterRunTest, NothingToTellShowsNothing) {
  Run(ExitStatus::kDone, Summary(Outcome::kReceived));
  EXPECT_TRUE(notifier_.shown.empty());
  // With nothing to show there is no waiting, and the release callback is not called.
  EXPECT_FALSE(released_);
  EXPECT_EQ(Diagnostics(), "");
}

}  // namespace
}  // namespace quillet
