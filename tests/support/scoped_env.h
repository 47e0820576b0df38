#pragma once

#include <optional>
#include <string>

namespace quillet::testing {

// Sets an environment variable for one scope (nullptr unsets it) and restores what was
// there before.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace quillet::testing
