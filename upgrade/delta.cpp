#include "upgrade/delta.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/file.h"
#include "upgrade/read_ahead.h"

namespace quillet {

namespace {

// The delta is defined over 1024-byte blocks; the files are read in chunks of many blocks,
// on a helper thread while the caller combines and writes the chunk before.
constexpr std::size_t kBlock = 1024;
constexpr std::size_t kChunk = 1024 * kBlock;
constexpr std::size_t kSlots = 3;

// body[i] = old[i] + body[i] (mod 256) over one whole block, in place. Free of calls and
// branches, with a fixed count, so that the compiler turns it into vector additions even
// at -O2.
void CombineBlock(const std::uint8_t* __restrict old_bytes, std::uint8_t* __restrict body) {
  for (std::size_t i = 0; i < kBlock; ++i) {
    body[i] = static_cast<std::uint8_t>(old_bytes[i] + body[i]);
  }
}

// Removes the file being built unless the build completed.
class PartialFileGuard {
 public:
  explicit PartialFileGuard(const std::string& path) : path_(path) {}
  ~PartialFileGuard() {
    if (!done_) RemoveFile(path_);
  }
  PartialFileGuard(const PartialFileGuard&) = delete;
  PartialFileGuard& operator=(const PartialFileGuard&) = delete;
  void Done() { done_ = true; }

 private:
  const std::string& path_;
  bool done_ = false;
};

}  // namespace

void ApplyDelta(const std::string& old_file, const std::string& body_file,
                const std::string& new_file, const DeltaCallbacks& callbacks) {
  // Both inputs are opened for writing too, like every product file, so a file that may
  // only be read or that another program holds fails here.
  File old_in = File::Open(old_file, FileMode::kReadWrite, "Cannot open");
  File body_in = File::Open(body_file, FileMode::kReadWrite, "Cannot open");
  const std::uint64_t body_size = body_in.size();
  // Made anew: whatever had the name before (an earlier result, or a link planted to
  // have us write elsewhere) goes first, and a name still taken fails the create.
  RemoveFile(new_file);
  File out = File::Open(new_file, FileMode::kCreateNew, "Cannot create");
  PartialFileGuard guard(new_file);
  if (callbacks.on_start) callbacks.on_start();

  ReadAhead chunks({[&old_in](void* buffer, std::size_t size) { return old_in.Read(buffer, size); },
                    [&body_in](void* buffer, std::size_t size) { return body_in.Read(buffer, size); }},
                   kChunk, kSlots);
  // The old bytes as a single 1024-byte buffer would hold them after the latest block:
  // zeros before the first, and past the old file's end the bytes of its last blocks.
  std::uint8_t held[kBlock] = {};
  std::uint64_t old_position = 0;
  for (auto parts = chunks.Next(); !parts.empty(); parts = chunks.Next()) {
    const std::uint8_t* const old_bytes = parts[0].data();
    const std::size_t old_got = parts[0].size();
    // Combined in place: the chunk's body bytes become the new file's bytes.
    std::uint8_t* const body = parts[1].data();
    const std::size_t body_got = parts[1].size();

    // The old block of the latest block: in the chunk while whole blocks are read, `held`
    // from the first block the old file no longer fills.
    const std::uint8_t* old_block = held;
    const std::size_t blocks = (std::max(old_got, body_got) + kBlock - 1) / kBlock;
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::size_t offset = b * kBlock;
      if (offset + kBlock <= old_got) {
        old_block = old_bytes + offset;
      } else {
        if (old_block != held) {
          std::memcpy(held, old_block, kBlock);
          old_block = held;
        }
        // A partly read block replaces only the bytes read.
        if (offset < old_got) std::memcpy(held, old_bytes + offset, old_got - offset);
      }
      if (callbacks.on_progress) {
        const std::uint64_t p = old_position + std::min(offset, old_got);
        // An empty body has nothing left to build: report it complete rather than divide
        // by zero.
        callbacks.on_progress(body_size == 0 ? 100 : static_cast<std::int64_t>(p * 100 / body_size));
      }
      if (offset + kBlock <= body_got) {
        CombineBlock(old_block, body + offset);
      } else {
        for (std::size_t i = offset; i < body_got; ++i) {
          body[i] = static_cast<std::uint8_t>(old_block[i - offset] + body[i]);
        }
      }
    }
    // The chunk goes back to the reader at the next call: keep its last old block.
    if (old_block != held) std::memcpy(held, old_block, kBlock);
    old_position += old_got;
    if (body_got > 0) out.Write(body, body_got);
  }
  out.Close();
  guard.Done();
}

}  // namespace quillet
