// A container put beside the product is read once, from one handle, and only when it is
// the user's own file with no other name; what is applied is the copy taken then. A
// watcher rewrites the file the moment the updater closes it, as an attacker with a
// second name for it (or a link to it) would.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/commands/signed_release_fixture.h"

namespace quillet::testing {
namespace {

// Rewrites `path` with `bytes` each time a reader closes it, until stopped.
class RewriteOnClose {
 public:
  RewriteOnClose(std::string path, std::string bytes)
      : path_(std::move(path)), bytes_(std::move(bytes)), fd_(inotify_init1(IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, path_.c_str(), IN_CLOSE_NOWRITE), 0);
    thread_ = std::thread([this] { Watch(); });
  }
  ~RewriteOnClose() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int rewrites() const { return rewrites_; }

 private:
  void Watch() {
    alignas(inotify_event) char events[4096];
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 20) <= 0) continue;
      if (read(fd_, events, sizeof events) <= 0) continue;
      // Our own write below closes a writer, which is not watched.
      WriteFileBytes(path_, bytes_);
      ++rewrites_;
    }
  }

  std::string path_;
  std::string bytes_;
  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<int> rewrites_{0};
  std::thread thread_;
};

// An attacker's version of the release: a container whose new file is theirs.
std::string EvilContainer() {
  return MakePatchContainer(OldProduct(), MakePeWithVersion("2.1.0.5") + std::string(7000, 'X'));
}

struct PlantCase {
  const char* name;
  // Places the name `local` for the genuine container at `held` (another user's file).
  void (*plant)(const std::string& held, const std::string& local);
  const char* refusal;
};

class PlantedLocalContainerTest : public SignedReleaseTest,
                                  public ::testing::WithParamInterface<PlantCase> {};

const PlantCase kPlantCases[] = {
    {"HardLink",
     [](const std::string& held, const std::string& local) {
       std::filesystem::create_hard_link(held, local);
     },
     "it has more than one name"},
    {"SymbolicLink",
     [](const std::string& held, const std::string& local) {
       std::filesystem::create_symlink(held, local);
     },
     "it is a link"},
};

TEST_P(PlantedLocalContainerTest, IsNotTakenAndTheProductStaysAsItWas) {
  PublishRelease({{ContainerPath(), container_}});
  ServeUpdateFolder();
  // The genuine signed container, held by the attacker in a folder of their own.
  const std::string held = dir_.Join("attacker/held.ptc");
  std::filesystem::create_directories(dir_.Join("attacker"));
  WriteFileBytes(held, container_);
  const std::string local = current_ + patch_name_;
  GetParam().plant(held, local);
  RewriteOnClose watcher(held, EvilContainer());

  Commands().PatchFile(target_);

  EXPECT_EQ(ReadFileBytes(target_), OldProduct());
  EXPECT_EQ(host_.lines,
            (std::vector<std::string>{Line(" Trying to Qualify " + target_), Line(" Version: 2.0.0.9"),
                                      Line(" Found patch on hard drive"), Line(" Unsuccessful rename"),
                                      Line(" Cannot use \"" + local + "\": " + GetParam().refusal)}));
  EXPECT_EQ(FilesIn(work_), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedLocalContainerTest, ::testing::ValuesIn(kPlantCases),
                         [](const ::testing::TestParamInfo<PlantCase>& info) {
                           return info.param.name;
                         });

TEST_F(SignedReleaseTest, LocalContainerOfAnotherUserIsNotTaken) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  PublishRelease({{ContainerPath(), container_}});
  ServeUpdateFolder();
  const std::string local = current_ + patch_name_;
  WriteFileBytes(local, container_);
  ASSERT_EQ(chown(local.c_str(), 65534, 65534), 0);

  Commands().PatchFile(target_);

  EXPECT_EQ(ReadFileBytes(target_), OldProduct());
  EXPECT_EQ(host_.lines.back(), Line(" Cannot use \"" + local + "\": it belongs to another user"));
  EXPECT_EQ(ReadFileBytes(local), container_);
}

TEST_F(SignedReleaseTest, LocalContainerRewrittenAfterItIsReadIsAppliedAsRead) {
  PublishRelease({{ContainerPath(), container_}});
  ServeUpdateFolder();
  const std::string local = current_ + patch_name_;
  WriteFileBytes(local, container_);
  {
    RewriteOnClose watcher(local, EvilContainer());
    Commands().PatchFile(target_);
  }
  // Whatever happened to the user's file after it was read, the verified copy was applied.
  EXPECT_EQ(ReadFileBytes(target_), NewProduct());
}

}  // namespace
}  // namespace quillet::testing
