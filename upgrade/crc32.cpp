#include "upgrade/crc32.h"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>

#include "platform/file.h"
#include "upgrade/read_ahead.h"

namespace quillet {

namespace {

// The file is read and checksummed on helper threads, one per half, while this thread only
// hands their buffers back. Large reads cost the system less per byte.
constexpr std::size_t kSlots = 2;

// The reflected polynomial of CRC-32.
constexpr std::uint32_t kPolynomial = 0xEDB88320u;

// a × b modulo the polynomial, both reflected (the top bit is x^0).
std::uint32_t MultiplyModP(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
    if (a & bit) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;
  }
  return product;
}

// x^(2^k) modulo the polynomial for k = 0 ... 31; they repeat from there on, since x's
// powers modulo the polynomial repeat every 2^32 - 1.
std::array<std::uint32_t, 32> PowersOfXSquared() {
  std::array<std::uint32_t, 32> powers{};
  std::uint32_t p = 1u << 30;  // x^1
  for (std::uint32_t& power : powers) {
    power = p;
    p = MultiplyModP(p, p);
  }
  return powers;
}

// Reads and checksums at most `length` bytes of `file` from where it stands, then reports
// an end. Runs on its reader's thread: the two halves are checksummed side by side too.
class Slice {
 public:
  Slice(File* file, std::uint64_t length) : file_(file), left_(length) {}
  std::size_t operator()(void* buffer, std::size_t size) {
    const std::size_t want = left_ < size ? static_cast<std::size_t>(left_) : size;
    const std::size_t got = want == 0 ? 0 : file_->Read(buffer, want);
    crc_ = Crc32Update(crc_, buffer, got);
    left_ -= got;
    if (got < want) short_ = true;
    return got;
  }
  std::uint32_t crc() const { return crc_; }
  // The file ended before the slice did: it was cut while being read.
  bool short_read() const { return short_; }

 private:
  File* file_;
  std::uint64_t left_;
  std::uint32_t crc_ = 0;
  bool short_ = false;
};

}  // namespace

std::uint32_t Crc32Combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b) {
  // Appending B's bytes multiplies A's remainder by x^(8 × length_b); B's own CRC adds on.
  static const std::array<std::uint32_t, 32> kPowers = PowersOfXSquared();
  std::uint32_t shift = 1u << 31;  // x^0
  for (std::size_t k = 3; length_b != 0; length_b >>= 1, ++k) {
    if (length_b & 1) shift = MultiplyModP(kPowers[k % 32], shift);
  }
  return MultiplyModP(shift, crc_a) ^ crc_b;
}

FileChecksum FileCrc32(const std::string& path, FileMode mode) {
  // Read and write, as every other user of the product files opens them: a file that is
  // read-only or held by another program counts as unreadable, and so does anything that
  // is not a regular file.
  std::optional<File> front = File::TryOpen(path, mode);
  if (!front) return {};
  // Copying the bytes out of the system's cache costs more than checksumming them: two
  // readers, one per half, each checksumming what it read, keep two cores busy.
  const std::uint64_t size = front->size();
  const std::uint64_t front_length =
      (size / 2 + kFileCrc32ReadSize - 1) / kFileCrc32ReadSize * kFileCrc32ReadSize;
  const std::uint64_t back_length = size - std::min(size, front_length);
  std::optional<File> back;
  if (back_length > 0) {
    back = File::TryOpen(path, mode);
    if (!back) return {};
  }

  Slice front_slice(&*front, size - back_length);
  Slice back_slice(nullptr, 0);
  try {
    if (back) {
      back->Seek(size - back_length);
      back_slice = Slice(&*back, back_length);
    }
    ReadAhead chunks(
        {[&front_slice](void* buffer, std::size_t n) { return front_slice(buffer, n); },
         [&back_slice](void* buffer, std::size_t n) { return back_slice(buffer, n); }},
        kFileCrc32ReadSize, kSlots);
    while (!chunks.Next().empty()) {
    }
  } catch (const std::exception&) {
    // A read error makes the file unreadable, which is an answer, not a failure; so does
    // a machine out of memory or threads for the reading.
    return {};
  }
  // Cut while being read: the halves no longer make one file's content.
  if (front_slice.short_read() || back_slice.short_read()) return {};
  return {true, Crc32Combine(front_slice.crc(), back_slice.crc(), back_length)};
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
