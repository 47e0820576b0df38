// A DLL that someone left in the Downloads folder beside quillet-updater.exe, under the
// name of a system DLL (Msftedit.dll, wininet.dll, bcrypt.dll). If any process loads it,
// it leaves a marker beside itself: "<its own path>.loaded", holding the loading
// program's path. Its exports (planted_dll.def) carry the names the updater used to import
// from WinINet and BCrypt, so that a program linked to those DLLs starts with this one
// and shows it; each export fails without doing anything.
#include <windows.h>

namespace {

void LeaveMarker(HMODULE self) {
  wchar_t path[MAX_PATH + 16] = {};
  const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  lstrcatW(path, L".loaded");
  HANDLE marker = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return;
  char program[MAX_PATH] = {};
  const DWORD program_length = GetModuleFileNameA(nullptr, program, MAX_PATH);
  DWORD written = 0;
  WriteFile(marker, program, program_length, &written, nullptr);
  CloseHandle(marker);
}

}  // namespace

extern "C" {

// WinINet's functions: FALSE or a null handle, the call failed.
__declspec(dllexport) ULONG_PTR PlantedFailure() {
  SetLastError(ERROR_ACCESS_DENIED);
  return 0;
}

// BCrypt's functions: STATUS_UNSUCCESSFUL.
__declspec(dllexport) LONG PlantedBCryptFailure() { return static_cast<LONG>(0xC0000001L); }

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) LeaveMarker(self);
  return TRUE;
}

}  // extern "C"
