/*
 * Finds the home folder from HOME, or from the user database when HOME is unset or empty, and
 * gives "" when neither names one.
 */
#include "platform/home_folder_posix.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace quillet {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  std::string folder;
  if (home != nullptr && *home != '\0') {
    folder = home;
  } else if (const passwd* user = getpwuid(getuid())) {
    folder = user->pw_dir;
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder == "/") folder.clear();
  return folder;
}

}  // namespace quillet
