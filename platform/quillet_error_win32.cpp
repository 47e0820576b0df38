/*
 * Gives a Win32 error code the same message shape as ThrowIoError, with the reason taken from
 * WindowsErrorText.
 */
#include "platform/quillet_error.h"
#include "platform/win32_text.h"

namespace quillet {

void ThrowWindowsError(std::string_view action, std::string_view path, unsigned long error_code) {
  std::string message(action);
  message += " \"";
  message += path;
  message += "\": ";
  message += WindowsErrorText(error_code);
  throw QuilletError(message);
}

}  // namespace quillet
