#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/path_text.h"
#include "platform/quillet_error.h"
#include "tests/commands/command_fixture.h"
#include "tests/commands/install_command_fixture.h"

namespace quillet::testing {
namespace {

TEST_F(InstallTest, TypicalInstallUpgradesEveryCopyAndFetchesHelp) {
  const std::string folder_a = kInstallFolderDos;
  const std::string folder_b = "C:\\Apps\\Second Copy\\";
  const std::string folder_hidden = "C:\\Apps\\Hidden\\";
  const std::string q2_old = Product("2.0.0.9", '2', 3000), q2_new = Product("2.1.0.5", 'X', 3500);
  const std::string q_old = Product("2.0.0.9", 'q', 2500), q_new = Product("2.1.0.5", 'Y', 2600);
  const std::string b_old = Product("2.0.0.8", 'b', 2500), b_new = Product("2.1.0.5", 'Z', 2700);
  const std::string hidden_old = Product("2.0.0.9", 'h', 100);
  WriteSettings({{"regpath", folder_a + "quillet.exe"}});
  WriteFileBytes(OnDriveC(folder_a + "quillet2.exe"), q2_old);
  WriteFileBytes(OnDriveC(folder_a + "quillet.exe"), q_old);
  WriteFileBytes(OnDriveC(folder_a + "tobrinsquillet.chm"), "old help");
  WriteFileBytes(OnDriveC(folder_b + "quillet.exe"), b_old);
  WriteFileBytes(OnDriveC(folder_hidden + "quillet2.exe"), hidden_old);
  // The registered copy again, a second copy two folders down, one in a hidden folder.
  AddShortcut("quillet.lnk", folder_a + "quillet.exe");
  AddShortcut("Programs/Tobrin's Quillet/quillet.lnk", folder_b + "quillet.exe");
  AddShortcut("Programs/.hidden/quillet2.lnk", folder_hidden + "quillet2.exe");

  const std::string page = VersionPage("regupgradeversion=2.1.0.5");
  const std::string help = "new help " + std::string(4000, '?');
  ServeVersionPage(page);
  WriteServerFile(server_root_, "updates/tobrinsquillet.chm", help);
  ServeContainer(q2_old, q2_new);
  ServeContainer(b_old, b_new);
  auto [local_name, local_container] = Container(q_old, q_new);
  WriteFileBytes(current_ + local_name, local_container);
  WriteFileBytes(current_ + "quillet.old1", "an earlier backup");
  ServeUpdateFolder();

  Commands().btnInstallClick();

  const std::vector<std::string> help_lines = {Line(" Checking Website for Help File"),
                                               Line(" Found help file.  Downloading:"),
                                               Line(Received(help))};
  const std::vector<std::string> swap_lines = {
      Line(" Processing 100%"), Line(" Qualifying Process Successful!"), Line(" Copying Files"),
      Line(" Old file properly renamed."), Line(" New File Renamed Successfully")};
  std::vector<std::string> expected = GateLines("2.0.0.9", Received(page), "2.1.0.5");
  expected.push_back(Line(" Found 2 directories with the potentially qualifying products"));
  auto add = [&expected](const std::vector<std::string>& lines) {
    expected.insert(expected.end(), lines.begin(), lines.end());
  };
  add({Line(" Trying to Qualify " + Native(folder_a + "quillet2.exe")), Line(" Version: 2.0.0.9"),
       Line(" Checking Website"), Line(" Found website.  Downloading:"),
       Line(Received(Container(q2_old, q2_new).second))});
  add(swap_lines);
  add(help_lines);
  add({Line(" Trying to Qualify " + Native(folder_a + "quillet.exe")), Line(" Version: 2.0.0.9"),
       Line(" Found patch on hard drive"), Line(" Successfully renamed patch")});
  add(swap_lines);
  add(help_lines);
  add({Line(" Trying to Qualify " + Native(folder_b + "quillet.exe")), Line(" Version: 2.0.0.8"),
       Line(" Checking Website"), Line(" Found website.  Downloading:"),
       Line(Received(Container(b_old, b_new).second))});
  add(swap_lines);
  add(help_lines);
  EXPECT_EQ(host_.lines, expected);

  EXPECT_EQ(ReadFileBytes(OnDriveC(folder_a + "quillet2.exe")), q2_new);
  EXPECT_EQ(ReadFileBytes(OnDriveC(folder_a + "quillet.exe")), q_new);
  EXPECT_EQ(ReadFileBytes(OnDriveC(folder_b + "quillet.exe")), b_new);
  EXPECT_EQ(ReadFileBytes(OnDriveC(folder_hidden + "quillet2.exe")), hidden_old);
  EXPECT_EQ(ReadFileBytes(OnDriveC(folder_a + "tobrinsquillet.chm")), help);
  EXPECT_EQ(FilesIn(current_), (std::vector<std::string>{"quillet.old1", "quillet.old2",
                                                         "quillet.old3", "quillet2.old1"}));
  EXPECT_EQ(ReadFileBytes(current_ + "quillet.old1"), "an earlier backup");
  EXPECT_EQ(ReadFileBytes(current_ + "quillet.old2"), q_old);
  EXPECT_EQ(ReadFileBytes(current_ + "quillet.old3"), b_old);
  EXPECT_EQ(ReadFileBytes(current_ + "quillet2.old1"), q2_old);
  EXPECT_EQ(FilesIn(OnDriveC(folder_a)),
            (std::vector<std::string>{"quillet.exe", "quillet2.exe", "tobrinsquillet.chm"}));

  EXPECT_EQ(Commands().ListBox1().size(), 2u);
  EXPECT_EQ(Commands().lbFileNames(), (std::vector<std::string>{Native(folder_a + "quillet.exe"),
                                                                Native(folder_b + "quillet.exe")}));
  EXPECT_EQ(Commands().reData()[3], "regupgradeversion=2.1.0.5");
  EXPECT_EQ(host_.questions, std::vector<std::string>(3, kHelpQuestion));
  EXPECT_TRUE(host_.informs.empty());
  std::vector<std::string> captions{"Status: Starting"};
  for (int i = 0; i < 3; ++i) {
    captions.insert(captions.end(), {"Status: Processing", "Status: Completed",
                                     "Status: Starting Help", "Status: Completed"});
  }
  EXPECT_EQ(host_.captions, captions);
  EXPECT_EQ(host_.install_disabled_count, 1);
  EXPECT_TRUE(host_.install_enabled);
  EXPECT_FALSE(host_.busy);
  EXPECT_EQ(desktop_.titles_asked, std::vector<std::string>{"Tobrin's Quillet"});
  EXPECT_EQ(Commands().install_summary().version_page, VersionPageOutcome::kReceived);
  EXPECT_EQ(Commands().install_summary().latest_version, "2.1.0.5");
  EXPECT_EQ(Commands().install_summary().files_upgraded, 3);
}

struct GateCase {
  const char* name;
  const char* installed;
  const char* latest;
  bool goes_ahead;
};

class InstallGateTest : public InstallTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(InstallGateTest, ComparesVersionKeys) {
  const GateCase& c = GetParam();
  InstallRegisteredCopy(c.installed);
  const std::string page = VersionPage(std::string("regupgradeversion=") + c.latest);
  ServePage(page);
  // Declines the help question; no container is served either, so what follows the count of
  // folders is left unchecked.
  host_.default_answer = false;

  Commands().btnInstallClick();

  std::vector<std::string> expected = GateLines(c.installed, Received(page), c.latest);
  if (c.goes_ahead) {
    // An assertion that stops the test, because the next line reads index 5 and must not run past
    // the end.
    ASSERT_GT(host_.lines.size(), expected.size());
    EXPECT_EQ(host_.lines[expected.size()],
              Line(" Found 1 directories with the potentially qualifying products"));
    host_.lines.resize(expected.size());
    EXPECT_EQ(desktop_.titles_asked.size(), 1u);
  } else {
    expected.push_back(Line(" You have the latest version.  No need to upgrade"));
    EXPECT_EQ(host_.caption(), "Status: You have the latest version.  No need to upgrade");
    // The window is looked for after the gate, so a run that stops here does not ask for it.
    EXPECT_TRUE(desktop_.titles_asked.empty());
    EXPECT_EQ(host_.update_help_runs, 0);
  }
  EXPECT_EQ(host_.lines, expected);
  EXPECT_TRUE(host_.install_enabled);
}

// In MinorFieldCarries the last field falls from 9 to 0 while the third rises from 0 to 1, so the
// upgrade goes ahead only if the third field outweighs the last. GoogleTest takes the test names
// from the function below, so each `name` must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallGateTest,
    ::testing::Values(GateCase{"Equal", "2.1.0.5", "2.1.0.5", false},
                      GateCase{"InstalledNewer", "2.1.0.6", "2.1.0.5", false},
                      GateCase{"MinorFieldCarries", "2.0.0.9", "2.0.1.0", true},
                      GateCase{"KeysBeyond32Bits", "3.0.0.0", "4.0.0.0", true}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return info.param.name; });

struct ConnectionCase {
  const char* name;
  const char* page;  // nullptr: no server at all
};

class InstallConnectionTest : public InstallTest,
                              public ::testing::WithParamInterface<ConnectionCase> {};

TEST_P(InstallConnectionTest, ReportsConnectionError) {
  const ConnectionCase& c = GetParam();
  InstallRegisteredCopy("2.0.0.9");
  std::string fetched = " Download Error";
  if (c.page != nullptr) {
    ServePage(c.page);
    fetched = Received(c.page);
  } else {
    // A port where nothing listens any more.
    ServeUpdateFolder();
    server_.reset();
  }

  Commands().btnInstallClick();

  std::vector<std::string> expected = GateLines("2.0.0.9", fetched, "0.0.0.0");
  expected.push_back(
      Line(" There was a connection error. Please check your connection and try again."));
  EXPECT_EQ(host_.lines, expected);
  EXPECT_EQ(host_.captions,
            (std::vector<std::string>{
                "Status: Starting",
                "Status: There was a connection error. Please check your connection and try "
                "again."}));
  EXPECT_TRUE(desktop_.titles_asked.empty());
  EXPECT_TRUE(host_.install_enabled);
  // Only a page that never came counts as no connection.
  EXPECT_EQ(Commands().install_summary().version_page,
            c.page == nullptr ? VersionPageOutcome::kNotReceived : VersionPageOutcome::kReceived);
  EXPECT_EQ(Commands().install_summary().latest_version, "0.0.0.0");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallConnectionTest,
    ::testing::Values(ConnectionCase{"Unreachable", nullptr},
                      ConnectionCase{"NoVersionLine", "<html>\r\nNothing new\r\n</html>\r\n"},
                      ConnectionCase{"ZeroVersion", "regupgradeversion=0.0.0.0"}),
    [](const ::testing::TestParamInfo<ConnectionCase>& info) { return info.param.name; });

// A new file that a stopped run left beside the registered copy goes when the next
// Install begins, also one that upgrades nothing.
TEST_P(InstallConnectionTest, RemovesTheNewFileAStoppedRunLeft) {
  // None of these cases gets as far as an upgrade, so the removal cannot be a side effect of
  // swapping a product file.
  const ConnectionCase& c = GetParam();
  InstallRegisteredCopy("2.0.0.9");
  if (c.page != nullptr) {
    ServePage(c.page);
  } else {
    ServeUpdateFolder();
    server_.reset();
  }
  const std::string leftover = FolderOf(Native(kInstallDos)) + "tempnewfile.exe";
  WriteFileBytes(leftover, std::string(70000, 'x'));

  Commands().btnInstallClick();

  EXPECT_FALSE(PathExists(leftover));
  EXPECT_TRUE(PathExists(Native(kInstallDos)));
}

struct InvalidVersionCase {
  const char* name;
  const char* installed;
  const char* page_line;
  const char* message_part;
};

class InstallInvalidVersionTest : public InstallTest,
                                  public ::testing::WithParamInterface<InvalidVersionCase> {};

// A version that cannot be compared must raise an error before a file is touched, and the Install
// button must be enabled again although the call ends by an exception.
TEST_P(InstallInvalidVersionTest, EndsCommandWithError) {
  const InvalidVersionCase& c = GetParam();
  InstallRegisteredCopy(c.installed);
  ServePage(VersionPage(c.page_line));

  try {
    Commands().btnInstallClick();
    // FAIL() leaves the test at once, so the checks after the catch hold for a run that has
    // thrown.
    FAIL() << "expected a QuilletError";
  } catch (const QuilletError& error) {
    EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << error.what();
  }
  EXPECT_TRUE(host_.lines.back().starts_with(Line(" Latest registered version is: ")));
  EXPECT_TRUE(host_.install_enabled);
  EXPECT_EQ(host_.install_disabled_count, 1);
  EXPECT_EQ(host_.caption(), "Status: Starting");
  EXPECT_TRUE(desktop_.titles_asked.empty());
  EXPECT_EQ(ReadFileBytes(OnDriveC(kInstallDos)), Product(c.installed, 'a', 2000));
}

// ThreeFields and EmptyLatest both expect an empty quoted piece: one lacks its fourth field, the
// other has no text at all. LetterInInstalled has a valid page, and its bad installed version is
// still rejected only after the page was fetched and logged.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallInvalidVersionTest,
    ::testing::Values(
        InvalidVersionCase{"ThreeFields", "2.0.0.9", "regupgradeversion=2.1.0", "''"},
        InvalidVersionCase{"EmptyLatest", "2.0.0.9", "regupgradeversion=", "''"},
        InvalidVersionCase{"LetterInLatest", "2.0.0.9", "regupgradeversion=2.1.x.5", "'x'"},
        InvalidVersionCase{"LetterInInstalled", "2.0.b.9", "regupgradeversion=2.1.0.5", "'b'"}),
    [](const ::testing::TestParamInfo<InvalidVersionCase>& info) { return info.param.name; });

struct NoCandidateCase {
  const char* name;
  const char* regpath;  // "" for none
  bool search_myself;
};

class InstallNoCandidateTest : public InstallTest,
                               public ::testing::WithParamInterface<NoCandidateCase> {};

TEST_P(InstallNoCandidateTest, EndsAfterCountingNone) {
  const NoCandidateCase& c = GetParam();
  WriteSettings({{"regpath", c.regpath}});
  ServePage(VersionPage("regupgradeversion=2.1.0.5"));
  host_.answers = {c.search_myself};

  Commands().btnInstallClick();

  // An empty regpath skips the version gate, so the log then consists of the count alone.
  std::vector<std::string> expected;
  if (*c.regpath != '\0') {
    // A drive this computer does not have: no version, and no candidate.
    expected = GateLines("0.0.0.0", Received(VersionPage("regupgradeversion=2.1.0.5")),
                         "2.1.0.5");
  }
  expected.push_back(Line(" Found 0 directories with the potentially qualifying products"));
  EXPECT_EQ(host_.lines, expected);
  EXPECT_EQ(host_.questions, std::vector<std::string>{kNotFoundQuestion});
  EXPECT_EQ(host_.question_buttons, std::vector<Buttons>{Buttons::kOkCancel});
  EXPECT_EQ(host_.informs,
            c.search_myself ? std::vector<std::string>{kLookInform} : std::vector<std::string>{});
  // The file dialog opens only after OK. With browse_answer left unset it picks nothing, and the
  // run ends without another question.
  EXPECT_EQ(host_.browse_count, c.search_myself ? 1 : 0);
  EXPECT_EQ(host_.captions, std::vector<std::string>{"Status: Starting"});
  EXPECT_TRUE(host_.install_enabled);
  EXPECT_TRUE(Commands().lbFileNames().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallNoCandidateTest,
    ::testing::Values(NoCandidateCase{"Cancel", "", false},
                      NoCandidateCase{"BrowsePicksNothing", "", true},
                      NoCandidateCase{"RegpathOnMissingDrive", "Q:\\Quillet\\quillet.exe", false}),
    [](const ::testing::TestParamInfo<NoCandidateCase>& info) { return info.param.name; });

// With no registered path and no shortcuts, the file can come from the dialog alone. Its container
// lies in the picked folder, not where the run started; it is found because a pick makes its
// folder the current one, and the backup lands there too.
TEST_F(InstallTest, BrowsedFileIsUpgradedWithContainersBesideIt) {
  WriteSettings({});
  const std::string picked_folder = dir_.Join("elsewhere/");
  const std::string old_bytes = Product("2.0.0.9", 'e', 1000);
  const std::string new_bytes = Product("2.1.0.5", 'E', 1200);
  WriteFileBytes(picked_folder + "quillet.exe", old_bytes);
  auto [name, container] = Container(old_bytes, new_bytes);
  WriteFileBytes(picked_folder + name, container);
  ServeUpdateFolder();
  host_.answers = {true, false};  // search myself; then Cancel the help question
  host_.browse_answer = picked_folder + "quillet.exe";

  Commands().btnInstallClick();

  // Without gate lines the count is at index 0; the file's path and version follow at 1 and 2, and
  // the source of the container at 3.
  EXPECT_EQ(host_.lines[0], Line(" Found 1 directories with the potentially qualifying products"));
  EXPECT_EQ(host_.lines[3], Line(" Found patch on hard drive"));
  EXPECT_EQ(host_.lines.back(), Line(" New File Renamed Successfully"));
  EXPECT_TRUE(SameFolder(files_.CurrentFolder(), picked_folder)) << files_.CurrentFolder();
  EXPECT_EQ(ReadFileBytes(picked_folder + "quillet.exe"), new_bytes);
  EXPECT_EQ(ReadFileBytes(picked_folder + "quillet.old1"), old_bytes);
  EXPECT_FALSE(std::filesystem::exists(picked_folder + name));
}

// A pick that names no file must leave the current folder alone, since containers are looked for
// and backups are made there.
TEST_F(InstallTest, BrowsedFileThatDoesNotExistIsNoCandidate) {
  WriteSettings({});
  host_.answers = {true};
  host_.browse_answer = dir_.Join("nowhere/quillet.exe");

  Commands().btnInstallClick();

  EXPECT_EQ(host_.lines, std::vector<std::string>{Line(
                             " Found 0 directories with the potentially qualifying products")});
  EXPECT_TRUE(SameFolder(files_.CurrentFolder(), current_)) << files_.CurrentFolder();
}

// FakeDesktop counts down with each look: at 2 and 1 it finds the window and a message follows, at
// 0 it finds none and the run goes on. That makes 2 messages and 3 looks.
TEST_F(InstallTest, WaitsWhileProductWindowIsOpen) {
  WriteSettings({});
  desktop_.looks_with_window = 2;
  host_.default_answer = false;
  host_.on_inform = [this](std::string_view) {
    // Nothing else may happen while the user is being asked to close the product.
    EXPECT_TRUE(host_.lines.empty());
  };

  Commands().btnInstallClick();

  EXPECT_EQ(host_.informs, std::vector<std::string>(2, kRunningInform));
  EXPECT_EQ(desktop_.titles_asked, std::vector<std::string>(3, "Tobrin's Quillet"));
  EXPECT_EQ(host_.lines, std::vector<std::string>{Line(
                             " Found 0 directories with the potentially qualifying products")});
}

// The second click comes from inside the event pump of the first run. It must return without a
// caption, a log line or a change to the button.
TEST_F(InstallTest, InstallStartedWhileOneRunsReturnsAtOnce) {
  InstallRegisteredCopy("2.0.0.9");
  ServePage(VersionPage("regupgradeversion=2.1.0.5"));
  host_.default_answer = false;
  int nested = 0;
  host_.on_process_messages = [&] {
    ++nested;
    Commands().btnInstallClick();
  };

  Commands().btnInstallClick();

  // Without this check the test would also pass if events were never pumped.
  EXPECT_GT(nested, 0);
  EXPECT_EQ(host_.install_disabled_count, 1);
  EXPECT_EQ(std::count(host_.captions.begin(), host_.captions.end(), "Status: Starting"), 1);
  // Index 5 directly follows the five gate lines, so the inner calls logged nothing in between.
  EXPECT_EQ(host_.lines[5], Line(" Found 1 directories with the potentially qualifying products"));
  EXPECT_TRUE(host_.install_enabled);

  // Once it has ended, the next Install runs in full.
  host_.on_process_messages = nullptr;
  Commands().btnInstallClick();
  EXPECT_EQ(host_.install_disabled_count, 2);
}

// Install checks, before it changes anything, every folder it is about to write; the
// first one this process may not make files in ends it with FolderNotWritable.
TEST_F(InstallTest, FolderThatCannotBeWrittenEndsInstallBeforeAnyChange) {
  const std::string folder_a = kInstallFolderDos;
  const std::string folder_b = "C:\\Apps\\Second Copy\\";
  // The registered path names no file: its folder is only where the help file goes.
  const std::string help_folder = "C:\\Apps\\Help Only\\";
  const std::string a_old = Product("2.0.0.9", 'a', 2500), a_new = Product("2.1.0.5", 'A', 2600);
  const std::string b_old = Product("2.0.0.9", 'b', 2500), b_new = Product("2.1.0.5", 'B', 2600);
  struct Case {
    const char* name;
    std::string folder;
  };
  const Case cases[] = {{"first product folder", FolderOf(Native(folder_a + "quillet.exe"))},
                        {"second product folder", FolderOf(Native(folder_b + "quillet.exe"))},
                        {"help file's folder", FolderOf(Native(help_folder + "quillet.exe"))},
                        {"current folder", files_.CurrentFolder()}};
  // The registered file does not exist, so it has no version and the gate lets the run through.
  // The readme written next makes its folder exist all the same.
  WriteSettings({{"regpath", help_folder + "quillet.exe"}});
  WriteFileBytes(OnDriveC(help_folder + "readme.txt"), "not a product");
  WriteFileBytes(OnDriveC(folder_a + "quillet.exe"), a_old);
  WriteFileBytes(OnDriveC(folder_b + "quillet.exe"), b_old);
  AddShortcut("quillet.lnk", folder_a + "quillet.exe");
  AddShortcut("Programs/Second/quillet.lnk", folder_b + "quillet.exe");
  ServeVersionPage(VersionPage("regupgradeversion=2.1.0.5"));
  WriteServerFile(server_root_, "updates/tobrinsquillet.chm", "new help");
  ServeContainer(a_old, a_new);
  ServeContainer(b_old, b_new);
  ServeUpdateFolder();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One folder refuses in each round and the others accept, so the error has one right answer.
    // Calls and lines are cleared so that a round is judged by its own.
    files_.unwritable_folders = {c.folder};
    files_.calls.clear();
    host_.lines.clear();
    try {
      Commands().btnInstallClick();
      ADD_FAILURE() << "Install went on";
    } catch (const FolderNotWritable& refused) {
      EXPECT_EQ(refused.folder(), c.folder);
      EXPECT_EQ(std::string(refused.what()),
                "Cannot update the files in \"" + c.folder +
                    "\": this user may not make files in that folder");
    }
    // The 3 are the two folders from the shortcuts and the registered one, which counts although
    // it holds no product file. This being the last line, the refusal comes before the first file
    // is tried.
    EXPECT_EQ(host_.lines.back(),
              Line(" Found 3 directories with the potentially qualifying products"));
    for (const std::string& call : files_.calls) {
      // rfind() starting at 0 can match at the front alone, so this is a prefix test: the recorded
      // calls may ask about folders but not change a file.
      EXPECT_EQ(call.rfind("CanCreateFilesIn ", 0), 0u) << call;
    }
    EXPECT_EQ(ReadFileBytes(OnDriveC(folder_a + "quillet.exe")), a_old);
    EXPECT_EQ(ReadFileBytes(OnDriveC(folder_b + "quillet.exe")), b_old);
    EXPECT_EQ(FilesIn(current_), std::vector<std::string>{});
    EXPECT_EQ(FilesIn(OnDriveC(help_folder)), std::vector<std::string>{"readme.txt"});
    EXPECT_EQ(FilesIn(work_), std::vector<std::string>{});
    EXPECT_TRUE(host_.install_enabled);
  }

  // Every folder can be written: the same Install upgrades both copies.
  files_.unwritable_folders.clear();
  // The same UpgradeCommands object that was refused in every round now runs through, so a refusal
  // leaves nothing behind that blocks the next try.
  Commands().btnInstallClick();
  EXPECT_EQ(ReadFileBytes(OnDriveC(folder_a + "quillet.exe")), a_new);
  EXPECT_EQ(ReadFileBytes(OnDriveC(folder_b + "quillet.exe")), b_new);
  // The help file lands in the folder of the registered path, though neither upgraded copy lives
  // there.
  EXPECT_EQ(ReadFileBytes(OnDriveC(help_folder + "tobrinsquillet.chm")), "new help");
}

// No folder is checked when nothing is to be upgraded.
TEST_F(InstallTest, UpToDateProductChecksNoFolder) {
  InstallRegisteredCopy("2.1.0.5");
  ServePage(VersionPage("regupgradeversion=2.1.0.5"));
  // The current folder would refuse, so a check made before the version gate would end this run
  // with an error instead of the message.
  files_.unwritable_folders = {files_.CurrentFolder()};

  Commands().btnInstallClick();

  EXPECT_EQ(host_.caption(), "Status: You have the latest version.  No need to upgrade");
  EXPECT_EQ(files_.calls, std::vector<std::string>{});
}

}  // namespace
}  // namespace quillet::testing
