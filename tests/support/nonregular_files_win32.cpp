#include "tests/support/nonregular_files.h"

namespace quillet::testing {

// The null device opens for reading and writing like a file; only its type tells.
std::vector<std::string> MakeSpecialFiles(const TempDir&) { return {"NUL"}; }

}  // namespace quillet::testing
