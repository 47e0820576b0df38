// A run killed (SIGKILL) during a container download: the next run goes on with what it
// had stored.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/commands/resumed_download_fixture.h"

namespace quillet::testing {
namespace {

// Killed midway, the next run goes on from the last whole block stored. Killed after the
// last byte (the server holds the connection open for one it announced and never
// sends), there is nothing left to ask for: the next run takes what is stored.
TEST_F(ResumedDownloadTest, GoesOnAfterTheRunWasKilled) {
  struct Case {
    const char* name;
    std::uint64_t kill_at;  // bytes stored
    bool holds_at_end;
  };
  const Case cases[] = {
      {"midway", 100000, false},
      {"after the last byte", container_.size(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reset();  // no server thread alive at the fork
    for (const std::string& name : FilesIn(work_)) std::filesystem::remove(work_ + name);
    CuttingServer& server = NewServer();
    server.piece_delay = std::chrono::milliseconds(20);  // a slow link: the kill comes midway
    server.overstates_first = c.holds_at_end;
    server.holds_at_end = c.holds_at_end;

    // The run to be killed is forked before the server's threads start, so that it holds
    // none of their locks; it learns the server's address through a pipe.
    int address[2];
    ASSERT_EQ(pipe(address), 0);
    const std::string partial = work_ + patch_name_;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(address[1]);
      char text[256];
      const ssize_t got = read(address[0], text, sizeof text);
      if (got <= 0) _exit(1);
      update_server_.assign(text, static_cast<std::size_t>(got));
      Commands().PatchFile(target_);
      _exit(0);
    }
    close(address[0]);
    Serve();
    ASSERT_EQ(write(address[1], update_server_.data(), update_server_.size()),
              static_cast<ssize_t>(update_server_.size()));
    close(address[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto stored_so_far = [&partial] {
      std::error_code error;
      const std::uintmax_t size = std::filesystem::file_size(partial, error);
      return error ? 0 : size;
    };
    while (std::chrono::steady_clock::now() < deadline && stored_so_far() < c.kill_at) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child finished before it was killed";
    const std::uintmax_t stored = std::filesystem::file_size(partial);
    ASSERT_GE(stored, c.kill_at);
    ASSERT_LE(stored, container_.size());
    ASSERT_TRUE(std::filesystem::exists(partial + ".resume"));

    {
      std::lock_guard<std::mutex> guard(server.mutex);
      server.piece_delay = std::chrono::milliseconds(0);
      server.released = true;
      server.ranges_asked.clear();
    }
    host_.lines.clear();
    commands_.reset();
    Commands().PatchFile(target_);

    EXPECT_TRUE(ReadFileBytes(target_) == ResumeNewProduct());
    const std::uint64_t resumed_from = stored / 4096 * 4096;
    EXPECT_EQ(ResumeLines(), std::vector<std::string>{Line(" Resuming the download from byte " +
                                                           std::to_string(resumed_from))});
    EXPECT_EQ(server.ranges_asked,
              std::vector<std::string>{"bytes=" + std::to_string(resumed_from) + "-"});
  }
}

}  // namespace
}  // namespace quillet::testing
