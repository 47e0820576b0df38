#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/self_replacement.h"

namespace quillet::testing {

// A program file of the test's own that stands for the running updater: without a
// `program` the updater never replaces itself, as on Linux. The replacement is made with
// the test's file system, so that a faulty one shows what a failed rename leaves.
class ScriptedSelfReplacement : public SelfReplacement {
 public:
  std::optional<std::string> ProgramPath() override { return program; }
  bool ReplaceProgram(const std::string& new_file, const std::string& backup) override {
    replacements.push_back({new_file, backup});
    if (files == nullptr || !program || !replace_succeeds) return false;
    if (!files->MoveFileTo(*program, backup)) return false;
    if (files->MoveFileTo(new_file, *program)) return true;
    files->MoveFileTo(backup, *program);
    return false;
  }
  std::optional<int> RunProgram(const std::vector<std::string>& arguments) override {
    runs.push_back(arguments);
    return run_status;
  }

  std::optional<std::string> program;
  FileSystem* files = nullptr;
  bool replace_succeeds = true;
  std::optional<int> run_status = 0;
  struct Replacement {
    std::string new_file;
    std::string backup;
  };
  std::vector<Replacement> replacements;
  std::vector<std::vector<std::string>> runs;
};

}  // namespace quillet::testing
