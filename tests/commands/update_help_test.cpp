/*
 * Runs btnUpdateHelpClick against a local HTTP server and checks both what the user is told and
 * what is left on disk. The command asks first, sends HEAD, then fetches with GET, and the old
 * help file may change only once the whole body has arrived. Server failures are reported as lines
 * and the command still completes, while a failure to write ends it with a QuilletError. Each test
 * starts its server, and writes any settings that differ from the fixture's, before the command
 * runs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/quillet_error.h"
#include "tests/commands/command_fixture.h"
#include "tests/commands/update_help_fixture.h"

namespace quillet::testing {
namespace {

const char* const kConnectionError = " There is a connection error. Please try again later.";

struct HelpCase {
  const char* name;
  HelpServer mode;
  bool old_help_present;
  // The entry "<received>" is a marker that the test turns into the line with the real size, "
  // Received 20009 bytes"; other entries are compared as they stand.
  std::vector<std::string> expected;  // after " Checking Website for Help File"
  bool replaced;
};

class UpdateHelpServerTest : public UpdateHelpTest,
                             public ::testing::WithParamInterface<HelpCase> {};

TEST_P(UpdateHelpServerTest, ReplacesHelpOnlyAfterCompleteDownload) {
  const HelpCase& c = GetParam();
  if (c.old_help_present) {
    WriteFileBytes(help_path_, "old help");
  } else {
    // With no old help file written, the install folder has to be made here. A missing folder is a
    // different case, in which the command throws.
    std::filesystem::create_directories(OnDriveC(kInstallFolderDos));
  }
  StartServer([&c](httplib::Server& server) { SetUpHelpServer(server, c.mode); });

  Commands().btnUpdateHelpClick();

  std::vector<std::string> expected{Line(" Checking Website for Help File")};
  for (const std::string& line : c.expected) {
    expected.push_back(line == "<received>"
                           ? Line(" Received " + std::to_string(NewHelp().size()) + " bytes")
                           : line);
  }
  // The whole list is compared, so an extra, missing or reordered line fails the test too.
  EXPECT_EQ(host_.lines, expected);
  EXPECT_EQ(host_.questions,
            std::vector<std::string>{"Do you want to update the help file? (recommended)"});
  // These captions are the same for every row: a server error still leads to "Status: Completed".
  EXPECT_EQ(host_.captions,
            (std::vector<std::string>{"Status: Starting Help", "Status: Completed"}));
  if (c.replaced) {
    EXPECT_EQ(ReadFileBytes(help_path_), NewHelp());
  } else if (c.old_help_present) {
    EXPECT_EQ(ReadFileBytes(help_path_), "old help");
  }
  // Nothing half-received stays behind.
  std::vector<std::string> files;
  // When there was no old file and the download failed, the list stays empty, which also proves
  // that no partial help file was created.
  if (c.replaced || c.old_help_present) files.push_back("tobrinsquillet.chm");
  EXPECT_EQ(HelpFolderFiles(), files);
}

// The rows differ in where the exchange breaks. A 404 to HEAD gives one line more than a 401, and
// neither reaches the download. A 500 to GET ends at once with the error, while a body cut short
// is tried once more before the command gives up.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateHelpServerTest,
    ::testing::Values(
        HelpCase{"ReplacesOld", HelpServer::kServes, true,
                 {Line(" Found help file.  Downloading:"), "<received>"}, true},
        HelpCase{"CreatesNew", HelpServer::kServes, false,
                 {Line(" Found help file.  Downloading:"), "<received>"}, true},
        HelpCase{"Head404", HelpServer::kHead404, true,
                 {Line(" Could not find Help file "), Line(kConnectionError)}, false},
        HelpCase{"Head401", HelpServer::kHead401, true, {Line(kConnectionError)}, false},
        HelpCase{"Get500", HelpServer::kGet500, true,
                 {Line(" Found help file.  Downloading:"), Line(" Download Error")}, false},
        HelpCase{"GetCutShort", HelpServer::kGetCutShort, true,
                 {Line(" Found help file.  Downloading:"), Line(" Starting the download again"),
                  Line(" Download Error")},
                 false},
        HelpCase{"GetCutShortWithoutOld", HelpServer::kGetCutShort, false,
                 {Line(" Found help file.  Downloading:"), Line(" Starting the download again"),
                  Line(" Download Error")},
                 false}),
    [](const ::testing::TestParamInfo<HelpCase>& info) { return info.param.name; });

TEST_F(UpdateHelpTest, CancelStillCompletes) {
  WriteFileBytes(help_path_, "old help");
  StartServer([](httplib::Server& server) { SetUpHelpServer(server, HelpServer::kServes); });
  // False is the Cancel answer to the OK/Cancel question.
  host_.answers = {false};

  Commands().btnUpdateHelpClick();

  EXPECT_TRUE(host_.lines.empty());
  EXPECT_EQ(host_.question_buttons, std::vector<Buttons>{Buttons::kOkCancel});
  EXPECT_EQ(host_.captions, std::vector<std::string>{"Status: Completed"});
  // The question comes before any network traffic, so cancelling must leave the server without
  // even a HEAD request.
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_EQ(ReadFileBytes(help_path_), "old help");
}

TEST_F(UpdateHelpTest, EmptyRegpathMeansCurrentFolder) {
  // Replaces the settings written in SetUp, so that no regpath is set and the help file goes to
  // the current folder.
  WriteSettings({});
  StartServer([](httplib::Server& server) { SetUpHelpServer(server, HelpServer::kServes); });

  Commands().btnUpdateHelpClick();

  EXPECT_EQ(ReadFileBytes(current_ + "tobrinsquillet.chm"), NewHelp());
  EXPECT_EQ(FilesIn(current_), std::vector<std::string>{"tobrinsquillet.chm"});
}

struct UnwritableCase {
  const char* name;
  const char* regpath;
  // Names of file operations that the test's file layer refuses, such as "ReplaceFileWith"; empty
  // when the path alone causes the failure.
  std::set<std::string> refused;
};

class UpdateHelpUnwritableTest : public UpdateHelpTest,
                                 public ::testing::WithParamInterface<UnwritableCase> {};

// The server works in these cases, so the failure comes from the local side. In the two
// missing-path rows help_path_ is not the destination, and the checks show that the command does
// not fall back to it. In ReplaceRefused the download finishes but cannot take the old file's
// place, so the old content must survive and the temporary file must be gone.
TEST_P(UpdateHelpUnwritableTest, EndsCommandWithError) {
  const UnwritableCase& c = GetParam();
  WriteSettings({{"regpath", c.regpath}});
  WriteFileBytes(help_path_, "old help");
  files_.refused = c.refused;
  StartServer([](httplib::Server& server) { SetUpHelpServer(server, HelpServer::kServes); });

  EXPECT_THROW(Commands().btnUpdateHelpClick(), QuilletError);

  EXPECT_EQ(host_.lines.back(), Line(" Found help file.  Downloading:"));
  // The exception leaves the command before it sets "Status: Completed".
  EXPECT_EQ(host_.caption(), "Status: Starting Help");
  EXPECT_EQ(ReadFileBytes(help_path_), "old help");
  EXPECT_EQ(HelpFolderFiles(), std::vector<std::string>{"tobrinsquillet.chm"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateHelpUnwritableTest,
    ::testing::Values(
        UnwritableCase{"MissingFolder", "C:\\No Such Folder\\quillet.exe", {}},
        UnwritableCase{"MissingDrive", "Q:\\Quillet\\quillet.exe", {}},
        UnwritableCase{"ReplaceRefused", kInstallDos, {"ReplaceFileWith"}}),
    [](const ::testing::TestParamInfo<UnwritableCase>& info) { return info.param.name; });

TEST_F(UpdateHelpTest, AsksThroughProxyFromSettings) {
  // The test server stands in for the proxy; the update server's name need not resolve.
  StartServer([](httplib::Server& server) { SetUpHelpServer(server, HelpServer::kHead404); });
  // Written after StartServer because the port is known only once the server runs. The regpath is
  // given again since this call replaces the fixture's settings.
  WriteSettings({{"regpath", kInstallDos},
                 {"proxy", "127.0.0.1"},
                 {"port", std::to_string(server_->port())}});
  // Names under .invalid never resolve, so the request can reach the test server only by way of
  // the proxy setting.
  update_server_ = "http://updates.quillet.invalid";

  Commands().btnUpdateHelpClick();

  std::vector<RecordedRequest> requests = server_->requests();
  // The 404 answer to HEAD ends the exchange, so exactly one request is recorded and no GET
  // follows.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "HEAD");
  // The whole address in the request line, as a proxy wants it (WinINet adds the default
  // port, ":80").
  EXPECT_TRUE(requests[0].path.starts_with("http://updates.quillet.invalid") &&
              requests[0].path.ends_with("/updates/tobrinsquillet.chm"))
      << requests[0].path;
}

}  // namespace
}  // namespace quillet::testing
