// Feeds arbitrary bytes to the container trailer parser, copied into a buffer of exactly
// their size so that any read past the end is caught. Every field must be the one the
// trailer layout puts at its offset, and validity must follow from version and signature
// alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "upgrade/patch_trailer.h"

namespace {

std::uint32_t Field(const unsigned char* trailer, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | trailer[offset + static_cast<std::size_t>(i)];
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<unsigned char[]> copy(new unsigned char[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(copy.get(), data, size);
  const quillet::PatchTrailer trailer = quillet::ParsePatchTrailer(copy.get(), size);
  const bool valid = quillet::IsValidPatchTrailer(trailer);

  if (size < quillet::kTrailerSize) {
    if (trailer.header_word1 != 0 || trailer.header_word2 != 0 || trailer.NewFileCrc != 0 ||
        trailer.FormatVersion != 0 || trailer.Signature != 0 || valid) {
      std::abort();
    }
    return 0;
  }
  const unsigned char* start = copy.get() + size - quillet::kTrailerSize;
  if (trailer.header_word1 != Field(start, 0) || trailer.header_word2 != Field(start, 4) ||
      trailer.NewFileCrc != Field(start, 8) || trailer.FormatVersion != start[12] ||
      trailer.Signature != Field(start, 13)) {
    std::abort();
  }
  const bool expected = start[12] == 1 && start[13] == 0x03 && start[14] == 0x02 &&
                        start[15] == 0x01 && start[16] == 0xDE;
  if (valid != expected) std::abort();
  return 0;
}
