// The checksum on ISA-L, where the build has it (Linux): several times zlib's speed.

#include <isa-l/crc.h>

#include "upgrade/crc32.h"

namespace quillet {

std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t size) {
  // crc32_gzip_refl is the zlib variant; crc32_ieee is not.
  return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), size);
}

}  // namespace quillet
