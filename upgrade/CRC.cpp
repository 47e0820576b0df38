#include "upgrade/CRC.h"

#include <exception>
#include <optional>

#include "platform/file.h"
#include "upgrade/read_ahead.h"

namespace quillet {

namespace {

// The file is read on a helper thread while the previous chunk is checksummed. Large
// reads cost the system less per byte; a few of them in flight keep the helper busy.
constexpr std::size_t kSlots = 3;

}  // namespace

FileChecksum FileCrc32(const std::string& path) {
  // Read and write, as every other user of the product files opens them: a file that is
  // read-only or held by another program counts as unreadable, and so does anything that
  // is not a regular file.
  std::optional<File> file = File::TryOpen(path, FileMode::kReadWrite);
  if (!file) return {};

  std::uint32_t crc = 0;
  try {
    ReadAhead chunks({[&file](void* buffer, std::size_t size) { return file->Read(buffer, size); }},
                     kFileCrc32ReadSize, kSlots);
    for (auto parts = chunks.Next(); !parts.empty(); parts = chunks.Next()) {
      crc = Crc32Update(crc, parts[0].data(), parts[0].size());
    }
  } catch (const std::exception&) {
    // A read error makes the file unreadable, which is an answer, not a failure; so does
    // a machine out of memory or threads for the reading.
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
