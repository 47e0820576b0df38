/*
 * Checks WinePathMapper against a real folder tree, because the mapping depends on which entries
 * the disk holds and how their names are cased. The fixture builds a new prefix for each of its
 * tests, and expected paths start from the resolved location of its drive C. The last test needs
 * no prefix: it checks how environment variables decide the prefix root and the temporary folder.
 * The current folder and the environment belong to the whole process, so tests change them through
 * scoped objects.
 */
#include "platform/path_mapper_wine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"
#include "tools/wine_writers.h"
#include "tests/support/scoped_env.h"

namespace quillet {
namespace {

using testing::ScopedEnv;

using testing::TempDir;
using testing::WriteFileBytes;

// Resolves symbolic links, so that expected paths still match when the temporary folder is itself
// reached through a link. A path that cannot be resolved, such as a missing one, comes back
// unchanged.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}


// Moves the whole process to another folder for the object's lifetime. The old folder is stored in
// the initializer list, before the constructor's body changes it, and the destructor goes back
// there.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::string& folder) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedCurrentFolder() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// A prefix with drive C and an installed product.
class WinePathMapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDriveC(prefix_.path());
    // Must follow MakeDriveC: realpath fails on a folder that does not exist, and the path would
    // then stay unresolved.
    drive_c_ = RealPath(prefix_.Join("drive_c"));
    std::filesystem::create_directories(drive_c_ + "/Program Files/Tobrin's Quillet");
    WriteFileBytes(drive_c_ + "/Program Files/Tobrin's Quillet/quillet2.exe", "exe");
    std::filesystem::create_directories(drive_c_ + "/ProgramData/Microsoft/Windows/Start Menu");
  }
  TempDir prefix_;
  std::string drive_c_;
};

TEST_F(WinePathMapperTest, MapsDosPaths) {
  struct Case {
    const char* dos;
    std::optional<std::string> native;  // below drive C unless absolute
  };
  // Separators, case and dots are varied one after another. In the path with "Other", the "." is
  // dropped, ".." cancels "Other" although the disk has no such folder, and the doubled backslash
  // counts as one. An empty value means the mapper must give no path, as for an unmapped drive, a
  // network share or a path without a drive letter.
  const Case cases[] = {
      {"C:\\Program Files\\Tobrin's Quillet\\quillet2.exe",
       "/Program Files/Tobrin's Quillet/quillet2.exe"},
      {"c:\\PROGRAM FILES\\tobrin's quillet\\QUILLET2.EXE",
       "/Program Files/Tobrin's Quillet/quillet2.exe"},
      {"C:/Program Files/Tobrin's Quillet/quillet2.exe",
       "/Program Files/Tobrin's Quillet/quillet2.exe"},
      // Where the disk has no such entry, the rest keeps the case it was given.
      {"C:\\program files\\New Folder\\Sub\\X.exe", "/Program Files/New Folder/Sub/X.exe"},
      {"C:\\Program Files\\.\\Other\\..\\Tobrin's Quillet\\\\quillet2.exe",
       "/Program Files/Tobrin's Quillet/quillet2.exe"},
      // ".." stops at the drive root, as on Windows.
      {"C:\\..\\..\\..\\etc\\passwd", "/etc/passwd"},
      {"C:\\Program Files\\", "/Program Files/"},
      {"C:\\", "/"},
      {"C:", "/"},
      {"D:\\Games\\x.exe", std::nullopt},
      {"\\\\server\\share\\quillet2.exe", std::nullopt},
      {"\\\\?\\C:\\Program Files\\x.exe", std::nullopt},
      {"\\Program Files\\x.exe", std::nullopt},
      {"", std::nullopt},
  };
  WinePathMapper mapper(prefix_.path());
  for (const Case& c : cases) {
    std::optional<std::string> expected;
    // Expected values begin with a slash, so "C:" with "/" expects the drive folder followed by a
    // slash.
    if (c.native) expected = drive_c_ + *c.native;
    EXPECT_EQ(mapper.ToNativePath(c.dos), expected) << c.dos;
  }
  // Native absolute paths (a product installed outside Wine) pass unchanged.
  EXPECT_EQ(mapper.ToNativePath("/opt/Quillet/quillet2.exe"), "/opt/Quillet/quillet2.exe");
}

TEST_F(WinePathMapperTest, RelativeNamesStartAtTheCurrentFolder) {
  TempDir work;
  const std::string here = RealPath(work.path());
  std::filesystem::create_directories(here + "/Sub");
  WriteFileBytes(here + "/Sub/File.txt", "x");
  // Declared after the TempDir, so it is destroyed first and the process has left the folder
  // before the TempDir goes.
  ScopedCurrentFolder in(here);
  WinePathMapper mapper(prefix_.path());
  EXPECT_EQ(mapper.ToNativePath("quillet2.exe"), here + "/quillet2.exe");
  // The entry exists as Sub/File.txt, so the result takes the case found on disk, while the
  // missing quillet2.exe above keeps its given name.
  EXPECT_EQ(mapper.ToNativePath("sub\\FILE.TXT"), here + "/Sub/File.txt");
  EXPECT_EQ(mapper.ToNativePath(".\\Sub\\..\\x.exe"), here + "/x.exe");
  const std::string parent = std::filesystem::path(here).parent_path().string();
  // Unlike at the drive root, ".." here climbs above the starting folder.
  EXPECT_EQ(mapper.ToNativePath("..\\x.exe"), parent + "/x.exe");
}

TEST_F(WinePathMapperTest, BrokenDriveLinkIsUnmapped) {
  // The target is relative to dosdevices, so it names a folder in the prefix that was never made;
  // symlink succeeds even so.
  ASSERT_EQ(symlink("../no-such-folder", prefix_.Join("dosdevices/e:").c_str()), 0);
  WinePathMapper mapper(prefix_.path());
  EXPECT_EQ(mapper.ToNativePath("E:\\x.exe"), std::nullopt);
  EXPECT_EQ(WinePathMapper(prefix_.Join("elsewhere")).ToNativePath("C:\\x.exe"), std::nullopt);
}

TEST_F(WinePathMapperTest, CommonStartMenuFolder) {
  const std::string default_folder = drive_c_ + "/ProgramData/Microsoft/Windows/Start Menu/";
  EXPECT_EQ(WinePathMapper(prefix_.path()).CommonStartMenuFolder(), default_folder);

  // Moved by the prefix's settings.
  std::filesystem::create_directories(drive_c_ + "/users/Public/Start Menu");
  const std::string system_reg = prefix_.Join("system.reg");
  // Backslashes are escaped twice, once for C++ and once for the registry file: four here are two
  // in the file and one in the path. The lower-case "public" must still find the folder Public.
  WriteFileBytes(system_reg,
                 "WINE REGISTRY Version 2\n"
                 ";; All keys relative to \\\\Machine\n\n"
                 "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell Folders] "
                 "1718000000\n"
                 "#time=1dabc0123456789\n"
                 "\"Common Desktop\"=\"C:\\\\users\\\\Public\\\\Desktop\"\n"
                 "\"Common Start Menu\"=\"C:\\\\users\\\\public\\\\Start Menu\"\n");
  // A new mapper is made after each change to the file, so the result does not depend on when a
  // mapper reads it.
  EXPECT_EQ(WinePathMapper(prefix_.path()).CommonStartMenuFolder(),
            drive_c_ + "/users/Public/Start Menu/");

  // A setting that names no mapped drive falls back to the usual folder.
  WriteFileBytes(system_reg,
                 "WINE REGISTRY Version 2\n"
                 "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell Folders] 1\n"
                 "\"Common Start Menu\"=\"Q:\\\\Start Menu\"\n");
  EXPECT_EQ(WinePathMapper(prefix_.path()).CommonStartMenuFolder(), default_folder);

  // Without drive C there is nothing to search, but still a folder path.
  TempDir empty_prefix;
  std::string folder = WinePathMapper(empty_prefix.path()).CommonStartMenuFolder();
  EXPECT_EQ(folder.back(), '/');
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(WineEnvironmentTest, PrefixRootAndTempFolder) {
  {
    ScopedEnv prefix("WINEPREFIX", "/home/sam/games-prefix/");
    EXPECT_EQ(WinePrefixRoot(), "/home/sam/games-prefix");
  }
  {
    // A null value stands for an unset variable; the next block expects an empty one to give the
    // same result.
    ScopedEnv prefix("WINEPREFIX", nullptr);
    ScopedEnv home("HOME", "/home/sam");
    EXPECT_EQ(WinePrefixRoot(), "/home/sam/.wine");
  }
  {
    ScopedEnv prefix("WINEPREFIX", "");
    ScopedEnv home("HOME", "/home/sam/");
    EXPECT_EQ(WinePrefixRoot(), "/home/sam/.wine");
  }
  struct Case {
    const char* tmpdir;
    const char* expected;
  };
  const Case cases[] = {
      {"/var/tmp", "/var/tmp/"}, {"/var/tmp/", "/var/tmp/"}, {"", "/tmp/"}, {nullptr, "/tmp/"}};
  for (const Case& c : cases) {
    ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    EXPECT_EQ(TempFolder(), c.expected) << (c.tmpdir ? c.tmpdir : "(unset)");
  }
}

}  // namespace
}  // namespace quillet
