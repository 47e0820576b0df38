// The checksum on zlib, where ISA-L is not available (Windows).

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "upgrade/crc32.h"

namespace quillet {

std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const Bytef*>(data);
  while (size > 0) {
    // zlib counts in uInt.
    const auto piece = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
    crc = static_cast<std::uint32_t>(crc32(crc, bytes, piece));
    bytes += piece;
    size -= piece;
  }
  return crc;
}

}  // namespace quillet
