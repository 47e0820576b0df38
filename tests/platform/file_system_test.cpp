/*
 * Runs the native FileSystem against real files and folders: moves, backups, replacements,
 * removal, a probe for write access, the current folder and private work folders. The
 * parameterised fixture chooses where a source file lives, so one test body covers work within one
 * filesystem and between two, while the destination stays in the fixture's TempDir. Tests set up
 * with the standard library or POSIX calls, go through the FileSystem interface for the operation
 * itself, then check content, mode bits and often the whole listing of the destination folder,
 * where a stray temporary file would show. A file size limit plays the part of a full disk, or of
 * a kill, in the middle of a copy.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_descriptor_posix.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace quillet {
namespace {

using testing::FileSizeLimit;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// A folder on /dev/shm, which is tmpfs on Linux and so another filesystem than the
// usual temporary folder: the work folder on tmpfs and the product on disk is the case
// cross-filesystem moves exist for.
class ShmDir {
 public:
  ShmDir() {
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own mutable
    // buffer. When it fails, path_ stays empty, which is what valid() reports.
    std::string pattern = "/dev/shm/quillet-test-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern + "/";
  }
  ~ShmDir() {
    // The error_code overload reports a failed removal through its argument; an exception leaving
    // a destructor would end the whole test program.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  bool valid() const { return !path_.empty(); }
  // Plain concatenation is enough because path_ ends in a slash. Without a valid folder the result
  // would be a bare relative name, so valid() has to be checked first.
  std::string Join(const std::string& name) const { return path_ + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Two paths lie on the same filesystem when their st_dev values are equal; SetUp relies on that
// comparison.
dev_t DeviceOf(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_dev;
}

struct stat StatOf(const std::string& path) {
  struct stat info {};
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and so works only in
  // functions that return void.
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info;
}

// Follows symbolic links, so a dangling link counts as absent.
bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Names in `folder`, to find stray temporary files.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  // The iterator leaves out only "." and "..", so hidden names such as the dot-prefixed partial
  // files are listed too. Its order is unspecified, hence the sort below.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Pattern(std::size_t size) {
  std::string text(size, '\0');
  // The bytes run 0, 131, 11, 142 and so on, and repeat after 251 places. As 251 is a prime, no
  // power-of-two buffer size is a multiple of the period, and a block copied to the wrong offset
  // changes the content.
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 131 % 251);
  return text;
}

// Each move-like operation is tested with the source on the destination's filesystem
// and on another one.
class FileSystemTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (cross()) {
      // The order matters: the device is asked for only once the folder is known to exist. If both
      // folders shared a device, the Cross variant would quietly repeat the Same one. A skip in
      // SetUp also keeps the test body from running.
      if (!shm_.valid() || DeviceOf(shm_.path()) == DeviceOf(dest_.path())) {
        GTEST_SKIP() << "/dev/shm is not a separate filesystem here; cross-filesystem "
                        "moves cannot be exercised";
      }
    }
  }
  bool cross() const { return GetParam(); }
  // In the Same variant the source sits in the destination folder itself, so listings of dest_
  // include it for as long as it exists.
  std::string Source(const std::string& name) const {
    return cross() ? shm_.Join(name) : dest_.Join(name);
  }
  std::string SourceFolder() const { return cross() ? shm_.path() : dest_.path(); }

  // GoogleTest builds a new fixture object for each test, so both folders start out empty and no
  // test sees another's files.
  TempDir dest_;
  ShmDir shm_;
  std::unique_ptr<FileSystem> fs_ = MakeNativeFileSystem();
};

// Bool() yields false and then true; the generator turns these into readable test name endings
// instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(SameAndOtherFilesystem, FileSystemTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Cross" : "Same"; });

TEST_P(FileSystemTest, MoveFileToMovesAndKeepsModeAndTime) {
  const std::string content = Pattern(300'000);
  const std::string source = Source("patch.ptc");
  WriteFileBytes(source, content);
  chmod(source.c_str(), 0640);
  // The first entry is the access time and the second the modification time. Both lie far in the
  // past, so a copy that did not carry the time over would show the current one.
  const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  utimensat(AT_FDCWD, source.c_str(), times, 0);

  const std::string destination = dest_.Join("moved.ptc");
  ASSERT_TRUE(fs_->MoveFileTo(source, destination));
  EXPECT_FALSE(Exists(source));
  // Compared inside EXPECT_TRUE so that a mismatch prints the path and not 300,000 binary bytes.
  EXPECT_TRUE(ReadFileBytes(destination) == content) << destination;
  // The mask drops the file type bits from st_mode and leaves the permission bits.
  EXPECT_EQ(StatOf(destination).st_mode & 07777, 0640u);
  EXPECT_EQ(StatOf(destination).st_mtim.tv_sec, 1'000'000'000);
  EXPECT_EQ(Listing(dest_.path()), std::vector<std::string>{"moved.ptc"});
}

TEST_P(FileSystemTest, MoveFileToRefusesWhatItCannotDo) {
  const std::string source = Source("new.exe");
  const std::string existing = dest_.Join("old.exe");
  WriteFileBytes(source, "new");
  WriteFileBytes(existing, "old");
  struct Case {
    const char* name;
    std::string from;
    std::string to;
  };
  const Case cases[] = {
      {"destination exists", source, existing},
      {"source missing", Source("absent.exe"), dest_.Join("target.exe")},
      {"destination folder missing", source, dest_.Join("no/such/folder.exe")},
  };
  // The cases share one pair of files. That works because a refused move must change nothing,
  // which is checked after each case before the next one relies on it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(fs_->MoveFileTo(c.from, c.to));
    EXPECT_EQ(ReadFileBytes(source), "new");
    EXPECT_EQ(ReadFileBytes(existing), "old");
    EXPECT_FALSE(Exists(dest_.Join("target.exe")));
  }
  // The refused source is still there. It shows up in this listing only in the Same variant, as
  // the Cross variant keeps it on /dev/shm.
  const std::vector<std::string> left =
      cross() ? std::vector<std::string>{"old.exe"} : std::vector<std::string>{"new.exe", "old.exe"};
  EXPECT_EQ(Listing(dest_.path()), left);
}

// Only a move across filesystems writes data, so only it can fail halfway.
class CrossFileSystemTest : public FileSystemTest {};
INSTANTIATE_TEST_SUITE_P(OtherFilesystem, CrossFileSystemTest, ::testing::Values(true),
                         [](const auto&) { return "Cross"; });

TEST_P(CrossFileSystemTest, MoveFileToThatFailsMidwayLeavesTheSourceAndNoDestination) {
  const std::string content = Pattern(1 << 20);
  const std::string source = Source("big.ptc");
  WriteFileBytes(source, content);
  const std::string destination = dest_.Join("big.ptc");
  {
    // The limit is 64 KiB and the content 1 MiB, so the copy can get at most a sixteenth of the
    // way. The inner scope ends the limit before the checks.
    FileSizeLimit full_disk(64 * 1024);
    EXPECT_FALSE(fs_->MoveFileTo(source, destination));
  }
  EXPECT_TRUE(ReadFileBytes(source) == content) << source;
  EXPECT_TRUE(Listing(dest_.path()).empty());
}

// A run killed while it copies across filesystems leaves its partial file beside the
// destination; the next copy into that folder, whichever operation makes it, removes
// such leftovers and nothing else.
TEST_P(CrossFileSystemTest, NextCopyIntoAFolderRemovesItsStalePartialFiles) {
  const std::string target = dest_.Join("quillet.exe");
  WriteFileBytes(target, "old product");
  WriteFileBytes(Source("tempnewfile.exe"), Pattern(1 << 20));
  // The copy runs in a child process because it has to die halfway without a chance to clean up,
  // while the parent lives on to inspect what is left.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Killed by the file size limit halfway through the copy, as by kill -9.
    const rlimit no_core{0, 0};
    // The default action of SIGXFSZ dumps core; a zero limit keeps a core file from being written.
    setrlimit(RLIMIT_CORE, &no_core);
    const rlimit limit{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    // Were the signal ignored, a write past the limit would just fail with an error and the copy
    // could tidy up after itself. The default action kills the process on the spot.
    signal(SIGXFSZ, SIG_DFL);
    fs_->ReplaceFileWith(target, Source("tempnewfile.exe"));
    // Reached only if the signal did not come, which the parent then notices. Leaving by _exit
    // keeps the child from returning into the fixture's teardown, which would delete the folders
    // the parent still uses.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  std::vector<std::string> left = Listing(dest_.path());
  ASSERT_EQ(left.size(), 2u);
  // A dot sorts before the letter q, so the partial file is the first of the two names.
  const std::string killed_partial = left.front();
  EXPECT_EQ(killed_partial.rfind(".quillet.exe.quillet-partial-", 0), 0u) << killed_partial;
  EXPECT_EQ(ReadFileBytes(target), "old product");

  // What only looks like a stale partial stays.
  const std::string prefix = dest_.Join(".quillet.exe.quillet-partial-");
  // Near misses, in order: no marker at all, five characters after the marker instead of six,
  // something after the six, a hyphen among them, and no leading dot.
  const std::vector<std::string> other_shapes = {
      ".quillet.exe.AbC123", ".quillet.exe.quillet-partial-AbC12",
      ".quillet.exe.quillet-partial-AbC123.bak", ".quillet.exe.quillet-partial-AbC-23",
      "quillet.exe.quillet-partial-AbC123"};
  for (const std::string& name : other_shapes) WriteFileBytes(dest_.Join(name), "not ours");
  // From here on the names have the full shape, six letters or digits after the marker. What must
  // save these entries is their type, their lock or their owner.
  std::filesystem::create_directory(prefix + "Folder");
  WriteFileBytes(dest_.Join("linked"), "a file of the user's");
  std::filesystem::create_symlink(dest_.Join("linked"), prefix + "Link01");
  // One that a running copy is writing: it holds the lock.
  WriteFileBytes(prefix + "InUse1", "being written");
  // This descriptor has to stay open to the end of the test, since closing it gives up the lock. A
  // flock lock belongs to the open file description, so it also holds against another open made by
  // this same process.
  const FileDescriptor in_use(open((prefix + "InUse1").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(flock(in_use.get(), LOCK_EX), 0);
  std::vector<std::string> kept = other_shapes;
  for (const char* name : {"quillet.exe", "linked", ".quillet.exe.quillet-partial-Folder",
                           ".quillet.exe.quillet-partial-Link01",
                           ".quillet.exe.quillet-partial-InUse1"}) {
    kept.push_back(name);
  }
  // Giving a file to another user needs root. Without it this one entry is left out and the rest
  // of the test still runs.
  if (geteuid() == 0) {
    WriteFileBytes(prefix + "Theirs", "another user's");
    ASSERT_EQ(chown((prefix + "Theirs").c_str(), 12345, 12345), 0);
    kept.push_back(".quillet.exe.quillet-partial-Theirs");
  }
  std::sort(kept.begin(), kept.end());

  struct Case {
    const char* name;
    std::function<bool()> copy_into_folder;
    // The name a successful call adds to the folder, or null when it only replaces a file that is
    // already listed.
    const char* added;
  };
  const Case cases[] = {
      {"ReplaceFileWith", [&] { return fs_->ReplaceFileWith(target, Source("tempnewfile.exe")); },
       nullptr},
      {"MoveFileTo",
       [&] { return fs_->MoveFileTo(Source("patch.ptc"), dest_.Join("C0A1B2C3D.ptc")); },
       "C0A1B2C3D.ptc"},
      {"BackUpFileTo",
       [&] { return fs_->BackUpFileTo(Source("patch.ptc"), dest_.Join("quillet.old1")); },
       "quillet.old1"},
  };
  // The first round has to remove the partial file the killed child really left; later rounds
  // plant one of their own.
  std::string stale = killed_partial;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (stale.empty()) {
      // The first six letters of the operation's name, such as "MoveFi" or "BackUp", give the six
      // characters a partial file's name needs.
      stale = ".quillet.exe.quillet-partial-" + std::string(c.name).substr(0, 6);
      WriteFileBytes(dest_.Join(stale), "left by a killed run");
    }
    // Written anew in each round because MoveFileTo takes the file away.
    WriteFileBytes(Source("patch.ptc"), "container");
    ASSERT_TRUE(c.copy_into_folder());
    if (c.added != nullptr) {
      kept.push_back(c.added);
      std::sort(kept.begin(), kept.end());
    }
    // The stale name is not in kept, so equality shows both that it is gone and that everything
    // else survived.
    EXPECT_EQ(Listing(dest_.path()), kept);
    stale.clear();
  }
}

TEST_P(FileSystemTest, BackUpFileToMakesACompleteCopyAndKeepsTheSource) {
  const std::string content = Pattern(200'000);
  const std::string source = Source("quillet.exe");
  WriteFileBytes(source, content);
  const std::string backup = dest_.Join("quillet.old1");
  ASSERT_TRUE(fs_->BackUpFileTo(source, backup));
  EXPECT_TRUE(ReadFileBytes(source) == content) << source;
  EXPECT_TRUE(ReadFileBytes(backup) == content) << backup;
  // In the Same variant the source is listed beside its backup.
  EXPECT_EQ(Listing(dest_.path()).size(), cross() ? 1u : 2u);

  // Never over an existing backup. The updater swaps a new file in by renaming, which
  // leaves the backup's content alone even when it is a link to the old file.
  std::filesystem::remove(source);
  // The removal above makes this write create a new file. Writing into the old one would also
  // change a backup that is a hard link to it.
  WriteFileBytes(source, "newer");
  EXPECT_FALSE(fs_->BackUpFileTo(source, backup));
  EXPECT_TRUE(ReadFileBytes(backup) == content) << backup;
  EXPECT_FALSE(fs_->BackUpFileTo(Source("absent.exe"), dest_.Join("absent.old1")));
  EXPECT_FALSE(Exists(dest_.Join("absent.old1")));

  // Through a symbolic link, the file's content is backed up, not the link.
  const std::string link = Source("linked.exe");
  std::filesystem::create_symlink(source, link);
  const std::string link_backup = dest_.Join("linked.old1");
  ASSERT_TRUE(fs_->BackUpFileTo(link, link_backup));
  EXPECT_FALSE(std::filesystem::is_symlink(link_backup));
  EXPECT_EQ(ReadFileBytes(link_backup), "newer");
}

TEST_P(FileSystemTest, ReplaceFileWithSwapsContentAndKeepsTheTargetMode) {
  const std::string target = dest_.Join("quillet.exe");
  WriteFileBytes(target, "old product");
  chmod(target.c_str(), 0755);
  const std::string source = Source("tempnewfile.exe");
  const std::string content = Pattern(250'000);
  WriteFileBytes(source, content);
  // Source and target get different modes so that the check can tell whose mode the result
  // carries.
  chmod(source.c_str(), 0600);

  ASSERT_TRUE(fs_->ReplaceFileWith(target, source));
  EXPECT_TRUE(ReadFileBytes(target) == content) << target;
  EXPECT_EQ(StatOf(target).st_mode & 07777, 0755u);
  EXPECT_FALSE(Exists(source));
  EXPECT_EQ(Listing(dest_.path()), std::vector<std::string>{"quillet.exe"});
}

TEST_P(FileSystemTest, ReplaceFileWithThatFailsLeavesBothFiles) {
  const std::string target = dest_.Join("quillet.exe");
  WriteFileBytes(target, "old product");
  chmod(target.c_str(), 0755);
  EXPECT_FALSE(fs_->ReplaceFileWith(target, Source("absent.exe")));
  EXPECT_EQ(ReadFileBytes(target), "old product");

  // The failure halfway through needs a copy between filesystems, since a move within one writes
  // no data that the limit could stop.
  if (cross()) {
    const std::string source = Source("tempnewfile.exe");
    const std::string content = Pattern(1 << 20);
    WriteFileBytes(source, content);
    chmod(source.c_str(), 0600);
    {
      FileSizeLimit full_disk(64 * 1024);
      EXPECT_FALSE(fs_->ReplaceFileWith(target, source));
    }
    EXPECT_TRUE(ReadFileBytes(source) == content) << source;
    // The target's mode must not have been put on the source by an attempt that failed.
    EXPECT_EQ(StatOf(source).st_mode & 07777, 0600u);
  }
  EXPECT_EQ(ReadFileBytes(target), "old product");
  EXPECT_EQ(Listing(dest_.path()), std::vector<std::string>{"quillet.exe"});
}

TEST(FileSystemBasicsTest, ExistsAndRemove) {
  TempDir dir;
  auto fs = MakeNativeFileSystem();
  WriteFileBytes(dir.Join("file"), "x");
  std::filesystem::create_directory(dir.Join("folder"));
  std::filesystem::create_symlink(dir.Join("file"), dir.Join("link"));
  std::filesystem::create_symlink(dir.Join("gone"), dir.Join("dangling"));

  struct Case {
    const char* name;
    bool exists;
  };
  // FileExists follows links but accepts only files: a link to a file counts, while a folder or a
  // link to nothing does not.
  for (const Case& c : {Case{"file", true}, Case{"link", true}, Case{"folder", false},
                        Case{"dangling", false}, Case{"missing", false}}) {
    EXPECT_EQ(fs->FileExists(dir.Join(c.name)), c.exists) << c.name;
  }

  EXPECT_TRUE(fs->RemoveFileAt(dir.Join("file")));
  EXPECT_FALSE(Exists(dir.Join("file")));
  EXPECT_FALSE(fs->RemoveFileAt(dir.Join("file")));
  // The folder is empty, so a plain remove() would have deleted it; the operation has to refuse it
  // for being a folder.
  EXPECT_FALSE(fs->RemoveFileAt(dir.Join("folder")));
  EXPECT_TRUE(Exists(dir.Join("folder")));
}

TEST(FileSystemBasicsTest, CanCreateFilesInLeavesNothingBehind) {
  TempDir dir;
  auto fs = MakeNativeFileSystem();
  WriteFileBytes(dir.Join("file"), "x");
  struct Case {
    std::string folder;
    bool can;
  };
  const Case cases[] = {{dir.path(), true},
                        {dir.Join(""), true},
                        {dir.Join("missing/"), false},
                        {dir.Join("file/"), false},
                        // A folder where even root may make no file.
                        {"/proc/", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(fs->CanCreateFilesIn(c.folder), c.can) << c.folder;
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename().string());
  }
  // Whatever the probe creates to find its answer must be gone again afterwards.
  EXPECT_EQ(left, std::vector<std::string>{"file"});
}

TEST(FileSystemBasicsTest, CurrentFolderEndsInTheSeparator) {
  TempDir dir;
  auto fs = MakeNativeFileSystem();
  // The current folder belongs to the whole process. It is put back at the end because later tests
  // share it and this TempDir is about to go.
  const std::string before = fs->CurrentFolder();
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.back(), '/');

  ASSERT_TRUE(fs->SetCurrentFolder(dir.path()));
  const std::string now = fs->CurrentFolder();
  // The system reports the resolved path, so the expected one has to be resolved too in case the
  // temporary folder is reached through a link.
  EXPECT_EQ(now, std::filesystem::canonical(dir.path()).string() + "/");
  EXPECT_FALSE(fs->SetCurrentFolder(dir.Join("missing")));
  EXPECT_EQ(fs->CurrentFolder(), now);
  EXPECT_TRUE(fs->SetCurrentFolder(before));
}

}  // namespace

// The work folder sits in a temporary folder that every user shares: anything there that
// is not a folder of this user's own, closed to everyone else, is refused.
TEST(PrivateFolderTest, CreatesTheFolderOrRefusesOneOthersCanReach) {
  TempDir dir;
  std::unique_ptr<FileSystem> files = MakeNativeFileSystem();

  const std::string fresh = dir.Join("quillet-1/");
  files->EnsurePrivateFolder(fresh);
  struct stat info;
  ASSERT_EQ(lstat(fresh.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  files->EnsurePrivateFolder(fresh);  // a second use accepts it as it is

  std::filesystem::create_directory(dir.Join("open"));
  chmod(dir.Join("open").c_str(), 0755);
  std::filesystem::create_directory(dir.Join("target"));
  // The link's target would be acceptable in itself, being private and this user's own, so only
  // the link can be the reason for the refusal.
  chmod(dir.Join("target").c_str(), 0700);
  ASSERT_EQ(symlink(dir.Join("target").c_str(), dir.Join("link").c_str()), 0);
  WriteFileBytes(dir.Join("file"), "x");
  struct Case {
    const char* name;
    const char* reason;
  } cases[] = {
      {"open", "other users have access to it"},
      {"link", "it is not a folder"},
      {"file", "it is not a folder"},
  };
  for (const Case& c : cases) {
    try {
      // A trailing slash makes the system resolve a link to its target, yet the link must still be
      // recognised. The message names the path without the slash.
      files->EnsurePrivateFolder(dir.Join(c.name) + "/");
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const std::exception& error) {
      EXPECT_EQ(std::string(error.what()),
                "Cannot use the work folder \"" + dir.Join(c.name) + "\": " + c.reason);
    }
  }
  EXPECT_EQ(ReadFileBytes(dir.Join("file")), "x");

  // A folder another user made first, under the name this user's would have.
  if (geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
  std::filesystem::create_directory(dir.Join("theirs"));
  // Closed to everyone else, so that ownership is the only ground left for refusing it.
  chmod(dir.Join("theirs").c_str(), 0700);
  ASSERT_EQ(chown(dir.Join("theirs").c_str(), 12345, 12345), 0);
  EXPECT_THROW(files->EnsurePrivateFolder(dir.Join("theirs/")), std::exception);
}

}  // namespace quillet
