// The core on Windows: files through the Win32 file backend, the checksum on zlib, and a
// whole container check, apply and verification, on paths that are not ASCII.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/path_mapper_win32.h"
#include "platform/quillet_error.h"
#include "platform/win32_text.h"
#include "upgrade/crc32.h"
#include "upgrade/delta.h"
#include "upgrade/patch_container.h"

namespace quillet {
namespace {

// A private folder of the test's own below the user's temporary folder.
class WorkFolder {
 public:
  // The name holds UTF-8 bytes outside ASCII to exercise path conversion, and the process id keeps
  // simultaneous runs apart. Tests in one process share the same path, so each depends on the
  // previous cleanup.
  WorkFolder() : files_(MakeNativeFileSystem()) {
    path_ = Win32TempFolder() + "quillet-core-\xc3\xa9t\xc3\xa9-" +
            std::to_string(GetCurrentProcessId()) + "\\";
    files_->EnsurePrivateFolder(path_);
  }
  // List here every file a test may create: RemoveDirectoryW removes only an empty folder, and a
  // leftover a.bin would make the next test's Write fail.
  ~WorkFolder() {
    for (const char* name : {"old.exe", "new.exe", "container.ptc", "temppatchfile.tmp",
                             "a.bin", "built.exe"}) {
      RemoveFile(path_ + name);
    }
    RemoveDirectoryW(Utf8ToWide(path_).c_str());
  }
  // Adds no separator, relying on the backslash that ends path_.
  std::string Join(const char* name) const { return path_ + name; }
  const std::string& path() const { return path_; }

 private:
  std::unique_ptr<FileSystem> files_;
  std::string path_;
};

// Works once per name, since kCreateNew refuses a file that exists.
void Write(const std::string& path, const std::string& bytes) {
  File file = File::Open(path, FileMode::kCreateNew, "Cannot create");
  file.Write(bytes.data(), bytes.size());
  file.Close();
}

std::string Read(const std::string& path) {
  File file = File::Open(path, FileMode::kRead, "Cannot open");
  std::string bytes(file.size(), '\0');
  // Shrinks the text to what was really read, so a short read leaves no zero padding that could
  // pass for content.
  bytes.resize(file.Read(bytes.data(), bytes.size()));
  return bytes;
}

TEST(CoreOnWindowsTest, FilesAreCreatedExclusivelyAndReadWithinTheirSize) {
  WorkFolder work;
  const std::string path = work.Join("a.bin");
  Write(path, "0123456789");
  EXPECT_THROW(File::Open(path, FileMode::kCreateNew, "Cannot create"), QuilletError);
  EXPECT_FALSE(File::TryOpen(work.Join("missing"), FileMode::kRead).has_value());
  EXPECT_FALSE(File::TryOpen(work.path(), FileMode::kRead).has_value());  // a folder

  File file = File::Open(path, FileMode::kReadWrite, "Cannot open");
  EXPECT_EQ(file.size(), 10u);
  file.Truncate(4);
  char buffer[16] = {};
  // Asks for 16 bytes but gets the 4 that Truncate left, read from the start of the file.
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  file.Close();
  EXPECT_TRUE(PathExists(path));
  EXPECT_TRUE(RemoveFile(path));
  EXPECT_FALSE(PathExists(path));
}

TEST(CoreOnWindowsTest, ChecksumMatchesTheZlibDefinition) {
  WorkFolder work;
  Write(work.Join("a.bin"), "123456789");
  const FileChecksum checksum = FileCrc32(work.Join("a.bin"));
  EXPECT_TRUE(checksum.ok);
  // The well-known CRC-32 check value for the text "123456789".
  EXPECT_EQ(checksum.crc, 0xCBF43926u);
  // A missing file gives 0 and no exception. An empty file also has CRC-32 0, so crc alone cannot
  // tell the two apart.
  EXPECT_EQ(FileCrc32(work.Join("missing")).crc, 0u);
}

TEST(CoreOnWindowsTest, ContainerIsCheckedAppliedAndVerified) {
  WorkFolder work;
  std::string old_bytes(3000, '\0');
  std::string new_bytes(2500, '\0');
  for (std::size_t i = 0; i < old_bytes.size(); ++i) old_bytes[i] = static_cast<char>(i * 7);
  for (std::size_t i = 0; i < new_bytes.size(); ++i) new_bytes[i] = static_cast<char>(i * 13 + 1);
  // Body byte = new - old (mod 256), the delta the updater adds back.
  std::string container(new_bytes.size() + kTrailerSize, '\0');
  // At i = 100 old is 188 and new is 21, so the body holds 89; adding back, 188 + 89 = 277, which
  // is 21 mod 256.
  for (std::size_t i = 0; i < new_bytes.size(); ++i) {
    container[i] = static_cast<char>(new_bytes[i] - old_bytes[i]);
  }
  // Written only because FileCrc32 takes a path; the result is compared with new_bytes in memory.
  Write(work.Join("new.exe"), new_bytes);
  const std::uint32_t new_crc = FileCrc32(work.Join("new.exe")).crc;
  char* trailer = container.data() + new_bytes.size();
  // The checksum goes into trailer bytes 8 to 11, lowest byte first.
  for (int b = 0; b < 4; ++b) trailer[8 + b] = static_cast<char>(new_crc >> (8 * b));
  trailer[12] = 1;
  const unsigned char signature[] = {0x03, 0x02, 0x01, 0xDE};
  for (int b = 0; b < 4; ++b) trailer[13 + b] = static_cast<char>(signature[b]);
  Write(work.Join("old.exe"), old_bytes);
  Write(work.Join("container.ptc"), container);

  // Has to run before ApplyDelta, which is not given the container: the delta reaches it through
  // temppatchfile.tmp in this folder, a file the test itself never writes.
  ASSERT_TRUE(CheckPatch(work.Join("container.ptc"), work.path(), nullptr));
  int reports = 0;
  DeltaCallbacks callbacks;
  // 3000 bytes make blocks of 1024, 1024 and 952, hence three reports.
  callbacks.on_progress = [&](std::int64_t) { ++reports; };
  ApplyDelta(work.Join("old.exe"), work.Join("temppatchfile.tmp"), work.Join("built.exe"),
             callbacks);
  EXPECT_EQ(Read(work.Join("built.exe")), new_bytes);
  EXPECT_EQ(reports, 3);  // one per 1024-byte block of the longer file
  EXPECT_TRUE(VerifyPatchedFile(work.Join("built.exe"), work.Join("container.ptc")));
}

}  // namespace
}  // namespace quillet
