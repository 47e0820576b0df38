/*
 * Tests File, PathExists and RemoveFile on real files in a TempDir. ErrorOf turns a thrown
 * QuilletError into its text so that messages can be compared, and the opens that could block go
 * through RunBounded, whose result has to be kTrue. Together the tests settle which paths open in
 * which mode, how far a reader may read when the file grows, and that creating and removing act on
 * a name itself and not on what a link there points to.
 */
#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/quillet_error.h"
#include "tests/support/bounded_call.h"
#include "tests/support/temp_dir.h"

namespace quillet {
namespace {

using testing::BoundedResult;
using testing::ReadFileBytes;
using testing::RunBounded;
using testing::TempDir;
using testing::WriteFileBytes;

// Other exception types pass through and fail the test. When nothing is thrown, the result is a
// text that matches none of the expected messages.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const QuilletError& error) {
    return error.what();
  }
  return "no error";
}

// What the updater may never open as a file to read: opening must neither block (a pipe
// without a writer) nor succeed (a device that never ends, a folder).
TEST(FileTest, OnlyRegularFilesOpenForReadingAndNothingBlocks) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.Join("pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.Join("folder"));
  for (const std::string& path : {dir.Join("pipe"), std::string("/dev/zero"), dir.Join("folder")}) {
    // Both modes matter: on Linux a pipe opened for reading and writing at once does not block but
    // succeeds, so it has to be refused for what it is.
    for (FileMode mode : {FileMode::kRead, FileMode::kReadWrite}) {
      EXPECT_EQ(RunBounded([&] { return !File::TryOpen(path, mode).has_value(); }),
                BoundedResult::kTrue)
          << path;
      // Only the start of the message is compared, which leaves the reason after the colon free to
      // differ between a pipe, a device and a folder.
      EXPECT_EQ(RunBounded([&] {
                  return ErrorOf([&] { File::Open(path, mode, "Cannot open"); })
                      .starts_with("Cannot open \"" + path + "\": ");
                }),
                BoundedResult::kTrue)
          << path;
    }
  }
  EXPECT_EQ(ErrorOf([&] { File::Open(dir.Join("missing"), FileMode::kRead, "Cannot open"); }),
            "Cannot open \"" + dir.Join("missing") + "\": No such file or directory");
}

TEST(FileTest, ReadStopsAtTheSizeFoundWhenOpened) {
  TempDir dir;
  WriteFileBytes(dir.Join("growing"), "0123456789");
  File file = File::Open(dir.Join("growing"), FileMode::kRead, "Cannot open");
  // The new content starts with the same ten digits, so the reads below give the same bytes
  // whether or not the file has grown. Only the count tells if the reader went past the size it
  // found.
  WriteFileBytes(dir.Join("growing"), "0123456789 and more written since");
  char buffer[64];
  EXPECT_EQ(file.size(), 10u);
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 10u);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
  // Seeking back makes reading possible again after the end was reached; offset 4 holds the digit
  // 4.
  file.Seek(4);
  EXPECT_EQ(file.Read(buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "456");
}

// A new file is never written through whatever already has its name.
TEST(FileTest, CreateNewRefusesEveryTakenName) {
  TempDir dir;
  WriteFileBytes(dir.Join("victim"), "keep me");
  std::filesystem::create_symlink(dir.Join("victim"), dir.Join("link"));
  // Creating through a dangling link would make the file it points to, so the missing target is
  // checked for afterwards.
  std::filesystem::create_symlink(dir.Join("nowhere"), dir.Join("dangling"));
  WriteFileBytes(dir.Join("file"), "old");
  std::filesystem::create_directory(dir.Join("folder"));
  for (const char* name : {"link", "dangling", "file", "folder"}) {
    for (FileMode mode : {FileMode::kCreateNew, FileMode::kCreateNewShared}) {
      EXPECT_EQ(ErrorOf([&] { File::Open(dir.Join(name), mode, "Cannot create"); }),
                "Cannot create \"" + dir.Join(name) + "\": File exists")
          << name;
    }
  }
  EXPECT_EQ(ReadFileBytes(dir.Join("victim")), "keep me");
  EXPECT_FALSE(std::filesystem::exists(dir.Join("nowhere")));
  EXPECT_EQ(ReadFileBytes(dir.Join("file")), "old");
}

TEST(FileTest, NewFileIsTheUsersAloneAndCanBeCut) {
  TempDir dir;
  const std::string path = dir.Join("new");
  File file = File::Open(path, FileMode::kCreateNew, "Cannot create");
  file.Write("abcdefgh", 8);
  EXPECT_EQ(file.size(), 8u);
  // Cutting eight bytes to three leaves "abc", and size() has to follow both the write and the
  // cut.
  file.Truncate(3);
  EXPECT_EQ(file.size(), 3u);
  file.Flush();
  file.Close();
  EXPECT_EQ(ReadFileBytes(path), "abc");
  struct stat info {};
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The write-back is started through a second handle, opened to read, while the writer's
// own goes on: neither handle's position nor the content may change.
TEST(FileTest, StartingTheWriteBackChangesNothingAnyHandleSees) {
  TempDir dir;
  const std::string path = dir.Join("new");
  File writer = File::Open(path, FileMode::kCreateNew, "Cannot create");
  writer.Write("abc", 3);
  File reader = File::Open(path, FileMode::kRead, "Cannot open");
  char first = 0;
  // Puts the reader at offset 1, so that a position moved by the write-back would show in the next
  // read.
  ASSERT_EQ(reader.Read(&first, 1), 1u);
  // Either a hint taken on both handles, or no such thing on this system.
  EXPECT_EQ(reader.StartWriteBack(), writer.StartWriteBack());
  // Were the writer's position disturbed, these bytes would land elsewhere and the final content
  // would not be "abcdef".
  writer.Write("def", 3);
  char rest[2] = {};
  ASSERT_EQ(reader.Read(rest, 2), 2u);
  EXPECT_EQ(std::string(1, first) + std::string(rest, 2), "abc");
  EXPECT_EQ(writer.size(), 6u);
  writer.Close();
  EXPECT_EQ(ReadFileBytes(path), "abcdef");
}

TEST(FileTest, ExistsAndRemoveSeeLinksNotTheirTargets) {
  TempDir dir;
  WriteFileBytes(dir.Join("victim"), "keep me");
  std::filesystem::create_symlink(dir.Join("victim"), dir.Join("link"));
  std::filesystem::create_symlink(dir.Join("nowhere"), dir.Join("dangling"));
  std::filesystem::create_directory(dir.Join("folder"));
  // A link to nothing still takes up its name, so it counts as existing here, unlike with
  // FileSystem::FileExists.
  EXPECT_TRUE(PathExists(dir.Join("dangling")));
  EXPECT_TRUE(PathExists(dir.Join("folder")));
  EXPECT_FALSE(PathExists(dir.Join("missing")));
  EXPECT_TRUE(RemoveFile(dir.Join("link")));
  EXPECT_TRUE(RemoveFile(dir.Join("dangling")));
  EXPECT_FALSE(RemoveFile(dir.Join("folder")));
  EXPECT_FALSE(RemoveFile(dir.Join("missing")));
  EXPECT_EQ(ReadFileBytes(dir.Join("victim")), "keep me");
  EXPECT_FALSE(PathExists(dir.Join("link")));
}

}  // namespace
}  // namespace quillet
