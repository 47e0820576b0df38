#pragma once

// Starting other programs directly, never through a shell: the words given are the
// program's arguments exactly, whatever characters they hold.

#include <string>
#include <vector>

namespace quillet {

// The file `program` names: itself when it holds a '/', else the first executable
// regular file of that name in a folder of PATH (as execvp would look). "" when none.
std::string FindProgram(const std::string& program);

// Starts `path` (a file FindProgram found) with `arguments` and does not wait for it:
// it may run for as long as it likes and is never left a zombie. Its input is
// /dev/null; it gets default signal handling. Failures are not reported.
void StartDetached(const std::string& path, const std::vector<std::string>& arguments);

struct ProgramResult {
  // The exit status, or -1 when the program could not be started or was killed.
  int status = -1;
  // What it wrote to its output and error output, up to a few kilobytes.
  std::string output;
};

// Runs `path` with `arguments` until it ends, its input /dev/null, and collects what it
// writes. Never throws for the program's own failure: the caller reads the result.
ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& arguments);

}  // namespace quillet
