#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quillet {

// A failure that ends the running command. what() is the text the user sees in the
// error box, so it names the file and the system's reason for I/O failures.
class QuilletError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws a QuilletError reading `<action> "<path>": <system error text>`, for an
// errno-style `error_code`.
[[noreturn]] void ThrowIoError(std::string_view action, std::string_view path, int error_code);

// The same for a Win32 error code (GetLastError()); Windows builds only.
[[noreturn]] void ThrowWindowsError(std::string_view action, std::string_view path,
                                    unsigned long error_code);

}  // namespace quillet
