#pragma once

#include <windows.h>

#include <string>

namespace quillet {

// One of Windows' own DLLs, taken from the System32 folder and nowhere else.
//
// A DLL that is not on the system's KnownDLLs list (WinINet is on none, BCrypt not on
// every Windows) is looked for in the .exe's own folder first when the .exe imports it
// or loads it by bare name. Users run the updater from their Downloads folder, where
// anything may lie beside it, so the program imports no such DLL: it loads it here, at
// run time, from System32 only (LOAD_LIBRARY_SEARCH_SYSTEM32), and finds its functions
// by name. The library stays loaded for the life of the process.
class SystemLibrary {
 public:
  // Loads `name` (a bare file name such as L"wininet.dll"). Never throws: loaded() says
  // whether it worked and problem() why not.
  explicit SystemLibrary(const wchar_t* name);
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;

  // Sets `function` to the library's export `name`; leaves it null, and notes the
  // problem, when the library or the function is missing.
  template <typename Function>
  void Find(Function*& function, const char* name) {
    function = reinterpret_cast<Function*>(reinterpret_cast<void*>(Address(name)));
  }

  // True when the library and every function asked for were found.
  bool loaded() const { return problem_.empty(); }
  // What is missing, for an error text: empty when nothing is.
  const std::string& problem() const { return problem_; }

 private:
  FARPROC Address(const char* name);

  std::string name_;
  HMODULE module_ = nullptr;
  std::string problem_;
};

}  // namespace quillet
