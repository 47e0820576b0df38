/*
 * Splits path strings into folder, file name and base name, and completes folders with a
 * separator. The tests pass in plain strings and create no files, and a few rows depend on the
 * platform.
 */
#include "platform/path_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet {
namespace {

// In each row folder plus file_name gives path back, since the folder keeps its closing separator.
// The base name loses just the last extension, so "archive.tar.gz" gives "archive.tar", and a dot
// in a folder name does not count.
struct PathCase {
  const char* path;
  const char* folder;
  const char* file_name;
  const char* base_name;
};

TEST(PathTextTest, PartsOfNativePaths) {
  const PathCase cases[] = {
      {"/opt/q/quillet.exe", "/opt/q/", "quillet.exe", "quillet"},
      {"/quillet.exe", "/", "quillet.exe", "quillet"},
      {"quillet.exe", "", "quillet.exe", "quillet"},
      {"/opt/q/", "/opt/q/", "", ""},
      {"", "", "", ""},
      {"/opt/q/tobrinsquilletDONOTUPGRADE.hlp", "/opt/q/", "tobrinsquilletDONOTUPGRADE.hlp",
       "tobrinsquilletDONOTUPGRADE"},
      {"/opt/q/archive.tar.gz", "/opt/q/", "archive.tar.gz", "archive.tar"},
      {"/opt/q.d/README", "/opt/q.d/", "README", "README"},
#ifdef _WIN32
      {"C:\\Apps\\Q\\quillet.exe", "C:\\Apps\\Q\\", "quillet.exe", "quillet"},
      {"C:\\Apps/Q\\quillet.exe", "C:\\Apps/Q\\", "quillet.exe", "quillet"},
#else
      // A backslash is an ordinary character in a name here.
      {"/opt/q\\quillet.exe", "/opt/", "q\\quillet.exe", "q\\quillet"},
#endif
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
    EXPECT_EQ(FileNameOf(c.path), c.file_name) << c.path;
    EXPECT_EQ(BaseNameOf(c.path), c.base_name) << c.path;
  }
}

TEST(PathTextTest, WithSeparatorAppendsOnlyWhenMissing) {
  const std::string root(1, kPathSeparator);
  EXPECT_EQ(WithSeparator("/tmp"), "/tmp" + root);
  EXPECT_EQ(WithSeparator("/tmp/"), "/tmp/");
  // Empty text becomes a lone separator.
  EXPECT_EQ(WithSeparator(""), root);
}

}  // namespace
}  // namespace quillet
