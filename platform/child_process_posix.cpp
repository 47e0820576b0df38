#include "platform/child_process_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace quillet {
namespace {

// Beyond this the output is read and dropped: callers show it in a message.
constexpr std::size_t kMaxKeptOutput = 4096;

// The argument vector execve takes, owning its strings. Everything the child needs is
// prepared before fork: between fork and exec only async-signal-safe calls are allowed in
// a threaded program.
class ArgumentVector {
 public:
  ArgumentVector(const std::string& path, const std::vector<std::string>& arguments) {
    words_.push_back(path);
    words_.insert(words_.end(), arguments.begin(), arguments.end());
    for (std::string& word : words_) pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
  }
  char* const* get() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// In the child, before exec: an ignored signal stays ignored across exec, and so does the
// mask. The program starts with neither of ours (the updater ignores SIGPIPE for its own
// output), or one writing to a closed pipe would go on instead of ending.
void ResetChild() {
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null = open("/dev/null", O_RDONLY);
  if (null >= 0) dup2(null, STDIN_FILENO);
}

void WaitFor(pid_t child, int* status) {
  while (waitpid(child, status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string FindProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t end = folders.find(':');
    std::string folder(folders.substr(0, end));
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + program;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string_view::npos) return "";
    folders.remove_prefix(end + 1);
  }
}

void StartDetached(const std::string& path, const std::vector<std::string>& arguments) {
  ArgumentVector argv(path, arguments);
  // A middle child that exits at once hands the program to init, so it is never left a
  // zombie and we never wait on it.
  const pid_t middle = fork();
  if (middle < 0) return;
  if (middle == 0) {
    const pid_t program = fork();
    if (program == 0) {
      ResetChild();
      setsid();
      execve(argv.get()[0], argv.get(), environ);
      _exit(127);
    }
    _exit(program < 0 ? 1 : 0);
  }
  int status = 0;
  WaitFor(middle, &status);
}

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& arguments) {
  ProgramResult result;
  ArgumentVector argv(path, arguments);
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return result;
  const pid_t child = fork();
  if (child < 0) {
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    return result;
  }
  if (child == 0) {
    ResetChild();
    dup2(pipe_ends[1], STDOUT_FILENO);
    dup2(pipe_ends[1], STDERR_FILENO);
    execve(argv.get()[0], argv.get(), environ);
    _exit(127);
  }
  close(pipe_ends[1]);
  char buffer[1024];
  for (;;) {
    const ssize_t got = read(pipe_ends[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const std::size_t room = kMaxKeptOutput - result.output.size();
    result.output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
  }
  close(pipe_ends[0]);
  int status = 0;
  WaitFor(child, &status);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

}  // namespace quillet
