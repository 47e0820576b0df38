#include "upgrade/delta.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "platform/file.h"
#include "platform/file_copy.h"
#include "upgrade/read_ahead.h"

namespace quillet {

namespace {

// The delta is defined over 1024-byte blocks; the files are read in chunks of many blocks,
// on a helper thread while the caller combines and writes the chunk before.
constexpr std::size_t kBlock = 1024;
constexpr std::size_t kChunk = 1024 * kBlock;
constexpr std::size_t kSlots = 3;
// Unchanged runs are copied in pieces of this much, with the progress of each piece's
// blocks reported after it, so that the window keeps answering during a long run.
constexpr std::uint64_t kCopyPiece = 16 * 1024 * 1024;
// Copied runs start and end at multiples of this. The system copies a run that starts on
// a boundary of the larger pages it caches files in faster: a 1 GiB run copied from 4 KiB
// past one cost 0.38-0.48 s of CPU, from 64 KiB 0.29-0.35 s (ext4); the bytes cut off
// go through the loop.
constexpr std::uint64_t kRunAlignment = 64 * 1024;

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

// Reports the progress of the block that starts at `position`: the old file's read
// position before that block, over the body's length.
class Progress {
 public:
  Progress(const DeltaCallbacks& callbacks, std::uint64_t old_size, std::uint64_t body_size)
      : callbacks_(callbacks), old_size_(old_size), body_size_(body_size) {}
  void Block(std::uint64_t position) const {
    if (!callbacks_.on_progress) return;
    const std::uint64_t p = std::min(position, old_size_);
    // An empty body has nothing left to build: report it complete rather than divide by
    // zero.
    callbacks_.on_progress(body_size_ == 0 ? 100 : static_cast<std::int64_t>(p * 100 / body_size_));
  }

 private:
  const DeltaCallbacks& callbacks_;
  const std::uint64_t old_size_;
  const std::uint64_t body_size_;
};

// Copies the old file's bytes from `begin` to `end` into `out` inside the system, but
// for the ranges `out` already holds (in order and apart). False, having copied nothing
// more, where the system cannot copy between the two.
bool CopyMissingInSystem(File& old_in, File& out, std::uint64_t begin, std::uint64_t end,
                         const std::vector<ByteRange>& held) {
  std::uint64_t at = begin;
  auto range = std::partition_point(held.begin(), held.end(),
                                    [at](const ByteRange& r) { return r.end <= at; });
  for (; at < end && range != held.end() && range->begin < end; ++range) {
    if (range->begin > at && !CopyRangeInSystem(old_in, out, at, range->begin - at)) return false;
    at = std::max(at, range->end);
  }
  return at >= end || CopyRangeInSystem(old_in, out, at, end - at);
}

// Builds the new bytes from `begin` (a block boundary no further than the old file's
// end) until `end`, or until both files end, by the block model: the combine loop.
void CombineRange(File& old_in, File& body_in, File& out, std::uint64_t begin,
                  std::uint64_t end, const Progress& progress) {
  // The old bytes as a single 1024-byte buffer would hold them after the block before
  // `begin`: zeros before the first, and past the old file's end the bytes of its last
  // blocks.
  std::uint8_t held[kBlock] = {};
  if (begin >= kBlock) {
    old_in.Seek(begin - kBlock);
    old_in.Read(held, kBlock);
  }
  old_in.Seek(begin);
  body_in.Seek(begin);
  out.Seek(begin);
  std::uint64_t old_left = end - begin;
  std::uint64_t body_left = end - begin;
  const auto limited = [](File& file, std::uint64_t& left) {
    return [&file, &left](void* buffer, std::size_t size) {
      const std::size_t got =
          file.Read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(size, left)));
      left -= got;
      return got;
    };
  };
  ReadAhead chunks({limited(old_in, old_left), limited(body_in, body_left)}, kChunk, kSlots);
  std::uint64_t position = begin;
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
      progress.Block(position + offset);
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
    position += kChunk;
    if (body_got > 0) out.Write(body, body_got);
  }
}

}  // namespace

std::optional<ByteRange> NextUnchangedRun(File& body, std::uint64_t from, std::uint64_t limit,
                                          std::uint64_t min_run) {
  std::uint64_t hole_begin = from;
  while (hole_begin < limit) {
    const std::optional<ByteRange> data = body.NextData(hole_begin);
    const std::uint64_t hole_end = data ? data->begin : body.size();
    const std::uint64_t begin = (hole_begin + kRunAlignment - 1) / kRunAlignment * kRunAlignment;
    const std::uint64_t end = std::min(hole_end, limit) / kRunAlignment * kRunAlignment;
    if (end > begin && end - begin >= min_run) return ByteRange{begin, end};
    if (!data) break;
    hole_begin = data->end;
  }
  return std::nullopt;
}

namespace {

// Builds the new file into `out`, which already holds the old file's bytes over `held`.
void BuildNewFile(File& old_in, File& body_in, File& out, const std::vector<ByteRange>& held,
                  const DeltaCallbacks& callbacks, std::uint64_t min_copied_run) {
  if (callbacks.on_start) callbacks.on_start();
  const Progress progress(callbacks, old_in.size(), body_in.size());

  // Where the body is zero, new bytes are old bytes: in blocks that both files fill, such
  // runs are copied inside the system, and only the rest goes through the loop. Past the
  // old file's end the loop's held block decides, so that part is always combined.
  const std::uint64_t whole_blocks_end = std::min(old_in.size(), body_in.size()) / kBlock * kBlock;
  bool in_system = true;
  std::uint64_t at = 0;
  std::optional<ByteRange> run;
  while (in_system &&
         (run = NextUnchangedRun(body_in, at, whole_blocks_end, min_copied_run))) {
    if (run->begin > at) CombineRange(old_in, body_in, out, at, run->begin, progress);
    at = run->begin;
    while (at < run->end) {
      const std::uint64_t piece = std::min(kCopyPiece, run->end - at);
      if (!CopyMissingInSystem(old_in, out, at, at + piece, held)) {
        // The system cannot copy between these files: the loop does it from here on.
        in_system = false;
        break;
      }
      for (std::uint64_t block = at; block < at + piece; block += kBlock) progress.Block(block);
      at += piece;
    }
  }
  CombineRange(old_in, body_in, out, at, std::numeric_limits<std::uint64_t>::max(), progress);
  // Old bytes copied in beyond the body's end are not the new file's.
  if (!held.empty() && held.back().end > body_in.size()) out.Truncate(body_in.size());
  out.Close();
}

}  // namespace

void ApplyDelta(const std::string& old_file, const std::string& body_file,
                const std::string& new_file, const DeltaCallbacks& callbacks,
                std::uint64_t min_copied_run) {
  // Both inputs are opened for writing too, like every product file, so a file that may
  // only be read or that another program holds fails here.
  File old_in = File::Open(old_file, FileMode::kReadWrite, "Cannot open");
  File body_in = File::Open(body_file, FileMode::kReadWrite, "Cannot open");
  // Made anew: whatever had the name before (an earlier result, or a link planted to
  // have us write elsewhere) goes first, and a name still taken fails the create.
  RemoveFile(new_file);
  File out = File::Open(new_file, FileMode::kCreateNew, "Cannot create");
  PartialFileGuard guard(new_file);
  BuildNewFile(old_in, body_in, out, {}, callbacks, min_copied_run);
  guard.Done();
}

void ApplyDelta(const std::string& old_file, const std::string& body_file, BegunNewFile begun,
                const DeltaCallbacks& callbacks, std::uint64_t min_copied_run) {
  PartialFileGuard guard(begun.file.path());
  File old_in = File::Open(old_file, FileMode::kReadWrite, "Cannot open");
  File body_in = File::Open(body_file, FileMode::kReadWrite, "Cannot open");
  BuildNewFile(old_in, body_in, begun.file, begun.old_bytes, callbacks, min_copied_run);
  guard.Done();
}

}  // namespace quillet
