#pragma once

// A decoded container is one byte per byte of the new product file and zero wherever the
// release left the product alone: for a small release of a large product almost all of
// it. Written through this class, the zeros take no disk space, and every reader still
// sees them (a hole reads as zeros).

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/file.h"

namespace quillet {

// Appends to a new file, front to back, leaving a hole wherever a whole block (aligned in
// the file) is zero. The file must be new and empty, and outlive the writer.
// Readers see the file grow as it is appended to, holes too, a step of at most
// kLengthStep behind: a reader that follows it knows that the holes it sees are final.
class SparseWriter {
 public:
  // The smallest hole: a file-system block on the systems we run on.
  static constexpr std::size_t kBlock = 4096;
  // How far the file's length may lag behind the bytes appended.
  static constexpr std::uint64_t kLengthStep = 1024 * 1024;

  explicit SparseWriter(File& file) : file_(file) {}
  // Goes on appending to a file that already holds `start` bytes (a whole number of
  // blocks), its position there.
  SparseWriter(File& file, std::uint64_t start) : file_(file), appended_(start), stored_(start) {}
  SparseWriter(const SparseWriter&) = delete;
  SparseWriter& operator=(const SparseWriter&) = delete;

  // Appends `size` bytes. Throws what File throws.
  void Write(const void* data, std::size_t size);
  // Appends `size` zero bytes without looking at any.
  void Skip(std::uint64_t size);
  // Stores what is still held and ends the file at the bytes appended, a last hole
  // included. Call it before closing the file; nothing may be appended after it.
  void Finish();

  // The bytes appended so far.
  std::uint64_t size() const { return appended_ + partial_size_; }

 private:
  // Stores `size` bytes (a whole number of blocks, or the last piece) at `offset`.
  void Store(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
  // Takes `size` bytes at a block boundary: zero blocks become holes, the rest is stored.
  void TakeAligned(const std::uint8_t* data, std::size_t size);
  // Lengthens the file over the hole at its end, once that is kLengthStep long.
  void ShowLength();
  // Windows keeps a range skipped or added at the end a hole only in a file marked for
  // them beforehand.
  void AllowHoles();

  File& file_;
  // Appended and handed to the file (stored, or skipped as a hole); a whole number of
  // blocks until Finish().
  std::uint64_t appended_ = 0;
  // The file's own position: where its stored bytes end.
  std::uint64_t stored_ = 0;
  // The file's length where ShowLength() last set it.
  std::uint64_t shown_ = 0;
  bool holes_allowed_ = false;
  // The bytes of the block under way, from its start.
  std::array<std::uint8_t, kBlock> partial_{};
  std::size_t partial_size_ = 0;
};

}  // namespace quillet
