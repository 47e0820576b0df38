#pragma once

#include <cstdint>
#include <string>

#include "upgrade/patch_container.h"

namespace quillet::testing {

// A container as the server would hold it: body, then a trailer with the given checksum,
// version 1 and the signature bytes 03 02 01 DE at trailer offset 13.
inline std::string Container(const std::string& body, std::uint32_t new_crc = 0) {
  std::string trailer(kTrailerSize, '\0');
  for (int i = 0; i < 4; ++i) trailer[8 + i] = static_cast<char>(new_crc >> (8 * i));
  trailer.replace(12, 5, "\x01\x03\x02\x01\xDE", 5);
  return body + trailer;
}

}  // namespace quillet::testing
