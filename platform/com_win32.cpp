/*
 * Caches one COM initialisation result per thread, failure included.
 */
#include "platform/com_win32.h"

#include <windows.h>
#include <objbase.h>

namespace quillet {

bool EnsureCom() {
  thread_local const bool ready = [] {
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // RPC_E_CHANGED_MODE means this thread already has COM, under another threading model.
    return SUCCEEDED(result) || result == RPC_E_CHANGED_MODE;
  }();
  return ready;
}

}  // namespace quillet
