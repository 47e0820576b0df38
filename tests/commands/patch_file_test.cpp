#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/quillet_error.h"
#include "tests/commands/command_fixture.h"
#include "tests/commands/patch_file_fixture.h"

namespace quillet::testing {
namespace {

TEST_F(PatchFileTest, UpgradesFromServerContainerAndKeepsNumberedBackup) {
  ServeContainer(OldProduct(), NewProduct());
  ServeUpdateFolder();
  // Earlier backups of the same base name keep their numbers.
  WriteFileBytes(current_ + "quillet.old1", "first");
  WriteFileBytes(current_ + "quillet.old2", "second");
  const std::string container = Container(OldProduct(), NewProduct()).second;

  Commands().PatchFile(target_);

  EXPECT_EQ(host_.lines,
            Concat(Head(), {Line(" Checking Website"), Line(" Found website.  Downloading:"),
                            Line(" Received " + std::to_string(container.size()) + " bytes"),
                            Line(" Processing 100%"), Line(" Qualifying Process Successful!"),
                            Line(" Copying Files"), Line(" Old file properly renamed."),
                            Line(" New File Renamed Successfully")}));
  EXPECT_EQ(ReadFileBytes(target_), NewProduct());
  EXPECT_EQ(ReadFileBytes(current_ + "quillet.old3"), OldProduct());
  EXPECT_EQ(ReadFileBytes(current_ + "quillet.old1"), "first");
  EXPECT_FALSE(std::filesystem::exists(current_ + "quillet.old4"));
  // The container stays in the work folder; the new file has taken the target's place.
  EXPECT_EQ(ReadFileBytes(work_ + patch_name_), container);
  EXPECT_FALSE(std::filesystem::exists(work_ + "tempnewfile.exe"));
  EXPECT_EQ(host_.captions, (std::vector<std::string>{"Status: Processing", "Status: Completed",
                                                      "Status: Completed"}));
  EXPECT_EQ(host_.questions,
            std::vector<std::string>{"Do you want to update the help file? (recommended)"});
  EXPECT_EQ(host_.update_help_runs, 1);
}

TEST_F(PatchFileTest, ProgressLineIsRewrittenInPlace) {
  ServeContainer(OldProduct(), NewProduct());
  ServeUpdateFolder();
  Commands().PatchFile(target_);

  // From the start callback to the final 100%: one line, removed and written again for
  // every progress report, the gauge following.
  auto first = std::find(host_.events.begin(), host_.events.end(),
                         "log: " + Line(" Processing 0%"));
  ASSERT_NE(first, host_.events.end());
  ASSERT_EQ(*(first + 1), "caption: Status: Processing");
  auto it = first + 2;
  std::vector<int> reported;
  while (it != host_.events.end() && it->starts_with("gauge: ")) {
    int percent = std::stoi(it->substr(7));
    reported.push_back(percent);
    ASSERT_EQ(*(it + 1), "remove");
    ASSERT_EQ(*(it + 2), "log: " + Line(" Processing " + std::to_string(percent) + "%"));
    it += 3;
  }
  // Several blocks, then the final 100.
  EXPECT_GE(reported.size(), 3u);
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  EXPECT_EQ(reported.back(), 100);
  EXPECT_EQ(*it, "log: " + Line(" Qualifying Process Successful!"));
  EXPECT_EQ(std::count_if(host_.lines.begin(), host_.lines.end(),
                          [](const std::string& line) {
                            return line.find("Processing") != std::string::npos;
                          }),
            1);
}

// The window stays live at every point where a command waits or works for long: before
// each download, before the container check and once per block of the delta.
TEST_F(PatchFileTest, ProcessesEventsAtEveryLongStep) {
  ServeContainer(OldProduct(), NewProduct());
  WriteServerFile(server_root_, "updates/tobrinsquillet.chm", "help");
  ServeUpdateFolder();
  host_.default_answer = true;  // the Update Help question: OK
  const std::string received = Line(" Received " + std::to_string(Container(OldProduct(), NewProduct()).second.size()) + " bytes");

  Commands().PatchFile(target_);

  // Every gauge value but the final 100 is one block's progress report.
  ASSERT_GE(host_.gauge.size(), 4u);
  const int blocks = static_cast<int>(host_.gauge.size()) - 1;
  struct Phase {
    const char* name;
    std::string from, to;
    int expected;
  } phases[] = {
      {"container download", Line(" Found website.  Downloading:"), received, 1},
      {"container check", received, Line(" Processing 0%"), 1},
      {"delta", Line(" Processing 0%"), Line(" Qualifying Process Successful!"), blocks},
      {"help download", Line(" Found help file.  Downloading:"), Line(" Received 4 bytes"), 1},
  };
  for (const Phase& phase : phases) {
    EXPECT_EQ(host_.ProcessMessagesBetween(phase.from, phase.to), phase.expected) << phase.name;
  }
}

// What the server does with requests for the container.
enum class ServerMode { kHead404, kHead401, kGet500, kGetCutShort, kInvalidContainer,
                        kCrcMismatch };

struct ServerCase {
  const char* name;
  ServerMode mode;
  std::vector<std::string> expected_tail;  // after " Checking Website"
  bool red_line;
  bool container_left;
  const char* caption;  // the last caption before the Update Help question
  int get_requests;
};

class PatchFileServerTest : public PatchFileTest,
                            public ::testing::WithParamInterface<ServerCase> {};

TEST_P(PatchFileServerTest, LeavesTargetUntouched) {
  const ServerCase& c = GetParam();
  std::string container = Container(OldProduct(), NewProduct()).second;
  // The signature's first byte, 13 bytes into the trailer; or one byte of the delta body.
  if (c.mode == ServerMode::kInvalidContainer) container[container.size() - kTrailerSize + 13] ^= 0x55;
  if (c.mode == ServerMode::kCrcMismatch) container[100] ^= 0x01;
  const std::string path = "/updates/" + patch_name_;
  StartServer([&, container](httplib::Server& server) {
    server.Get(path, [c, container](const httplib::Request& request, httplib::Response& response) {
      const bool head = request.method == "HEAD";
      switch (c.mode) {
        case ServerMode::kHead404:
          response.status = 404;
          return;
        case ServerMode::kHead401:
          response.status = 401;
          response.set_header("WWW-Authenticate", "Basic realm=\"updates\"");
          return;
        case ServerMode::kGet500:
          if (head) {
            response.set_content(container, "application/octet-stream");
          } else {
            response.status = 500;
            response.set_content("broken", "text/plain");
          }
          return;
        case ServerMode::kGetCutShort:
          response.set_content_provider(
              container.size(), "application/octet-stream",
              [container](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                const std::size_t half = container.size() / 2;
                if (offset >= half) return false;  // drop the connection midway
                sink.write(container.data() + offset, std::min(length, half - offset));
                return true;
              });
          return;
        default:
          response.set_content(container, "application/octet-stream");
      }
    });
  });

  Commands().PatchFile(target_);

  std::vector<std::string> expected = Concat(Head(), {Line(" Checking Website")});
  for (const std::string& line : c.expected_tail) {
    expected.push_back(line == "<received>"
                           ? Line(" Received " + std::to_string(container.size()) + " bytes")
                           : line);
  }
  if (c.red_line) expected.push_back(RedLine());
  EXPECT_EQ(host_.lines, expected);
  EXPECT_EQ(ReadFileBytes(target_), OldProduct());
  EXPECT_EQ(std::filesystem::exists(work_ + patch_name_), c.container_left);
  // A download or a container that failed leaves nothing in the work folder.
  if (!c.container_left) {
    EXPECT_EQ(FilesIn(work_), std::vector<std::string>{});
  }
  EXPECT_FALSE(std::filesystem::exists(current_ + "quillet.old1"));
  std::vector<std::string> captions{c.caption, "Status: Completed"};
  if (std::string(c.caption).empty()) captions.erase(captions.begin());
  EXPECT_EQ(host_.captions, captions);
  EXPECT_EQ(host_.update_help_runs, 1);
  int gets = 0;
  for (const RecordedRequest& request : server_->requests()) gets += request.method == "GET";
  EXPECT_EQ(gets, c.get_requests);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatchFileServerTest,
    ::testing::Values(
        ServerCase{"Head404", ServerMode::kHead404,
                   {Line(" Could not find Update "), Line(kNoServerContainer)}, false, false, "",
                   0},
        ServerCase{"Head401", ServerMode::kHead401, {Line(kNoServerContainer)}, false, false, "",
                   0},
        ServerCase{"Get500", ServerMode::kGet500,
                   {Line(" Found website.  Downloading:"), Line(" Download Error")}, true, false,
                   "", 1},
        // Tried once more from the start (the server names no validator to resume by),
        // which gets no further.
        ServerCase{"GetCutShort", ServerMode::kGetCutShort,
                   {Line(" Found website.  Downloading:"), Line(" Starting the download again"),
                    Line(" Download Error")},
                   true, false, "", 2},
        ServerCase{"InvalidContainer", ServerMode::kInvalidContainer,
                   {Line(" Found website.  Downloading:"), "<received>"}, true, false, "", 1},
        ServerCase{"CrcMismatch", ServerMode::kCrcMismatch,
                   {Line(" Found website.  Downloading:"), "<received>", Line(" Processing 100%"),
                    Line(" Patch Failed CRC check")},
                   false, true, "Status: Processing", 1}),
    [](const ::testing::TestParamInfo<ServerCase>& info) { return info.param.name; });

// The backup and the swap refused in every way the file service can refuse them.
struct SwapCase {
  const char* name;
  std::set<std::string> refused;
  bool all_backup_names_taken;
  std::vector<std::string> expected_tail;  // after " Copying Files"
};

class PatchFileSwapTest : public PatchFileTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(PatchFileSwapTest, KeepsOldProductWorking) {
  const SwapCase& c = GetParam();
  ServeContainer(OldProduct(), NewProduct());
  ServeUpdateFolder();
  if (c.all_backup_names_taken) {
    for (int n = 1; n <= 100; ++n) {
      WriteFileBytes(current_ + "quillet.old" + std::to_string(n), "taken");
    }
  }
  files_.refused = c.refused;

  Commands().PatchFile(target_);

  ASSERT_GE(host_.lines.size(), c.expected_tail.size() + 1);
  std::vector<std::string> tail(host_.lines.end() - static_cast<long>(c.expected_tail.size()) - 1,
                                host_.lines.end());
  std::vector<std::string> expected{Line(" Copying Files")};
  expected.insert(expected.end(), c.expected_tail.begin(), c.expected_tail.end());
  EXPECT_EQ(tail, expected);
  EXPECT_EQ(ReadFileBytes(target_), OldProduct());
  // The new content waits in the work folder, not beside the product where it was built;
  // no stray backup stands for an upgrade that did not happen.
  EXPECT_EQ(ReadFileBytes(work_ + "tempnewfile.exe"), NewProduct());
  EXPECT_FALSE(PathExists(FolderOf(target_) + "tempnewfile.exe"));
  if (c.all_backup_names_taken) {
    EXPECT_EQ(ReadFileBytes(current_ + "quillet.old100"), "taken");
  } else {
    EXPECT_EQ(FilesIn(current_), std::vector<std::string>{});
  }
  EXPECT_EQ(host_.captions, (std::vector<std::string>{"Status: Processing", "Status: Completed",
                                                      "Status: Completed"}));
  EXPECT_EQ(host_.update_help_runs, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatchFileSwapTest,
    ::testing::Values(
        SwapCase{"AllBackupNamesTaken", {}, true,
                 {" Error on old file renamed.", "Error On New File Rename"}},
        SwapCase{"BackupRefused", {"BackUpFileTo"}, false,
                 {" Error on old file renamed.", "Error On New File Rename"}},
        SwapCase{"ReplaceRefused", {"ReplaceFileWith"}, false,
                 {Line(" Old file properly renamed."), "Error On New File Rename"}}),
    [](const ::testing::TestParamInfo<SwapCase>& info) { return info.param.name; });

TEST_F(PatchFileTest, ContainerInCurrentFolderIsMovedNotCopied) {
  auto [name, container] = Container(OldProduct(), NewProduct());
  WriteFileBytes(current_ + name, container);
  ServeUpdateFolder();  // empty: a second look must go to the server and find nothing

  Commands().PatchFile(target_);

  EXPECT_EQ(host_.lines,
            Concat(Head(), {Line(" Found patch on hard drive"), Line(" Successfully renamed patch"),
                            Line(" Processing 100%"), Line(" Qualifying Process Successful!"),
                            Line(" Copying Files"), Line(" Old file properly renamed."),
                            Line(" New File Renamed Successfully")}));
  EXPECT_EQ(ReadFileBytes(target_), NewProduct());
  EXPECT_FALSE(std::filesystem::exists(current_ + name));
  EXPECT_TRUE(server_->requests().empty());

  // The old product again: its container is no longer in the current folder.
  WriteFileBytes(target_, OldProduct());
  host_.lines.clear();
  Commands().PatchFile(target_);
  EXPECT_EQ(host_.lines,
            Concat(Head(), {Line(" Checking Website"), Line(" Could not find Update "),
                            Line(kNoServerContainer)}));
}

TEST_F(PatchFileTest, LocalContainerThatCannotBeMovedIsNotUsed) {
  auto [name, container] = Container(OldProduct(), NewProduct());
  WriteFileBytes(current_ + name, container);
  // It is copied into the work folder, but cannot leave the current folder.
  files_.refused = {"RemoveFileAt"};

  Commands().PatchFile(target_);

  EXPECT_EQ(host_.lines,
            Concat(Head(), {Line(" Found patch on hard drive"), Line(" Unsuccessful rename")}));
  EXPECT_EQ(ReadFileBytes(target_), OldProduct());
  EXPECT_EQ(ReadFileBytes(current_ + name), container);
  EXPECT_EQ(FilesIn(work_), std::vector<std::string>{});
  EXPECT_EQ(host_.update_help_runs, 1);
}

TEST_F(PatchFileTest, StaleContainerInWorkFolderIsNotUsed) {
  // A valid container left by an earlier run, but the server no longer offers it.
  auto [name, container] = Container(OldProduct(), NewProduct());
  WriteFileBytes(work_ + name, container);
  ServeUpdateFolder();

  Commands().PatchFile(target_);

  EXPECT_EQ(host_.lines,
            Concat(Head(), {Line(" Checking Website"), Line(" Could not find Update "),
                            Line(kNoServerContainer)}));
  EXPECT_EQ(ReadFileBytes(target_), OldProduct());
  EXPECT_FALSE(std::filesystem::exists(work_ + name));
}

TEST_F(PatchFileTest, HelpFileTargetBacksUpUnderItsBaseName) {
  const std::string old_help = "old help content " + std::string(3000, 'h');
  const std::string new_help = "new help content " + std::string(4000, 'H');
  const std::string help_target =
      OnDriveC(std::string(kInstallFolderDos) + "tobrinsquilletDONOTUPGRADE.hlp");
  WriteFileBytes(help_target, old_help);
  ServeContainer(old_help, new_help);
  ServeUpdateFolder();

  Commands().PatchFile(help_target);

  EXPECT_EQ(host_.lines[1], Line(" Version: "));
  EXPECT_EQ(host_.lines.back(), Line(" New File Renamed Successfully"));
  EXPECT_EQ(ReadFileBytes(help_target), new_help);
  EXPECT_EQ(ReadFileBytes(current_ + "tobrinsquilletDONOTUPGRADE.old1"), old_help);
}

TEST_F(PatchFileTest, DownloadFileThatCannotBeCreatedEndsTheCommand) {
  const std::string container = Container(OldProduct(), NewProduct()).second;
  const std::string download = work_ + patch_name_;
  // The name is taken after the stale work files were cleared: a folder appears there
  // while the server is asked.
  StartServer([&](httplib::Server& server) {
    server.Get("/updates/" + patch_name_,
               [container, download](const httplib::Request& request, httplib::Response& response) {
                 if (request.method == "HEAD") std::filesystem::create_directory(download);
                 response.set_content(container, "application/octet-stream");
               });
  });

  try {
    Commands().PatchFile(target_);
    FAIL() << "expected a QuilletError";
  } catch (const QuilletError& error) {
    EXPECT_NE(std::string(error.what()).find(work_ + patch_name_), std::string::npos)
        << error.what();
  }
  EXPECT_EQ(host_.lines.back(), Line(" Found website.  Downloading:"));
  EXPECT_EQ(ReadFileBytes(target_), OldProduct());
  EXPECT_EQ(host_.update_help_runs, 0);
}

// A container planted in the work folder where the server has none must never be
// applied, even when it cannot be removed.
TEST_F(PatchFileTest, StaleContainerThatCannotBeRemovedStopsTheUpgrade) {
  auto [name, container] = Container(OldProduct(), NewProduct());
  WriteFileBytes(work_ + name, container);
  ServeUpdateFolder();
  files_.refused = {"RemoveFileAt"};

  try {
    Commands().PatchFile(target_);
    FAIL() << "expected a QuilletError";
  } catch (const QuilletError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot remove the old work file \"" + work_ + name + "\": it is in the way of a new one");
  }
  EXPECT_EQ(host_.lines, Head());
  EXPECT_EQ(ReadFileBytes(target_), OldProduct());
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_EQ(host_.update_help_runs, 0);
}

// A folder already at a work file's name stops the upgrade; the folder stays.
class PatchFileTakenNameTest : public PatchFileTest,
                               public ::testing::WithParamInterface<TakenNameCase> {};

TEST_P(PatchFileTakenNameTest, NeverWritesThroughIt) { CheckTakenName(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, PatchFileTakenNameTest,
    ::testing::Values(TakenNameCase{"ContainerFolder", "", true},
                      TakenNameCase{"BodyFolder", "temppatchfile.tmp", true},
                      TakenNameCase{"NewFileFolder", "tempnewfile.exe", true}),
    [](const ::testing::TestParamInfo<TakenNameCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quillet::testing
