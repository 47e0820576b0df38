// Windows copies between open files through the process: the system's own copy works on
// names, not on files already open, so the caller's read-ahead copy does the work.

#include "platform/file_copy.h"

namespace quillet {

bool CopyInSystem(File&, File&) { return false; }

}  // namespace quillet
