// The product file must be usable whenever the updater dies: a child process runs the
// upgrade and is killed at every step of the swap, then the parent looks at the target.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/commands/command_fixture.h"

namespace quillet::testing {
namespace {

std::string OldProduct() { return MakePeWithVersion("2.0.0.9") + std::string(300000, 'o'); }
std::string NewProduct() { return MakePeWithVersion("2.1.0.5") + std::string(310000, 'n'); }

// Where the work folder lies: beside the product, or on another filesystem (tmpfs), where
// the new file cannot simply be renamed into place.
enum class WorkPlace { kSameFilesystem, kOtherFilesystem };

class SwapKillTest : public CommandTest, public ::testing::WithParamInterface<WorkPlace> {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    if (GetParam() == WorkPlace::kOtherFilesystem) {
      struct stat here {}, shm {};
      if (stat(dir_.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 ||
          here.st_dev == shm.st_dev) {
        GTEST_SKIP() << "no second filesystem for the work folder";
      }
      char pattern[] = "/dev/shm/quillet-work-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      other_work_ = pattern;
      work_ = other_work_ + "/";
    }
    WriteSettings({{"regpath", kInstallDos}});
    target_ = Native(kInstallDos);
    host_.default_answer = false;  // no help file: nothing but the upgrade itself
  }

  void TearDown() override {
    if (!other_work_.empty()) std::filesystem::remove_all(other_work_);
    CommandTest::TearDown();
  }

  // The state before an upgrade: old product, its container in the current folder, no
  // backups, nothing in the work folder.
  void Reset() {
    for (const std::string& folder : {current_, work_}) {
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::filesystem::remove_all(entry.path());
      }
    }
    std::filesystem::remove_all(OnDriveC(kInstallFolderDos));
    WriteFileBytes(OnDriveC(kInstallDos), OldProduct());
    auto [name, container] = Container(OldProduct(), NewProduct());
    WriteFileBytes(current_ + name, container);
  }

  // Runs the upgrade in a child; `prepare` runs in the child first. Returns the child's
  // pid; the child exits 0 when the upgrade ran to its end.
  pid_t StartChild(const std::function<void()>& prepare) {
    pid_t pid = fork();
    if (pid == 0) {
      prepare();
      try {
        Commands().PatchFile(target_);
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
    return pid;
  }

  // The target holds the whole old or the whole new product; true for the new one.
  bool ExpectWhole(const std::string& when) {
    std::string content = ReadFileBytes(target_);
    EXPECT_TRUE(content == OldProduct() || content == NewProduct())
        << when << ": the product file holds " << content.size() << " bytes of neither";
    return content == NewProduct();
  }

  std::string target_;
  std::string other_work_;
};

TEST_P(SwapKillTest, KilledBeforeEachFileChange) {
  // The k-th change of a file (container move, backup, swap) kills the process.
  for (int k = 1;; ++k) {
    ASSERT_LT(k, 20) << "the upgrade never ended";
    Reset();
    pid_t pid = StartChild([this, k] {
      auto count = std::make_shared<int>(0);
      files_.before_change = [count, k](std::string_view) {
        if (++*count == k) raise(SIGKILL);
      };
    });
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string when = "killed before change " + std::to_string(k);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      EXPECT_TRUE(ExpectWhole("after a complete run"));
      EXPECT_GE(k, 4);  // container move, backup, swap, then the end
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << when;
    ExpectWhole(when);
  }
}

TEST_P(SwapKillTest, KilledAtEverySystemCallOfTheSwap) {
  int stops_in_full_run = -1;
  for (int k = 1;; ++k) {
    ASSERT_LT(k, 100000) << "the swap never ended";
    Reset();
    pid_t pid = StartChild([this] {
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(3);
      // Hand over to the tracer just before the backup is made.
      files_.before_change = [](std::string_view operation) {
        if (operation == "BackUpFileTo") raise(SIGSTOP);
      };
    });
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
      GTEST_SKIP() << "this system does not allow tracing a child";
    }
    ASSERT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGSTOP);
    ASSERT_TRUE(ExpectWhole("before the swap") == false);

    // Every stop is the entry to or the exit from one system call.
    int stops = 0;
    bool ended = false;
    while (true) {
      ASSERT_EQ(ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr), 0) << errno;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      if (WIFEXITED(status)) {
        ASSERT_EQ(WEXITSTATUS(status), 0);
        ended = true;
        break;
      }
      ASSERT_TRUE(WIFSTOPPED(status));
      if (++stops == k) {
        kill(pid, SIGKILL);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        break;
      }
    }
    if (ended) {
      EXPECT_TRUE(ExpectWhole("after a complete run"));
      stops_in_full_run = stops;
      break;
    }
    ExpectWhole("killed at system-call stop " + std::to_string(k));
    if (HasFailure()) break;
  }
  EXPECT_GT(stops_in_full_run, 4);
}

INSTANTIATE_TEST_SUITE_P(Places, SwapKillTest,
                         ::testing::Values(WorkPlace::kSameFilesystem, WorkPlace::kOtherFilesystem),
                         [](const ::testing::TestParamInfo<WorkPlace>& info) {
                           return info.param == WorkPlace::kSameFilesystem ? "SameFilesystem"
                                                                           : "OtherFilesystem";
                         });

}  // namespace
}  // namespace quillet::testing
