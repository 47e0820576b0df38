#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace quillet::testing {

// `size` bytes drawn from `random`.
inline std::string RandomBytes(std::size_t size, std::mt19937& random) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// `size` bytes that depend only on `seed`.
inline std::string RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  return RandomBytes(size, random);
}

}  // namespace quillet::testing
