#include "app/presenter.h"
#include "app/unattended_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/file_system.h"
#include "platform/http_client.h"
#include "platform/quillet_error.h"
#include "tests/app/fake_view.h"
#include "tests/app/fixtures/signed_page.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/http_test_server.h"
#include "tests/support/memory_release_state.h"
#include "tests/support/scripted_elevation.h"
#include "tests/support/scripted_self_replacement.h"
#include "tests/support/product_machine.h"
#include "tests/support/temp_dir.h"
#include "tools/patch_maker.h"
#include "tools/windows_file_bytes.h"
#include "upgrade/crc32.h"
#include "upgrade/patch_container.h"

namespace quillet {
namespace {

using testing::FakeView;
using testing::HttpTestServer;
using testing::TempDir;
using testing::WriteFileBytes;

constexpr const char* kInstallDos = "C:\\Program Files\\Marnhold\\Tobrin's Quillet\\quillet.exe";
constexpr const char* kProductFolder = "drive_c/Program Files/Marnhold/Tobrin's Quillet/";
constexpr int kTenFortyTwo = 10 * 3600 + 42 * 60 + 7;  // 10:42:07

class RecordingDesktop : public Desktop {
 public:
  std::vector<std::string> opened;
  bool product_open = false;
  bool IsWindowPresent(std::string_view) override { return product_open; }
  void OpenUrl(const std::string& address) override { opened.push_back(address); }
};

// Settings whose values are all stored with a type other than text.
class WrongTypeSettings : public ProductSettings {
 public:
  std::string ReadText(std::string_view name) override {
    throw QuilletError("The setting \"" + std::string(name) + "\" is not text");
  }
};

// The product's data in a temporary folder (a Wine-style prefix on Linux), a served
// update folder, the services, a clock the test moves, and the presenter on a fake view.
class PresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_folder_ = std::filesystem::current_path();
    std::filesystem::create_directories(server_root_);
    std::filesystem::create_directories(current_);
    std::filesystem::current_path(current_);
    settings_ = machine_.MakeSettings();
  }
  void TearDown() override {
    presenter_.reset();
    std::filesystem::current_path(saved_folder_);
  }

  Presenter& Open() {
    server_ = std::make_unique<HttpTestServer>(testing::ServeFolder(server_root_));
    PresenterSettings settings;
    settings.update_server = server_->base_url();
    settings.feedback_address = "feedback@quillet.example";
    settings.work_folder = work_;
    settings.read_computer_info = [] {
      ComputerInfo computer;
      computer.os_name = "Debian";
      computer.bios_year = 2014;
      computer.bios_month = 4;
      computer.bios_day = 1;
      return computer;
    };
    settings.time_format.twelve_hour = true;
    settings.time_format.am_designator = "AM";
    settings.time_format.pm_designator = "PM";
    settings.local_time_of_day = [this] {
      ++time_of_day_reads_;
      return time_of_day_;
    };
    // The test's seconds stand in for the wall clock's: what matters is when they change.
    settings.wall_second = [this] { return time_of_day_; };
    settings.now = [this] { return now_; };
    settings.cancel_transfers = [this] { ++cancels_; };
    presenter_ = std::make_unique<Presenter>(
        PlatformServices{*settings_, *paths_, *files_, http_, desktop_, *shortcuts_, *versions_,
                         signatures_, release_state_, elevation_, self_replacement_},
        settings);
    presenter_->SetView(&view_);
    return *presenter_;
  }

  std::string ProductFile(std::string_view name) const {
    return prefix_ + kProductFolder + std::string(name);
  }

  // An installed 2.0.0.9; the server announces `version_line` and serves a container
  // (spoilt when `spoil`) and the help file.
  void LayOut(const std::string& version_line, bool spoil = false) {
    machine_.WriteSettings({{"regpath", kInstallDos}});
    WriteFileBytes(ProductFile("quillet.exe"), old_bytes_);
    WriteFileBytes(server_root_ + "KolvNewsUpdates/regupgradecheck.html",
                   "<html>\r\n" + version_line + "\r\n</html>\r\n");
    const std::string name = PatchName(Crc32Update(0, old_bytes_.data(), old_bytes_.size()));
    WriteFileBytes(server_root_ + "updates/" + name,
                   spoil ? std::string("spoilt") : MakePatchContainer(old_bytes_, new_bytes_));
    WriteFileBytes(server_root_ + "updates/tobrinsquillet.chm", "help");
  }

  TempDir dir_;
  std::string prefix_ = dir_.Join("prefix/");
  testing::ProductMachine machine_{prefix_};
  std::string server_root_ = dir_.Join("server/");
  std::string current_ = dir_.Join("current/");
  std::string work_ = dir_.Join("work/");
  std::filesystem::path saved_folder_;
  std::unique_ptr<ProductSettings> settings_;
  std::unique_ptr<PathMapper> paths_ = machine_.MakePaths();
  std::unique_ptr<testing::FaultyFileSystem> files_ = std::make_unique<testing::FaultyFileSystem>();
  HttpClient http_;
  RecordingDesktop desktop_;
  std::unique_ptr<Shortcuts> shortcuts_ = MakeNativeShortcuts();
  std::unique_ptr<VersionResources> versions_ = MakeNativeVersionResources();
  ReleaseSignatures signatures_{""};
  testing::MemoryReleaseState release_state_;
  testing::ScriptedElevation elevation_;
  testing::ScriptedSelfReplacement self_replacement_;
  std::unique_ptr<HttpTestServer> server_;
  std::string old_bytes_ = MakePeWithVersion("2.0.0.9");
  std::string new_bytes_ = MakePeWithVersion("2.1.0.5") + std::string(20000, 'n');

  int time_of_day_ = kTenFortyTwo;
  int time_of_day_reads_ = 0;
  std::chrono::steady_clock::time_point now_{};
  int cancels_ = 0;
  FakeView view_;
  std::unique_ptr<Presenter> presenter_;
};

TEST_F(PresenterTest, ShowsTheStartState) {
  Open();
  EXPECT_EQ(view_.status_caption, "Status: Ready");
  EXPECT_EQ(view_.window_caption, "Quillet Upgrader V2.0 \u00a9 2026 Marnhold Labs");
  EXPECT_TRUE(view_.install_enabled);
  EXPECT_FALSE(view_.busy);
  EXPECT_EQ(view_.gauge, std::vector<int>{0});
  EXPECT_TRUE(view_.lines.empty());
}

TEST_F(PresenterTest, GaugeShowsDownloadShare) {
  struct Case {
    std::int64_t received;
    std::int64_t length;
    int shown;
  };
  const Case cases[] = {
      {1000, 2000, 50},
      {2, 3, 66},  // truncated, not rounded
      {2000, 2000, 100},
      {1000, -1, 0},  // no length announced
      {0, 0, 0},
      {5000, 2000, 100},  // more than announced is clamped
      {15'000'000'000, 30'000'000'000, 50},  // received × 100 would overflow 32 bits
  };
  Presenter& presenter = Open();
  for (const Case& c : cases) {
    presenter.SetGauge(37);
    presenter.HttpCli1DocData(c.received, c.length);
    presenter.FlushStatus();
    EXPECT_EQ(view_.gauge.back(), c.shown) << c.received << " of " << c.length;
  }
}

TEST_F(PresenterTest, GaugeClamps) {
  Presenter& presenter = Open();
  for (const auto& [given, shown] : {std::pair{-5, 0}, std::pair{150, 100}, std::pair{42, 42}}) {
    presenter.SetGauge(given);
    presenter.FlushStatus();
    EXPECT_EQ(view_.gauge.back(), shown);
  }
}

// Whatever mix of appends and removals came before, the view ends up showing exactly
// what was written, time prefixes and red lines included.
TEST_F(PresenterTest, StatusLogShowsExactlyWhatWasWritten) {
  Presenter& presenter = Open();
  presenter.RemoveLastLine();  // on an empty log: nothing happens
  presenter.LogLine(" Trying to Qualify x");
  presenter.AppendLine("without time");
  time_of_day_ = 15 * 3600 + 4 * 60 + 59;
  presenter.LogLine(" Processing 0%");
  for (int p = 0; p <= 5000; ++p) {
    presenter.SetGauge(p / 50);
    presenter.RemoveLastLine();
    presenter.LogLine(" Processing " + std::to_string(p / 50) + "%");
    presenter.ProcessMessages();
    now_ += std::chrono::milliseconds(1);
  }
  presenter.LogRedLine(" No Registered Update Available for quillet.exe.");
  presenter.LogLine(" after the red line");
  presenter.FlushStatus();
  presenter.RemoveLastLine();
  presenter.AppendLine("Error On New File Rename");
  presenter.FlushStatus();

  EXPECT_EQ(view_.Texts(),
            (std::vector<std::string>{"10:42:07 AM Trying to Qualify x", "without time",
                                      "3:04:59 PM Processing 100%",
                                      "3:04:59 PM No Registered Update Available for quillet.exe.",
                                      "Error On New File Rename"}));
  std::vector<bool> red;
  for (const LogEntry& line : view_.lines) red.push_back(line.red);
  EXPECT_EQ(red, (std::vector<bool>{false, false, false, true, false}));
  EXPECT_EQ(view_.gauge.back(), 100);
}

// Progress reported past 100 (an old file longer than the patch body) is drawn no more
// often than any other progress, and the line the apply ends with still shows.
TEST_F(PresenterTest, ProgressPastTheEndIsThrottled) {
  Presenter& presenter = Open();
  presenter.LogLine(" Processing 0%");
  const int redraws_before = view_.redraws;
  // The clock stands still: a whole run falls inside one drawing interval.
  for (int p = 99; p < 20000; ++p) {
    presenter.SetGauge(p);
    presenter.RemoveLastLine();
    presenter.LogLine(" Processing " + std::to_string(p) + "%");
    presenter.ProcessMessages();
  }
  // Arriving at 100 and the line after it are drawn at once; nothing after them within
  // the interval.
  EXPECT_EQ(view_.redraws - redraws_before, 2);
  EXPECT_EQ(view_.Texts(), std::vector<std::string>{"10:42:07 AM Processing 100%"});

  // The apply's own end, right after: shown at once all the same.
  presenter.SetGauge(100);
  presenter.RemoveLastLine();
  presenter.LogLine(" Processing 100%");
  EXPECT_EQ(view_.Texts(), std::vector<std::string>{"10:42:07 AM Processing 100%"});
  EXPECT_EQ(view_.gauge.back(), 100);
  EXPECT_EQ(view_.redraws - redraws_before, 4);
}

TEST_F(PresenterTest, RedrawsAboutTwentyTimesASecond) {
  Presenter& presenter = Open();
  const int redraws_before = view_.redraws;
  presenter.LogLine(" Processing 0%");
  // Ten seconds of progress reported every millisecond, below and past 100.
  for (int ms = 0; ms < 10'000; ++ms) {
    presenter.SetGauge(ms / 50);
    presenter.RemoveLastLine();
    presenter.LogLine(" Processing " + std::to_string(ms / 50) + "%");
    presenter.ProcessMessages();
    now_ += std::chrono::milliseconds(1);
  }
  const int redraws = view_.redraws - redraws_before;
  EXPECT_GE(redraws, 190);
  EXPECT_LE(redraws, 202);
}

// Progress comes for every 1024 bytes of an apply. A report in the same second and at the
// same percentage reads no time of day and changes nothing on screen, and the window's
// events are processed on an interval rather than at every report; the next second is
// read once and shown.
TEST_F(PresenterTest, RepeatedProgressCostsNoTimeReadNorRedraw) {
  Presenter& presenter = Open();
  int events = 0;
  view_.on_process_events = [&events] { ++events; };
  const auto report = [&presenter] {
    presenter.SetGauge(42);
    presenter.RemoveLastLine();
    presenter.LogLine(" Processing 42%");
    presenter.ProcessMessages();
  };
  presenter.LogLine(" Processing 0%");
  report();
  presenter.FlushStatus();
  const int reads_before = time_of_day_reads_;
  const int redraws_before = view_.redraws;
  const std::size_t gauge_before = view_.gauge.size();
  events = 0;

  constexpr auto kEvery = std::chrono::milliseconds(1);
  constexpr int kReports = 10'000;
  for (int i = 0; i < kReports; ++i) {
    now_ += kEvery;
    report();
  }
  EXPECT_EQ(time_of_day_reads_, reads_before);
  EXPECT_EQ(view_.redraws, redraws_before);
  EXPECT_EQ(view_.gauge.size(), gauge_before);
  EXPECT_EQ(events, kReports * kEvery / Presenter::kEventInterval);

  ++time_of_day_;
  for (int i = 0; i < 100; ++i) {
    now_ += kEvery;
    report();
  }
  EXPECT_EQ(time_of_day_reads_, reads_before + 1);
  EXPECT_EQ(view_.redraws, redraws_before + 1);
  EXPECT_EQ(view_.Texts(), std::vector<std::string>{"10:42:08 AM Processing 42%"});
}

// The last line removed and a line written after it: only a line that differs in text or
// colour is drawn again.
TEST_F(PresenterTest, LineWrittenAgainIsDrawnOnlyWhenItDiffers) {
  struct Case {
    const char* name;
    std::function<void(Presenter&)> write;
    bool redrawn;
    bool red;
  };
  const Case cases[] = {
      {"the same line", [](Presenter& p) { p.LogLine(" Checking Website"); }, false, false},
      {"the same text without time",
       [](Presenter& p) { p.AppendLine("10:42:07 AM Checking Website"); }, false, false},
      {"the same line in red", [](Presenter& p) { p.LogRedLine(" Checking Website"); }, true,
       true},
      {"another line", [](Presenter& p) { p.LogLine(" Download Error"); }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view_ = FakeView();
    Presenter& presenter = Open();
    presenter.LogLine(" Checking Website");
    presenter.FlushStatus();
    const int redraws_before = view_.redraws;
    presenter.RemoveLastLine();
    c.write(presenter);
    presenter.FlushStatus();
    EXPECT_EQ(view_.redraws - redraws_before, c.redrawn ? 1 : 0);
    ASSERT_EQ(view_.lines.size(), 1u);
    EXPECT_EQ(view_.lines[0].red, c.red);
  }
}

TEST_F(PresenterTest, AboutBox) {
  Open().btnAboutClick();
  ASSERT_EQ(view_.boxes.size(), 1u);
  EXPECT_EQ(view_.boxes[0].kind, "inform");
  EXPECT_EQ(view_.boxes[0].title, "Quillet Updater");
  EXPECT_EQ(view_.boxes[0].text.rfind(
                "Quillet Upgrader V2.0.  This program upgrades Tobrins Quillet to the latest "
                "version.",
                0),
            0u);
  EXPECT_NE(view_.boxes[0].text.find("web"), std::string::npos);
}

// A failure ends the command in the error box; the window stays usable.
TEST_F(PresenterTest, FailureEndsInErrorBox) {
  LayOut("regupgradeversion=2.1.0");
  Presenter& presenter = Open();
  presenter.btnInstallClick();
  ASSERT_EQ(view_.boxes.size(), 1u);
  EXPECT_EQ(view_.boxes[0].kind, "error");
  EXPECT_EQ(view_.boxes[0].title, "Quillet Updater");
  EXPECT_EQ(view_.boxes[0].text, "'' is not a valid integer value");
  EXPECT_TRUE(view_.install_enabled);
  EXPECT_FALSE(view_.busy);
  EXPECT_FALSE(presenter.CommandRunning());
  EXPECT_EQ(view_.Texts().back(), "10:42:07 AM Latest registered version is: 2.1.0");
}

TEST_F(PresenterTest, BrowseStartsInTheProductFolderWhereThere) {
  for (const bool folder_exists : {true, false}) {
    SCOPED_TRACE(folder_exists);
    std::filesystem::remove_all(prefix_ + kProductFolder);
    if (folder_exists) std::filesystem::create_directories(prefix_ + kProductFolder);
    Presenter& presenter = Open();
    view_.browse_folders.clear();
    // No settings and no shortcuts: the user is asked to look for the product.
    presenter.btnInstallClick();
    ASSERT_EQ(view_.browse_folders.size(), 1u);
    if (folder_exists) {
      // The same folder, spelt as the system reaches it (Windows keeps the case asked for).
      std::error_code error;
      EXPECT_TRUE(std::filesystem::equivalent(
          testing::PathFromUtf8(view_.browse_folders[0]),
          testing::PathFromUtf8(prefix_ + "drive_c/Program Files/Marnhold/Tobrin's Quillet"),
          error))
          << view_.browse_folders[0];
    } else {
      EXPECT_EQ(view_.browse_folders[0], "");
    }
  }
}

// A close asked for while a command runs cancels the transfer in progress and waits for
// the command; the window then closes with the feedback question as usual.
TEST_F(PresenterTest, CloseDuringCommandCancelsTransfersAndWaits) {
  Presenter& presenter = Open();
  EXPECT_EQ(cancels_, 0);
  bool closed_at_once = true;
  view_.answers = {false};  // no help file
  view_.on_box = [&](const FakeView::Box& box) {
    if (box.text.rfind("Do you want to update the help file?", 0) == 0) {
      closed_at_once = presenter.CloseRequested();
      // A transfer the command goes on to start is cancelled at its first wait too.
      presenter.ProcessMessages();
    }
  };
  presenter.btnUpdateHelpClick();
  EXPECT_FALSE(closed_at_once);
  EXPECT_EQ(cancels_, 2);
  presenter.ProcessMessages();  // the command has ended: nothing more to cancel
  EXPECT_EQ(cancels_, 2);
  EXPECT_EQ(view_.close_calls, 1);
  ASSERT_EQ(view_.boxes.size(), 1u);  // no feedback question yet

  view_.on_box = nullptr;
  view_.answers = {false};
  EXPECT_TRUE(presenter.CloseRequested());
  EXPECT_EQ(cancels_, 2);  // nothing runs: nothing to cancel
  ASSERT_EQ(view_.boxes.size(), 2u);
  EXPECT_EQ(view_.boxes[1].text, "Would you like to leave us some feedback?");
  EXPECT_EQ(view_.boxes[1].title, "Confirm");
  EXPECT_EQ(view_.ask_buttons[1], Buttons::kYesNo);
  EXPECT_TRUE(desktop_.opened.empty());
}

TEST_F(PresenterTest, FeedbackYesPreparesTheAddress) {
  WriteFileBytes(ProductFile("quillet.exe"), "product bytes");
  machine_.WriteSettings({{"regpath", kInstallDos},
                          {"path", "C:\\Program Files\\Marnhold\\missing.dat"}});
  Presenter& presenter = Open();
  EXPECT_TRUE(presenter.CloseRequested());
  ASSERT_EQ(desktop_.opened.size(), 1u);
  const std::string& address = desktop_.opened[0];
  EXPECT_EQ(address.rfind("mailto:feedback@quillet.example?subject=Tobrins Quillet Automated "
                          "Feedback KolvUpgraderV2.0&body=Please send us your feedback!%0A",
                          0),
            0u);
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08X", Crc32Update(0, "product bytes", 13));
  EXPECT_NE(address.find(std::string("%0ACRC32: ") + crc + "%0ACRC32: 00000000%0A"),
            std::string::npos);
  EXPECT_NE(address.find("%0AOS: Debian %0A"), std::string::npos);
  EXPECT_NE(address.find(" 4/1/14%0AScreen: 1920x1080x24  Monitors = 2%0A%0A"), std::string::npos);
}

TEST_F(PresenterTest, FeedbackWithWrongSettingTypeStillCloses) {
  settings_ = std::make_unique<WrongTypeSettings>();
  Presenter& presenter = Open();
  EXPECT_TRUE(presenter.CloseRequested());
  ASSERT_EQ(view_.boxes.size(), 1u);
  EXPECT_EQ(view_.boxes[0].kind, "error");
  EXPECT_EQ(view_.boxes[0].text, "The setting \"path\" is not text");
  EXPECT_TRUE(desktop_.opened.empty());
}

// The administrator's window closes without the question: no mail program started and
// no file's checksum read with administrator rights.
TEST_F(PresenterTest, AdministratorWindowClosesWithoutFeedback) {
  WriteFileBytes(ProductFile("quillet.exe"), "product bytes");
  machine_.WriteSettings({{"regpath", kInstallDos}});
  elevation_.administrator_run = true;
  Presenter& presenter = Open();
  EXPECT_TRUE(presenter.CloseRequested());
  EXPECT_TRUE(view_.boxes.empty());
  EXPECT_TRUE(desktop_.opened.empty());
}

// How an Install with nobody at the keyboard ends, as the program's exit status.
TEST_F(PresenterTest, UnattendedOutcome) {
  struct Case {
    const char* name;
    const char* version_line;  // nullptr: nothing installed, nothing served
    bool spoil_container;
    bool serve_page;
    ExitStatus expected;
  };
  const Case cases[] = {
      {"upgraded", "regupgradeversion=2.1.0.5", false, true, ExitStatus::kDone},
      {"already the latest", "regupgradeversion=2.0.0.9", false, true, ExitStatus::kDone},
      {"no version page", "regupgradeversion=2.1.0.5", false, false,
       ExitStatus::kConnectionError},
      {"spoilt container", "regupgradeversion=2.1.0.5", true, true, ExitStatus::kFileNotUpgraded},
      {"nothing installed", nullptr, false, true, ExitStatus::kNoInstalledCopy},
      {"invalid version", "regupgradeversion=2.1", false, true, ExitStatus::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(server_root_);
    std::filesystem::remove_all(prefix_ + "drive_c");
    std::filesystem::create_directories(prefix_ + "drive_c");
    machine_.RemoveSettings();
    std::filesystem::create_directories(server_root_);
    if (c.version_line) LayOut(c.version_line, c.spoil_container);
    if (!c.serve_page) std::filesystem::remove_all(server_root_ + "KolvNewsUpdates");
    view_ = FakeView();
    Presenter& presenter = Open();
    EXPECT_EQ(presenter.RunUnattended(), c.expected);
    // Ending the run asks nothing more.
    const std::size_t boxes = view_.boxes.size();
    EXPECT_TRUE(presenter.CloseRequested());
    EXPECT_EQ(view_.boxes.size(), boxes);
    EXPECT_TRUE(desktop_.opened.empty());
  }
}

// Nobody is there to close the product: the unattended run waits as long as it was told,
// then ends with a status of its own, having changed nothing.
TEST_F(PresenterTest, UnattendedRunDoesNotWaitForeverForTheProduct) {
  LayOut("regupgradeversion=2.1.0.5");
  desktop_.product_open = true;
  Presenter& presenter = Open();
  UnattendedView unattended(stdout, &view_, std::chrono::seconds(0));
  presenter.SetView(&unattended);
  EXPECT_EQ(presenter.RunUnattended(), ExitStatus::kProductRunning);
  presenter.FlushStatus();
  ASSERT_FALSE(view_.Texts().empty());
  EXPECT_EQ(view_.Texts().back(),
            "10:42:07 AM Tobrin's Quillet is still running after 0 seconds; nothing was updated");
  EXPECT_EQ(testing::ReadFileBytes(ProductFile("quillet.exe")), old_bytes_);
  EXPECT_TRUE(view_.boxes.empty()) << "no error box";
}

// A product folder this process may not write: where the program can be started again
// with administrator rights, the run says so and (with a window, in a build that checks
// releases) asks, hands the user's settings over and closes without the feedback question;
// otherwise the folder's error.
TEST_F(PresenterTest, FolderNeedingAdministratorRights) {
  struct Case {
    const char* name;
    bool can_start;
    bool unattended;
    bool keyed;
    bool answer;
    bool start_succeeds;
    // What follows.
    ExitStatus status;  // of the unattended run, or how the window's command ended
    bool asked;
    bool handed_over;
    bool error_box;
    const char* last_line;
  };
  const char* const kNeeded = "Administrator rights are needed to update ";
  const Case cases[] = {
      {"already administrator", false, true, true, true, true, ExitStatus::kFailed, false, false,
       true, nullptr},
      {"unattended", true, true, true, true, true, ExitStatus::kNeedsAdministrator, false, false,
       false, kNeeded},
      {"unattended without a key", true, true, false, true, true,
       ExitStatus::kNeedsAdministrator, false, false, false, kNeeded},
      {"window without a key", true, false, false, true, true, ExitStatus::kDone, false, false,
       false,
       "This updater does not check releases with a signature, so it does not update as "
       "administrator"},
      {"window, declined", true, false, true, false, true, ExitStatus::kDone, true, false, false,
       kNeeded},
      {"window, not started", true, false, true, true, false, ExitStatus::kDone, true, true,
       false, "Quillet Updater was not started as administrator"},
      {"window, started", true, false, true, true, true, ExitStatus::kDone, true, true, false,
       "Continuing as administrator"},
  };
  const std::string folder = prefix_ + kProductFolder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayOut("regupgradeversion=2.1.0.5");
    machine_.WriteSettings({{"regpath", kInstallDos}, {"proxyPass", "secret"}});
    const std::string page = server_root_ + "KolvNewsUpdates/regupgradecheck.html";
    if (c.keyed) {
      testing::WriteFileBytes(page, std::string(testing::kSignedPage, sizeof testing::kSignedPage - 1));
      testing::WriteFileBytes(page + ".sig", std::string(testing::kSignedPageSignature,
                                                         sizeof testing::kSignedPageSignature - 1));
    }
    signatures_ = ReleaseSignatures(c.keyed ? testing::kSignedPageKey : "");
    release_state_ = testing::MemoryReleaseState();
    elevation_ = testing::ScriptedElevation();
    elevation_.can_start = c.can_start;
    elevation_.start_succeeds = c.start_succeeds;
    files_->unwritable_folders = {folder};
    view_ = FakeView();
    view_.answers = {c.answer};
    Presenter& presenter = Open();

    if (c.unattended) {
      EXPECT_EQ(presenter.RunUnattended(), c.status);
    } else {
      presenter.btnInstallClick();
    }
    presenter.FlushStatus();

    const bool asked = !view_.boxes.empty() && view_.boxes[0].kind == "ask";
    EXPECT_EQ(asked, c.asked);
    if (asked) {
      EXPECT_EQ(view_.boxes[0].text, "Administrator rights are needed to update the files in \"" +
                                         folder + "\".  Do you want to continue as administrator?");
      EXPECT_EQ(view_.ask_buttons[0], Buttons::kYesNo);
    }
    EXPECT_EQ(!elevation_.hand_overs.empty(), c.handed_over);
    if (!elevation_.hand_overs.empty()) {
      const HandOver& given = elevation_.hand_overs[0];
      EXPECT_EQ(given.settings.at("regpath"), kInstallDos);
      EXPECT_EQ(given.settings.at("proxyPass"), "secret");
    }
    const bool error_box = !view_.boxes.empty() && view_.boxes.back().kind == "error";
    EXPECT_EQ(error_box, c.error_box);
    if (error_box) {
      EXPECT_EQ(view_.boxes.back().text, "Cannot update the files in \"" + folder +
                                             "\": this user may not make files in that folder");
    }
    if (c.last_line != nullptr) {
      const std::string expected = std::string("10:42:07 AM ") + c.last_line;
      EXPECT_EQ(view_.Texts().back().substr(0, expected.size()), expected);
    }
    EXPECT_EQ(testing::ReadFileBytes(ProductFile("quillet.exe")), old_bytes_);
    // Started as administrator, this window closes at once and asks nothing more.
    const bool started = c.handed_over && c.start_succeeds;
    EXPECT_EQ(view_.close_calls, started ? 1 : 0);
    if (started) {
      const std::size_t boxes = view_.boxes.size();
      EXPECT_TRUE(presenter.CloseRequested());
      EXPECT_EQ(view_.boxes.size(), boxes);
    }
    presenter_.reset();
  }
}

}  // namespace
}  // namespace quillet
