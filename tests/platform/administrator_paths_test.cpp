/*
 * Two tables drive the two path checks: one pairs a folder path with the exact refusal text
 * expected from WhyNotLocalFolderPath, the other pairs a file path with whether IsHandOverFilePath
 * takes it. The tests create none of the folders or files they name, so the expected answers rest
 * on the spelling of the paths.
 */
#include "platform/administrator_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet {
namespace {

TEST(AdministratorPathsTest, OnlyLocalFullFolderPathsAreAccepted) {
  struct Case {
    const char* path;
    const char* why;  // "" when accepted
  };
  // The rows also fix which reason wins. "C:/Program Files/" fails at its root, so it is no full
  // path, while the slash in "Quil/let" comes after a good root and counts as a bad character.
  // ".." ends in a dot too, but gets its own reason. A closing backslash makes no empty folder
  // name and may be left out.
  const Case cases[] = {
      {"C:\\Program Files\\Marnhold\\Tobrin's Quillet\\", ""},
      {"c:\\Program Files\\Marnhold\\Tobrin's Quillet", ""},
      {"D:\\", ""},
      {"\\\\host\\share\\Quillet\\", "it is not a full path on a drive of this computer"},
      {"\\\\?\\C:\\Program Files\\", "it is not a full path on a drive of this computer"},
      {"\\\\.\\C:\\Program Files\\", "it is not a full path on a drive of this computer"},
      {"//host/share/", "it is not a full path on a drive of this computer"},
      {"\\Program Files\\", "it is not a full path on a drive of this computer"},
      {"C:Program Files\\", "it is not a full path on a drive of this computer"},
      {"C:/Program Files/", "it is not a full path on a drive of this computer"},
      {"1:\\Program Files\\", "it is not a full path on a drive of this computer"},
      {"", "it is not a full path on a drive of this computer"},
      {"C:\\Program Files\\\\Quillet\\", "it has an empty folder name"},
      {"C:\\Program Files\\..\\Windows\\", "it has a \".\" or \"..\" in it"},
      {"C:\\.\\Windows\\", "it has a \".\" or \"..\" in it"},
      {"C:\\Program Files \\Quillet\\", "a folder name in it ends in a space or a dot"},
      {"C:\\Program Files\\Quillet.\\", "a folder name in it ends in a space or a dot"},
      {"C:\\Program Files\\Quillet:stream\\",
       "a folder name in it holds a character no file name may hold"},
      {"C:\\Program Files\\Quil/let\\",
       "a folder name in it holds a character no file name may hold"},
      {"C:\\Program Files\\Quil\x01let\\",
       "a folder name in it holds a character no file name may hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The whole text is compared, so rewording a reason means changing its rows here.
    EXPECT_EQ(WhyNotLocalFolderPath(c.path), c.why);
  }
}

TEST(AdministratorPathsTest, HandOverIsTakenOnlyFromItsOwnName) {
  struct Case {
    const char* path;
    bool taken;
  };
  // The folder must be the file's direct parent, in any case of letters: "sub" in between or
  // "Updater2" is refused. One and four digits pass and eleven do not; the table leaves the exact
  // limit between them open.
  const Case cases[] = {
      {"C:\\users\\emile\\Temp\\Quillet Updater\\hand-over-1234.txt", true},
      {"C:\\users\\emile\\Temp\\quillet updater\\hand-over-7.txt", true},
      {"C:\\windows\\system32\\drivers\\etc\\hosts", false},
      {"C:\\windows\\system32\\drivers\\etc\\hand-over-1.txt", false},
      {"C:\\Quillet Updater\\hand-over-.txt", false},
      {"C:\\Quillet Updater\\hand-over-12a.txt", false},
      {"C:\\Quillet Updater\\hand-over-12.txt.lnk", false},
      {"C:\\Quillet Updater\\hand-over-12345678901.txt", false},
      {"C:\\Quillet Updater\\sub\\hand-over-1.txt", false},
      {"C:\\Quillet Updater2\\hand-over-1.txt", false},
      {"hand-over-1.txt", false},
      {"Quillet Updater\\hand-over-1.txt", false},
      {"\\\\host\\share\\Quillet Updater\\hand-over-1.txt", false},
      {"\\\\?\\C:\\Temp\\Quillet Updater\\hand-over-1.txt", false},
      {"C:\\Temp\\..\\Quillet Updater\\hand-over-1.txt", false},
      {"C:\\Temp\\Quillet Updater\\hand-over-1.txt:stream", false},
      {"C:\\Temp\\Quillet Updater\\hand-over-1.txt\\", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsHandOverFilePath(c.path), c.taken);
  }
}

}  // namespace
}  // namespace quillet
