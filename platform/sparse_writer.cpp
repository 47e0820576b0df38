/*
 * Cuts the appended stream into blocks aligned in the file and writes only those holding a nonzero
 * byte. Write and Skip first fill the block held in partial_ and hand it to TakeAligned once full,
 * then deal with whole blocks and hold back the tail. Stored bytes all go through Store, which
 * seeks over skipped ranges, while ShowLength and Finish set the length where no write has
 * reached.
 */
#include "platform/sparse_writer.h"

#include <algorithm>
#include <cstring>

namespace quillet {

namespace {

bool IsZeroBlock(const std::uint8_t* data) {
  // Word by word with no early exit, so that the compiler makes it vector code.
  std::uint64_t any = 0;
  for (std::size_t i = 0; i < SparseWriter::kBlock; i += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof(word));
    any |= word;
  }
  return any == 0;
}

}  // namespace

void SparseWriter::Store(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
  // A gap means blocks were skipped since the last write: with stored_ at 4096 and data due at
  // 8192, the seek leaves 4096 to 8191 unwritten.
  if (offset != stored_) {
    AllowHoles();
    file_.Seek(offset);
  }
  file_.Write(data, size);
  stored_ = offset + size;
}

void SparseWriter::TakeAligned(const std::uint8_t* data, std::size_t size) {
  // Runs of data blocks are stored in one write each.
  std::size_t run_begin = 0;
  std::size_t at = 0;
  for (; at < size; at += kBlock) {
    if (!IsZeroBlock(data + at)) continue;
    // Blocks of data, data, zero, data give one 8192-byte write here and a 4096-byte one after the
    // loop.
    if (at > run_begin) Store(appended_ + run_begin, data + run_begin, at - run_begin);
    run_begin = at + kBlock;
  }
  if (size > run_begin) Store(appended_ + run_begin, data + run_begin, size - run_begin);
  appended_ += size;
}

void SparseWriter::Write(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (partial_size_ > 0) {
    const std::size_t n = std::min(size, kBlock - partial_size_);
    std::memcpy(partial_.data() + partial_size_, bytes, n);
    partial_size_ += n;
    bytes += n;
    size -= n;
    if (partial_size_ < kBlock) return;
    partial_size_ = 0;
    TakeAligned(partial_.data(), kBlock);
  }
  const std::size_t whole = size - size % kBlock;
  TakeAligned(bytes, whole);
  partial_size_ = size - whole;
  std::memcpy(partial_.data(), bytes + whole, partial_size_);
  ShowLength();
}

void SparseWriter::Skip(std::uint64_t size) {
  if (partial_size_ > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, kBlock - partial_size_));
    std::memset(partial_.data() + partial_size_, 0, n);
    partial_size_ += n;
    size -= n;
    if (partial_size_ < kBlock) return;
    partial_size_ = 0;
    TakeAligned(partial_.data(), kBlock);
  }
  const std::uint64_t whole = size - size % kBlock;
  // Moving appended_ alone makes the hole; the next Store finds the gap.
  appended_ += whole;
  partial_size_ = static_cast<std::size_t>(size - whole);
  std::memset(partial_.data(), 0, partial_size_);
  ShowLength();
}

void SparseWriter::Finish() {
  if (partial_size_ > 0) {
    // A short tail is written even when it is all zeros, since only whole blocks become holes.
    Store(appended_, partial_.data(), partial_size_);
    appended_ += partial_size_;
    partial_size_ = 0;
  }
  // A file that ends in a hole gets its length without a byte written there.
  if (std::max(stored_, shown_) < appended_) {
    AllowHoles();
    file_.Truncate(appended_);
  }
}

void SparseWriter::ShowLength() {
  // With stored_ at 4096 and shown_ at 0, the length is next set once appended_ reaches 1052672.
  if (appended_ < std::max(stored_, shown_) + kLengthStep) return;
  AllowHoles();
  file_.Truncate(appended_);
  shown_ = appended_;
}

void SparseWriter::AllowHoles() {
  if (holes_allowed_) return;
  file_.AllowHoles();
  holes_allowed_ = true;
}

}  // namespace quillet
