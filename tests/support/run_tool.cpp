/*
 * Builds one shell command from the tool's path and its arguments, each quoted as a single word,
 * runs it through a pipe and collects its output and exit code.
 */
#include "tests/support/run_tool.h"

#include <sys/wait.h>

#include <cstdio>

namespace quillet::testing {
namespace {

// One word for the shell, whatever the text holds.
std::string ShellWord(const std::string& text) {
  std::string word = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single quote can't be escaped inside single quotes, so the word is closed, an escaped
      // quote added and the word reopened: it's becomes 'it'\''s'.
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

}  // namespace

ToolResult RunTool(const std::string& name, const std::vector<std::string>& arguments) {
  std::string command = ShellWord(std::string(QUILLET_TOOLS_DIR) + "/" + name);
  for (const std::string& argument : arguments) command += " " + ShellWord(argument);
  command += " 2>&1";
  ToolResult result;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace quillet::testing
