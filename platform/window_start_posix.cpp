// The program found through /proc (not PATH, not argv[0], which the caller chose), in a
// session of its own so that it stays when this process ends.

#include <spawn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/window_start.h"

extern char** environ;

namespace quillet {

bool StartInstallWindow() {
  char program[PATH_MAX];
  const ssize_t size = readlink("/proc/self/exe", program, sizeof program - 1);
  if (size <= 0) return false;
  program[size] = '\0';
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return false;
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  char name[] = "quillet-updater";
  char install[] = "--install";
  char* arguments[] = {name, install, nullptr};
  pid_t child = 0;
  const int error = posix_spawn(&child, program, nullptr, &attributes, arguments, environ);
  posix_spawnattr_destroy(&attributes);
  return error == 0;
}

}  // namespace quillet
