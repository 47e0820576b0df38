#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"

namespace quillet {

// CRC-32 as IEEE 802.3 and zlib define it, continued from `crc` (0 to start).
std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t size);

// The CRC-32 of A followed by B, from the CRC-32 of A, that of B and B's length.
std::uint32_t Crc32Combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b);

struct FileChecksum {
  bool ok = false;
  std::uint32_t crc = 0;
};

// FileCrc32 reads in chunks of this size, a few of them ahead of the checksum, from the
// two halves of the file side by side.
inline constexpr std::size_t kFileCrc32ReadSize = 1024 * 1024;

// CRC-32 of the whole file at `path`, read in large chunks so memory stays constant.
// The file is opened for reading and writing (`mode`; kRead only for a file the system
// lets no one write, such as a running program), so a file that may only be read counts
// as unreadable, and so does anything but a regular file (a pipe or a device would make
// it wait or read forever); it reads no further than the size the file had when opened.
// An empty file gives {true, 0}; an unreadable one {false, 0}. Never throws.
FileChecksum FileCrc32(const std::string& path, FileMode mode = FileMode::kReadWrite);

// 8 uppercase hexadecimal digits with leading zeros.
std::string Crc32Hex(std::uint32_t crc);

}  // namespace quillet
