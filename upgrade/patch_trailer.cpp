/*
 * Decodes the fixed-size trailer at a patch container's end and accepts it by version and
 * signature alone.
 */
#include "upgrade/patch_trailer.h"

namespace quillet {

namespace {

std::uint32_t LittleEndian32(const unsigned char* bytes) {
  // Built from single bytes, so host byte order and alignment don't matter: 03 02 01 DE gives
  // 0xDE010203.
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

PatchTrailer ParsePatchTrailer(const unsigned char* bytes, std::size_t size) {
  PatchTrailer trailer;
  // The zero FormatVersion returned here fails IsValidPatchTrailer.
  if (bytes == nullptr || size < kTrailerSize) return trailer;
  const unsigned char* start = bytes + (size - kTrailerSize);
  trailer.header_word1 = LittleEndian32(start);
  trailer.header_word2 = LittleEndian32(start + 4);
  trailer.NewFileCrc = LittleEndian32(start + 8);
  trailer.FormatVersion = start[12];
  // Offset 13 follows the one-byte version, hence unaligned.
  trailer.Signature = LittleEndian32(start + 13);
  return trailer;
}

bool IsValidPatchTrailer(const PatchTrailer& trailer) {
  return trailer.FormatVersion == kPatchFormatVersion && trailer.Signature == kPatchSignature;
}

}  // namespace quillet
