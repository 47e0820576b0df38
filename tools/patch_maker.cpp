#include "tools/patch_maker.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/quillet_error.h"
#include "tools/output_file.h"
#include "tools/temporary_name.h"
#include "upgrade/crc32.h"
#include "upgrade/patch_container.h"

namespace quillet {

namespace {

// The delta works on blocks of this size; the maker mirrors the applier block by block.
constexpr std::size_t kBlock = 1024;
constexpr std::size_t kStreamBuffer = 1024 * 1024;

// The trailer every container we publish carries: zero but for the new file's checksum,
// the format version and the signature.
std::array<char, kTrailerSize> MakeTrailer(std::uint32_t new_crc) {
  std::array<char, kTrailerSize> trailer{};
  for (int i = 0; i < 4; ++i) {
    trailer[8 + i] = static_cast<char>((new_crc >> (8 * i)) & 0xFF);
    trailer[13 + i] = static_cast<char>((kPatchSignature >> (8 * i)) & 0xFF);
  }
  trailer[12] = static_cast<char>(kPatchFormatVersion);
  return trailer;
}

// body = new - old (mod 256), the inverse of the applier's addition.
void Subtract(const std::uint8_t* old_block, const std::uint8_t* new_bytes, std::uint8_t* body,
              std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    body[i] = static_cast<std::uint8_t>(new_bytes[i] - old_block[i]);
  }
}

// A file read in large pieces and handed out in blocks, so block-sized reads stay cheap.
class InputFile {
 public:
  explicit InputFile(const std::string& path)
      : file_(File::Open(path, FileMode::kRead, "Cannot open")), buffer_(kStreamBuffer) {}

  // Up to `size` bytes; fewer only at the end of the file.
  std::size_t Read(std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      if (next_ == filled_) {
        filled_ = file_.Read(buffer_.data(), buffer_.size());
        next_ = 0;
        if (filled_ == 0) break;
      }
      const std::size_t count = std::min(size - done, filled_ - next_);
      std::copy_n(buffer_.data() + next_, count, out + done);
      next_ += count;
      done += count;
    }
    return done;
  }

 private:
  File file_;
  std::vector<std::uint8_t> buffer_;
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace

std::string MakePatchContainer(std::string_view old_bytes, std::string_view new_bytes) {
  std::string container(new_bytes.size(), '\0');
  std::array<std::uint8_t, kBlock> old_block{};
  for (std::size_t start = 0; start < new_bytes.size(); start += kBlock) {
    // Old bytes past the old file's end are whatever the block buffer still holds.
    if (start < old_bytes.size()) {
      std::size_t count = std::min(kBlock, old_bytes.size() - start);
      std::copy_n(reinterpret_cast<const std::uint8_t*>(old_bytes.data()) + start, count,
                  old_block.begin());
    }
    Subtract(old_block.data(), reinterpret_cast<const std::uint8_t*>(new_bytes.data()) + start,
             reinterpret_cast<std::uint8_t*>(container.data()) + start,
             std::min(kBlock, new_bytes.size() - start));
  }
  auto trailer = MakeTrailer(Crc32Update(0, new_bytes.data(), new_bytes.size()));
  container.append(trailer.data(), trailer.size());
  return container;
}

std::string WritePatchContainer(const std::string& old_path, const std::string& new_path,
                                const std::string& out_folder) {
  InputFile old_in(old_path);
  InputFile new_in(new_path);

  std::string folder = WithSeparator(out_folder.empty() ? "." : out_folder);
  // Built under a temporary name and renamed at the end, so a failed run leaves no
  // partial container behind. Containers are served by a web server: they get the
  // usual permissions, not the owner-only ones of a work file.
  OutputFile out(TemporaryNameFor(folder + ".container"));
  auto write = [&](const void* data, std::size_t size) { out.Write(data, size); };

  std::array<std::uint8_t, kBlock> old_block{};
  std::array<std::uint8_t, kBlock> old_read{};
  std::array<std::uint8_t, kBlock> new_block{};
  std::array<std::uint8_t, kBlock> body_block{};
  std::uint32_t old_crc = 0;
  std::uint32_t new_crc = 0;
  std::uint64_t new_size = 0;
  bool old_ended = false;
  bool new_ended = false;
  while (!old_ended || !new_ended) {
    if (!old_ended) {
      // Only the bytes read replace those of the block; the rest stay, as in the applier.
      std::size_t got = old_in.Read(old_read.data(), kBlock);
      std::copy_n(old_read.begin(), got, old_block.begin());
      old_crc = Crc32Update(old_crc, old_read.data(), got);
      old_ended = got < kBlock;
    }
    if (!new_ended) {
      std::size_t got = new_in.Read(new_block.data(), kBlock);
      new_crc = Crc32Update(new_crc, new_block.data(), got);
      new_ended = got < kBlock;
      new_size += got;
      Subtract(old_block.data(), new_block.data(), body_block.data(), got);
      write(body_block.data(), got);
    }
  }
  // A container of the trailer alone is never accepted by the updater, so an empty new
  // file cannot be delivered: say so instead of publishing a container that fails.
  if (new_size == 0) {
    throw QuilletError("The new file \"" + new_path + "\" is empty; a patch cannot produce an empty file");
  }
  auto trailer = MakeTrailer(new_crc);
  write(trailer.data(), trailer.size());
  const std::string container_path = folder + PatchName(old_crc);
  if (SameFile(container_path, old_path) || SameFile(container_path, new_path)) {
    throw QuilletError("Refusing to overwrite the input \"" + container_path + "\"");
  }
  out.Commit(container_path);
  return container_path;
}

}  // namespace quillet
