// Windows copies between open files through the process: the system's own copy works on
// names, not on files already open, and shares blocks only on ReFS, so the caller's
// read-ahead does the work.

#include "platform/file_copy.h"

namespace quillet {

bool CopyRangeInSystem(File&, File&, std::uint64_t, std::uint64_t) { return false; }

}  // namespace quillet
