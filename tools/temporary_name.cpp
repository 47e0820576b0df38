/*
 * Draws 32 random bits and spells them lowest four first, so 0x1234abcd ends the name in dcba4321.
 */
#include "tools/temporary_name.h"

#include <cstdint>
#include <random>

namespace quillet {

std::string TemporaryNameFor(const std::string& base) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device random;
  std::uint32_t bits = random();
  std::string name = base + ".tmp-";
  for (int i = 0; i < 8; ++i, bits >>= 4) name += kDigits[bits & 0xF];
  return name;
}

}  // namespace quillet
