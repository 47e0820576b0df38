#pragma once

// The updater's own program replaced while it runs, and the run carried on in the new
// one. Windows lets no program overwrite or remove a running .exe, but lets it be
// renamed: the running file moves aside under a backup name and the new one takes its
// name. On Linux the package manager updates the updater, which never replaces itself.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

class SelfReplacement {
 public:
  virtual ~SelfReplacement() = default;

  // The full native path of this program's file; nullopt where the updater does not
  // replace itself (a package manager's program, or a path the system cannot tell).
  virtual std::optional<std::string> ProgramPath() = 0;
  // Moves the program's file to `backup` (beside it; must not exist), then `new_file`
  // (beside it, complete) into its name, flushed first. False when either step failed:
  // the program's file is then at its path again and `new_file` where it was.
  virtual bool ReplaceProgram(const std::string& new_file, const std::string& backup) = 0;
  // Starts the program at ProgramPath (after ReplaceProgram, the new one: the name this
  // process was started by) with `arguments` (UTF-8, each passed as one argument), on
  // this process's standard handles, and waits until it ends. Its exit status; nullopt
  // when it could not be started.
  virtual std::optional<int> RunProgram(const std::vector<std::string>& arguments) = 0;
};

std::unique_ptr<SelfReplacement> MakeNativeSelfReplacement();

}  // namespace quillet
