#include "app/unattended_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/app/fake_view.h"
#include "tests/support/temp_dir.h"

namespace quillet {
namespace {

// Everything the view writes, as text: a file in a folder of the test's own, as standard
// C offers it on every system.
class Output {
 public:
  Output() : file_(std::fopen(dir_.Join("out").c_str(), "w+b")) {
    if (file_ == nullptr) ADD_FAILURE() << "cannot create " << dir_.Join("out");
  }
  ~Output() {
    if (file_ != nullptr) std::fclose(file_);
  }
  std::FILE* file() { return file_; }
  std::string text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string all;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file_)) > 0) all.append(buffer, got);
    // The view goes on writing at the end.
    std::fseek(file_, 0, SEEK_END);
    return all;
  }

 private:
  testing::TempDir dir_;
  std::FILE* file_;
};

// Each line is written once, when the next begins: the progress line rewritten in
// place shows only in its final form; boxes keep their place among the lines.
TEST(UnattendedViewTest, WritesEachLineOnceInItsFinalForm) {
  Output out;
  UnattendedView view(out.file(), nullptr);
  std::vector<LogEntry> log;
  auto show = [&](std::size_t first) { view.ShowLogLines(first, log); };

  log.push_back({"1:00:00 PM Checking Website", false});
  show(0);
  EXPECT_EQ(out.text(), "");
  log.push_back({"1:00:00 PM Processing 0%", false});
  show(1);
  for (int p = 1; p <= 100; ++p) {
    log.back().text = "1:00:00 PM Processing " + std::to_string(p) + "%";
    show(1);
  }
  log.push_back({"1:00:01 PM No Registered Update Available for quillet.exe.", true});
  show(2);
  EXPECT_TRUE(view.Ask("Confirm", "Do you want to update the help file? (recommended)",
                       Buttons::kOkCancel));
  log.push_back({"1:00:02 PM Download Error", false});
  show(3);
  view.Finish();

  EXPECT_EQ(out.text(),
            "1:00:00 PM Checking Website\n"
            "1:00:00 PM Processing 100%\n"
            "1:00:01 PM No Registered Update Available for quillet.exe.\n"
            "[Confirm] Do you want to update the help file? (recommended) -> OK\n"
            "1:00:02 PM Download Error\n");
}

// Every box is answered with its default button and written; what is shown goes on to
// the window.
TEST(UnattendedViewTest, AnswersWithDefaultsAndPassesTheRestOn) {
  Output out;
  testing::FakeView window;
  UnattendedView view(out.file(), &window);
  EXPECT_TRUE(view.Ask("Confirm", "Would you like to leave us some feedback?", Buttons::kYesNo));
  view.Inform("Quillet Updater", "Look for the file \"quillet.exe\".");
  view.ShowError("Quillet Updater", "'x' is not a valid integer value");
  EXPECT_EQ(view.Browse("/somewhere"), std::nullopt);
  EXPECT_EQ(out.text(),
            "[Confirm] Would you like to leave us some feedback? -> Yes\n"
            "[Quillet Updater] Look for the file \"quillet.exe\". -> OK\n"
            "[Quillet Updater] 'x' is not a valid integer value -> OK\n"
            "[Open] quillet.exe -> Cancel\n");
  EXPECT_TRUE(window.boxes.empty());
  EXPECT_TRUE(window.browse_folders.empty());

  std::vector<LogEntry> log{{"line", false}};
  view.ShowLogLines(0, log);
  view.SetGauge(42);
  view.SetStatusCaption("Status: Processing");
  view.SetInstallEnabled(true);
  view.Close();
  EXPECT_EQ(window.Texts(), std::vector<std::string>{"line"});
  EXPECT_EQ(window.gauge, std::vector<int>{42});
  EXPECT_EQ(window.status_caption, "Status: Processing");
  EXPECT_TRUE(window.install_enabled);
  EXPECT_EQ(window.close_calls, 1);
}

// The same box asked again and again: answered at a person's pace, then given up on.
TEST(UnattendedViewTest, StopsAskingForTheProductToCloseAfterTheWait) {
  Output out;
  UnattendedView view(out.file(), nullptr, std::chrono::seconds(0));
  const char* running = "Tobrin's Quillet is running.  Please close it then click OK";
  view.Inform("Quillet Updater", running);
  EXPECT_THROW(view.Inform("Quillet Updater", running), ProductStillRunning);
  EXPECT_EQ(out.text(), "[Quillet Updater] " + std::string(running) + " -> OK\n");
}

// A reader that went away: nothing more is written, and every box is still answered.
TEST(UnattendedViewTest, GoesOnWhenTheOutputFails) {
  testing::TempDir dir;
  testing::WriteFileBytes(dir.Join("read-only"), "");
  std::FILE* closed = std::fopen(dir.Join("read-only").c_str(), "rb");
  ASSERT_NE(closed, nullptr);
  UnattendedView view(closed, nullptr);
  std::vector<LogEntry> log;
  for (int i = 0; i < 3; ++i) {
    log.push_back({"line " + std::to_string(i), false});
    view.ShowLogLines(log.size() - 1, log);
  }
  EXPECT_TRUE(view.Ask("Confirm", "Do you want to update the help file? (recommended)",
                       Buttons::kOkCancel));
  view.Finish();
  std::fclose(closed);
  EXPECT_EQ(testing::ReadFileBytes(dir.Join("read-only")), "");
}

}  // namespace
}  // namespace quillet
