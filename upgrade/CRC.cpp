#include "upgrade/CRC.h"

#include <isa-l/crc.h>

#include <cstdio>
#include <memory>

#include "upgrade/stdio_file.h"

namespace quillet {

namespace {

// Small enough to stay in the processor's cache between the read and the checksum, large
// enough that the per-read cost vanishes.
constexpr std::size_t kChunkSize = 64 * 1024;

}  // namespace

std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t size) {
  return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), size);
}

FileChecksum FileCrc32(const std::string& path) {
  // Read and write, as every other user of the product files opens them: a file that is
  // read-only or held by another program counts as unreadable.
  StdioFile file(std::fopen(path.c_str(), "r+b"));
  if (!file) return {};
  // Our own buffer is large; stdio's would only add a copy.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);

  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kChunkSize]);
  if (!buffer) return {};
  std::uint32_t crc = 0;
  for (;;) {
    std::size_t got = std::fread(buffer.get(), 1, kChunkSize, file.get());
    crc = Crc32Update(crc, buffer.get(), got);
    if (got < kChunkSize) {
      if (std::ferror(file.get())) return {};
      break;
    }
  }
  return {true, crc};
}

std::string Crc32Hex(std::uint32_t crc) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kDigits[crc & 0xF];
    crc >>= 4;
  }
  return text;
}

}  // namespace quillet
