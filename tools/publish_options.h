#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillet {

// What quillet-publish was asked to do.
struct PublishOptions {
  std::string version;
  std::string new_dir;
  std::string archive;
  std::string withdraw_to;
  std::string help_file;
  std::string out;
  std::vector<std::string> old_files;
  std::vector<std::string> sign_keys;
  std::string expires;
  std::string sequence;
  bool resign = false;
  std::string check;  // the published folder to check
  std::vector<std::string> public_keys;
  std::string min_days;
};

// The options in `arguments` (the program's own name left out). nullopt after printing
// the usage: to standard output for --help (`exit_code` 0), else to standard error with
// the fault (`exit_code` 2).
std::optional<PublishOptions> ParsePublishOptions(const std::vector<std::string>& arguments, int& exit_code);

}  // namespace quillet
