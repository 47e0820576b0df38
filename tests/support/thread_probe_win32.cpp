/*
 * Identifies threads by their Windows id and detects a thread's end by waiting up to five seconds
 * on its handle, which becomes signalled then.
 */
#include <windows.h>

#include "tests/support/thread_probe.h"

namespace quillet::testing {

int SystemThreadId() { return static_cast<int>(GetCurrentThreadId()); }

bool SystemThreadEnded(int thread) {
  HANDLE handle = OpenThread(SYNCHRONIZE, FALSE, static_cast<DWORD>(thread));
  // No such thread any more.
  if (handle == nullptr) return true;
  const bool ended = WaitForSingleObject(handle, 5000) == WAIT_OBJECT_0;
  CloseHandle(handle);
  return ended;
}

}  // namespace quillet::testing
