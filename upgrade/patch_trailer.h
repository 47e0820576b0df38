#pragma once

#include <cstddef>
#include <cstdint>

namespace quillet {

// A patch container (".ptc") is a delta body followed by a 1024-byte trailer.
inline constexpr std::size_t kTrailerSize = 1024;
inline constexpr std::uint32_t kPatchSignature = 0xDE010203;
inline constexpr std::uint8_t kPatchFormatVersion = 1;

// The trailer's fields; multi-byte fields are little-endian and unaligned in the file.
struct PatchTrailer {
  std::uint32_t header_word1 = 0;
  std::uint32_t header_word2 = 0;
  std::uint32_t NewFileCrc = 0;
  std::uint8_t FormatVersion = 0;
  std::uint32_t Signature = 0;
};

// The fields of the trailer held in the last kTrailerSize bytes of `bytes[0, size)`; all
// 0 when there are fewer bytes than that. Reads nothing outside the buffer.
PatchTrailer ParsePatchTrailer(const unsigned char* bytes, std::size_t size);

// A container is valid exactly when its trailer carries format version 1 and the
// signature; the other fields play no part.
bool IsValidPatchTrailer(const PatchTrailer& trailer);

}  // namespace quillet
