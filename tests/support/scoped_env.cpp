/*
 * Copies the variable's old value before changing it, and on destruction writes the copy back or
 * unsets a variable that had none.
 */
#include "tests/support/scoped_env.h"

#include <cstdlib>

namespace quillet::testing {

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_, old_->c_str(), 1);
  } else {
    unsetenv(name_);
  }
}

}  // namespace quillet::testing
