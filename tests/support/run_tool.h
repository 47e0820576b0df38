#pragma once

#include <string>
#include <vector>

namespace quillet::testing {

struct ToolResult {
  int exit_code = -1;
  std::string output;  // stdout and stderr together
};

// Runs the publisher tool `name` from this build's tools folder; each of `arguments`
// reaches it as one word.
ToolResult RunTool(const std::string& name, const std::vector<std::string>& arguments);

}  // namespace quillet::testing
