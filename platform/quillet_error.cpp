/*
 * Reports an errno failure from the code passed in, so callers can save errno before their
 * cleanup.
 */
#include "platform/quillet_error.h"

#include <cstring>

namespace quillet {

void ThrowIoError(std::string_view action, std::string_view path, int error_code) {
  std::string message(action);
  message += " \"";
  message += path;
  message += "\": ";
  message += std::strerror(error_code);
  throw QuilletError(message);
}

}  // namespace quillet
