#include "platform/shortcuts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/wine_writers.h"

namespace quillet {
namespace {

// The backend this build ships.
Shortcuts& Backend() {
  static const std::unique_ptr<Shortcuts> backend = MakeNativeShortcuts();
  return *backend;
}

using testing::TempDir;
using testing::WriteFileBytes;

// Stores DOS attributes the way Wine does; false when the file system has no user
// extended attributes.
bool SetDosAttributes(const std::string& path, std::string_view value) {
  return setxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0) == 0;
}

std::ptrdiff_t IndexOf(const std::vector<std::string>& list, const std::string& item) {
  auto it = std::find(list.begin(), list.end(), item);
  return it == list.end() ? -1 : it - list.begin();
}

// A Start Menu with matches at several depths, hidden and system entries, and symbolic
// links that lead back into the tree, twice to the same folder, or out of the menu.
class FindShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    menu_ = root_.Join("Start Menu/");
    Folder("Programs/A/Deeper");
    Folder("Programs/B");
    Folder("Programs/Hidden");
    Folder("Programs/System");
    Folder("Programs/.config");
    Folder("Programs/Odd attributes");
    Folder("Programs/quillet2.lnk");  // a folder by that name is no match
    Folder("Programs/Extras");
    File("quillet2.lnk");
    File("quillet.lnk");
    File("Programs/A/QUILLET2.LNK");
    File("Programs/A/Deeper/quillet2.lnk");
    File("Programs/B/Quillet2.lnk");
    File("Programs/Hidden/quillet2.lnk");
    File("Programs/System/quillet2.lnk");
    File("Programs/.config/quillet2.lnk");
    File("Programs/Odd attributes/quillet2.lnk");
    File("Programs/Extras/quillet2.lnk");        // hidden file: still a match
    File("Programs/Extras/sub/quillet2.lnk");
    if (!SetDosAttributes(menu_ + "Programs/Hidden", "0x12") ||
        !SetDosAttributes(menu_ + "Programs/System", std::string("0x14\0\x03\x00\x04", 7)) ||
        !SetDosAttributes(menu_ + "Programs/Odd attributes", "garbage") ||
        !SetDosAttributes(menu_ + "Programs/Extras/quillet2.lnk", "0x22") ||
        !SetDosAttributes(menu_ + "Programs/Extras/sub/quillet2.lnk", "0x4")) {
      GTEST_SKIP() << "this file system keeps no user extended attributes (errno " << errno << ")";
    }
    // Back to the top (a loop); twice to a folder in the menu that the search passes over
    // by its name; out of the menu: to a folder beside it, to one whose name begins like
    // the menu's, and to the root of the disk.
    Link("Programs/Loop", "..");
    File(".store/quillet2.lnk");
    Link("Programs/Store", "../.store");
    Link("Programs/Store again", menu_ + ".store");
    File("../Outside/quillet2.lnk");
    File("../Start Menu Extra/quillet2.lnk");
    Link("Programs/Outside 1", "../../Outside");
    Link("Programs/Outside 2", root_.Join("Outside"));
    Link("Programs/Sibling", "../../Start Menu Extra");
    Link("Programs/Everything", "/");
    Link("Programs/Dangling", "../nowhere");
  }

  // Searches the menu for `file_name`; the pump counts the folders searched and stops a
  // search that has left the menu.
  std::vector<std::string> Find(const std::string& folder, std::string_view file_name) {
    std::vector<std::string> found;
    pumped_ = 0;
    Backend().FindShortcuts(folder, file_name, found, [this] {
      if (++pumped_ > 100) throw std::runtime_error("the search left the Start Menu");
    });
    return found;
  }

  void Folder(const std::string& relative) {
    std::filesystem::create_directories(menu_ + relative);
  }
  void File(const std::string& relative) {
    std::filesystem::create_directories(std::filesystem::path(menu_ + relative).parent_path());
    WriteFileBytes(menu_ + relative, MakeShortcutBytes("C:\\x.exe"));
  }
  void Link(const std::string& relative, const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), (menu_ + relative).c_str()), 0);
  }

  TempDir root_;
  std::string menu_;
  int pumped_ = 0;
};

TEST_F(FindShortcutsTest, FindsEachMatchOnceDepthFirstWithinTheMenu) {
  std::vector<std::string> found;
  ASSERT_NO_THROW(found = Find(menu_, "quillet2.lnk"));

  const std::string a = menu_ + "Programs/A/QUILLET2.LNK";
  const std::string deeper = menu_ + "Programs/A/Deeper/quillet2.lnk";
  const std::string b = menu_ + "Programs/B/Quillet2.lnk";
  const std::string hidden_file = menu_ + "Programs/Extras/quillet2.lnk";
  const std::string odd = menu_ + "Programs/Odd attributes/quillet2.lnk";
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front(), menu_ + "quillet2.lnk");  // the folder's own match first
  for (const std::string& expected : {a, deeper, b, hidden_file, odd}) {
    EXPECT_GE(IndexOf(found, expected), 0) << expected;
  }
  // Depth first: A's subfolder comes right after A itself.
  EXPECT_EQ(IndexOf(found, deeper), IndexOf(found, a) + 1);

  // The folder in the menu is reached through one of its two links only, and the loop
  // back to the top adds nothing.
  const bool first = IndexOf(found, menu_ + "Programs/Store/quillet2.lnk") >= 0;
  const bool second = IndexOf(found, menu_ + "Programs/Store again/quillet2.lnk") >= 0;
  EXPECT_NE(first, second);
  EXPECT_EQ(found.size(), 7u);
  std::vector<std::string> sorted = found;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "duplicates";

  for (const std::string& path : found) {
    for (const char* excluded : {"/Hidden/", "/System/", "/.config/", "/Loop/", "/sub/",
                                 "/Outside", "/Sibling/", "/Everything/"}) {
      EXPECT_EQ(path.find(excluded), std::string::npos) << path;
    }
  }
  // Each folder of the menu once, the links out of it never: the top, Programs, A,
  // Deeper, B, Odd attributes, the folder named quillet2.lnk, Extras, sub and .store.
  EXPECT_EQ(pumped_, 10);
}

TEST_F(FindShortcutsTest, AppendsToTheListAndToleratesMissingFolders) {
  std::vector<std::string> found = {"earlier entry"};
  const auto pump = [] {};
  Backend().FindShortcuts(menu_ + "Programs/B", "QUILLET2.lnk", found, pump);  // no separator
  EXPECT_EQ(found, (std::vector<std::string>{"earlier entry", menu_ + "Programs/B/Quillet2.lnk"}));
  Backend().FindShortcuts(menu_ + "no such folder/", "quillet2.lnk", found, pump);
  Backend().FindShortcuts(menu_ + "quillet.lnk/", "quillet2.lnk", found, pump);  // a file
  Backend().FindShortcuts("", "quillet2.lnk", found, pump);
  EXPECT_EQ(found.size(), 2u);
}

// The folder searched is the bound, wherever it lies: from Programs, the top of the menu
// and its .store lie outside.
TEST_F(FindShortcutsTest, TheSearchedFolderIsTheBound) {
  std::vector<std::string> found;
  ASSERT_NO_THROW(found = Find(menu_ + "Programs/", "quillet2.lnk"));
  EXPECT_EQ(found.size(), 5u);
  for (const std::string& path : found) {
    EXPECT_EQ(path.find("/Store"), std::string::npos) << path;
    EXPECT_EQ(path.find("/Loop/"), std::string::npos) << path;
  }
}

TEST(ResolveShortcutTest, ReadsTheLocalPath) {
  TempDir dir;
  const std::string targets[] = {
      "C:\\Program Files\\Tobrin's Quillet\\quillet2.exe",
      "C:\\Pr\xc3\xb6gramme\\Quillet \xe2\x82\xac\\quillet.exe",
      "C:\\" + std::string(256, 'x'),  // 259 characters: the longest a target may be
  };
  for (const std::string& target : targets) {
    WriteFileBytes(dir.Join("link.lnk"), MakeShortcutBytes(target));
    EXPECT_EQ(Backend().ResolveShortcut(dir.Join("link.lnk")), target);
  }
}

TEST(ResolveShortcutTest, UnusableFilesGiveNoTarget) {
  TempDir dir;
  WriteFileBytes(dir.Join("long.lnk"), MakeShortcutBytes("C:\\" + std::string(257, 'x')));
  WriteFileBytes(dir.Join("empty.lnk"), "");
  WriteFileBytes(dir.Join("text.lnk"), "[InternetShortcut]\nURL=http://quillet.example/\n");
  WriteFileBytes(dir.Join("pe.lnk"), MakePeWithVersion("1.0"));
  WriteFileBytes(dir.Join("empty-target.lnk"), MakeShortcutBytes(""));
  std::string no_link_info = MakeShortcutBytes("C:\\x.exe");
  no_link_info[0x14] = static_cast<char>(0x80);  // flags: no HasLinkInfo
  no_link_info.resize(0x4c);
  no_link_info.append(4, '\0');
  WriteFileBytes(dir.Join("no-link-info.lnk"), no_link_info);
  ASSERT_EQ(mkfifo(dir.Join("fifo.lnk").c_str(), 0600), 0);  // must not block
  std::filesystem::create_directory(dir.Join("folder.lnk"));

  for (const char* name : {"long.lnk", "empty.lnk", "text.lnk", "pe.lnk", "empty-target.lnk",
                           "no-link-info.lnk", "fifo.lnk", "folder.lnk", "missing.lnk"}) {
    EXPECT_EQ(Backend().ResolveShortcut(dir.Join(name)), std::nullopt) << name;
  }
}

TEST(ResolveShortcutTest, DamagedFilesNeverCrash) {
  TempDir dir;
  const std::string path = dir.Join("damaged.lnk");
  const std::string target = "C:\\Program Files\\Tobrin's Quillet\\quillet2.exe";
  const std::string good = MakeShortcutBytes(target);
  for (std::size_t length = 0; length < good.size(); ++length) {
    WriteFileBytes(path, good.substr(0, length));
    std::optional<std::string> result = Backend().ResolveShortcut(path);
    // Cut inside the header or the link information: nothing to read.
    if (length < good.size() - 4) {
      EXPECT_EQ(result, std::nullopt) << length;
    }
  }
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::string bad = good;
    for (int flips = 0; flips < 3; ++flips) bad[random() % bad.size()] = static_cast<char>(random());
    WriteFileBytes(path, bad);
    std::optional<std::string> result = Backend().ResolveShortcut(path);
    if (result) {
      EXPECT_LE(result->size(), 259u * 4);
    }
  }
}

}  // namespace
}  // namespace quillet
