#include "upgrade/delta.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "platform/file.h"

namespace quillet {

namespace {

// The delta is defined over 1024-byte blocks; the files are read and written in chunks of
// many blocks so that each system call moves a useful amount of data.
constexpr std::size_t kBlock = 1024;
constexpr std::size_t kBlocksPerChunk = 256;
constexpr std::size_t kChunk = kBlock * kBlocksPerChunk;
// A partly read first block takes its tail from the chunk's last block, which must not be
// the block being read.
static_assert(kBlocksPerChunk > 1);

// out[i] = old[i] + body[i] (mod 256) over one whole block. Free of calls and branches,
// with a fixed count, so that the compiler turns it into vector additions even at -O2.
// A last, short block is combined whole too: the bytes past the body's end are never
// written out.
void CombineBlock(const std::uint8_t* __restrict old_bytes, const std::uint8_t* __restrict body,
                  std::uint8_t* __restrict out) {
  for (std::size_t i = 0; i < kBlock; ++i) {
    out[i] = static_cast<std::uint8_t>(old_bytes[i] + body[i]);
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

  // Three fixed buffers. The old buffer doubles as the block buffer whose stale bytes
  // stand in for old bytes past the old file's end: its last block always holds what a
  // single 1024-byte buffer would hold after the latest block, zeros before the first.
  std::unique_ptr<std::uint8_t[]> old_chunk(new std::uint8_t[kChunk]());
  std::unique_ptr<std::uint8_t[]> body_chunk(new std::uint8_t[kChunk]());
  std::unique_ptr<std::uint8_t[]> out_chunk(new std::uint8_t[kChunk]());
  std::uint8_t* const last_block = old_chunk.get() + kChunk - kBlock;

  std::uint64_t old_position = 0;
  bool old_ended = false;
  bool old_settled = false;
  bool body_ended = false;
  while (!old_ended || !body_ended) {
    std::size_t old_got = 0;
    if (old_ended && !old_settled) {
      // From now on every block sees the same old bytes: those of the last block.
      for (std::uint8_t* block = old_chunk.get(); block < last_block; block += kBlock) {
        std::memcpy(block, last_block, kBlock);
      }
      old_settled = true;
    }
    if (!old_ended) {
      old_got = old_in.Read(old_chunk.get(), kChunk);
      if (old_got < kChunk) {
        old_ended = true;
        // Complete the partly read block with the previous block's tail, then repeat the
        // result over the rest of the chunk, so the last block holds it too.
        const std::size_t full = old_got / kBlock;
        const std::size_t rest = old_got % kBlock;
        std::uint8_t* partial = old_chunk.get() + full * kBlock;
        const std::uint8_t* previous = full > 0 ? partial - kBlock : last_block;
        std::memcpy(partial + rest, previous + rest, kBlock - rest);
        for (std::uint8_t* block = partial + kBlock; block <= last_block; block += kBlock) {
          std::memcpy(block, partial, kBlock);
        }
      }
    }
    std::size_t body_got = 0;
    if (!body_ended) {
      body_got = body_in.Read(body_chunk.get(), kChunk);
      body_ended = body_got < kChunk;
    }

    const std::size_t blocks = (std::max(old_got, body_got) + kBlock - 1) / kBlock;
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::size_t offset = b * kBlock;
      if (callbacks.on_progress) {
        const std::uint64_t p = old_position + std::min(offset, old_got);
        // An empty body has nothing left to build: report it complete rather than divide
        // by zero.
        callbacks.on_progress(body_size == 0 ? 100 : static_cast<std::int64_t>(p * 100 / body_size));
      }
      if (offset < body_got) {
        CombineBlock(old_chunk.get() + offset, body_chunk.get() + offset, out_chunk.get() + offset);
      }
    }
    old_position += old_got;
    if (body_got > 0) out.Write(out_chunk.get(), body_got);
  }
  out.Close();
  guard.Done();
}

}  // namespace quillet
