/*
 * Makes a named pipe in the test's folder and returns its path together with the endless device
 * /dev/zero.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/nonregular_files.h"

namespace quillet::testing {

std::vector<std::string> MakeSpecialFiles(const TempDir& dir) {
  const std::string pipe = dir.Join("special-pipe");
  // The name is fixed, so a second call for the same folder fails here with the name taken.
  if (mkfifo(pipe.c_str(), 0600) != 0) ADD_FAILURE() << "cannot make the pipe " << pipe;
  return {pipe, "/dev/zero"};
}

}  // namespace quillet::testing
