#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quillet::testing {

// Names that open as no regular file: a reader that took them for one would wait for
// ever (a pipe without a writer) or read for ever (an endless device). The updater must
// refuse each at once. Made in `dir` where a file is needed; the system's own devices
// otherwise.
std::vector<std::string> MakeSpecialFiles(const TempDir& dir);

}  // namespace quillet::testing
