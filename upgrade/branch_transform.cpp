/*
 * Rewrites branch displacements in one forward pass, adding the position of the following
 * instruction to encode and subtracting it to decode. Between calls the caller advances the
 * position by the count returned.
 */
#include "upgrade/branch_transform.h"

namespace quillet {

std::size_t TransformBranches(std::uint8_t* data, std::size_t size, std::uint64_t position,
                              BranchDirection direction) {
  std::size_t i = 0;
  while (i < size) {
    if ((data[i] & 0xFE) != 0xE8) {
      ++i;
      continue;
    }
    if (size - i < 5) return i;
    std::uint8_t* field = data + i + 1;
    if (field[3] == 0x00 || field[3] == 0xFF) {
      // A 25-bit signed displacement, taken modulo 2^25 so the top byte stays 00 or FF.
      const std::uint32_t value = field[0] | field[1] << 8 | field[2] << 16 |
                                  static_cast<std::uint32_t>(field[3] & 1) << 24;
      // E8 at position 0x100 with displacement 0x20: next is 0x105, the result 0x125. Cutting to
      // 32 bits loses nothing, as 25 are kept.
      const auto next = static_cast<std::uint32_t>(position + i + 5);
      const std::uint32_t result =
          (direction == BranchDirection::kEncode ? value + next : value - next) & 0x1FFFFFF;
      field[0] = static_cast<std::uint8_t>(result);
      field[1] = static_cast<std::uint8_t>(result >> 8);
      field[2] = static_cast<std::uint8_t>(result >> 16);
      field[3] = (result >> 24) != 0 ? 0xFF : 0x00;
    }
    i += 5;
  }
  return size;
}

}  // namespace quillet
