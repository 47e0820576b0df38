#include "upgrade/CRC.h"

#include <memory>
#include <optional>

#include "platform/file.h"
#include "platform/quillet_error.h"

namespace quillet {

namespace {

// Small enough to stay in the processor's cache between the read and the checksum, large
// enough that the per-read cost vanishes.
constexpr std::size_t kChunkSize = 64 * 1024;

}  // namespace

FileChecksum FileCrc32(const std::string& path) {
  // Read and write, as every other user of the product files opens them: a file that is
  // read-only or held by another program counts as unreadable, and so does anything that
  // is not a regular file.
  std::optional<File> file = File::TryOpen(path, FileMode::kReadWrite);
  if (!file) return {};

  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kChunkSize]);
  if (!buffer) return {};
  std::uint32_t crc = 0;
  try {
    for (;;) {
      const std::size_t got = file->Read(buffer.get(), kChunkSize);
      crc = Crc32Update(crc, buffer.get(), got);
      if (got < kChunkSize) break;
    }
  } catch (const QuilletError&) {
    // A read error makes the file unreadable, which is an answer, not a failure.
    return {};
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
