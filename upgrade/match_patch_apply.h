#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillet {

// Bytes read at any offset: the old file, the patch.
class RandomAccessBytes {
 public:
  virtual ~RandomAccessBytes() = default;
  virtual std::uint64_t Size() const = 0;
  // Reads exactly `size` bytes at `offset` (within Size()). Throws QuilletError when it
  // cannot.
  virtual void ReadAt(std::uint64_t offset, void* buffer, std::size_t size) = 0;
};

// The new file, written from start to end.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Throws QuilletError when it cannot write.
  virtual void Write(const void* data, std::size_t size) = 0;
};

class MemoryBytes : public RandomAccessBytes {
 public:
  // `bytes` must outlive this.
  explicit MemoryBytes(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  void ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override;

 private:
  std::string_view bytes_;
};

// Writes the new file that `patch` makes of `old_file`, whose CRC-32 the caller computed
// (`old_crc`). Before writing anything it checks that the patch was made for this old
// file (size and CRC-32) and that its header and every control entry stay within the old
// file, the sections and the new file's size; while writing, the new file's CRC-32. On
// any failure it throws QuilletError with one line for the user; `out` may then hold
// part of a file that must be thrown away. Memory stays constant.
void ApplyMatchPatch(RandomAccessBytes& old_file, std::uint32_t old_crc,
                     RandomAccessBytes& patch, ByteSink& out);

// The same in memory: the new file, or QuilletError.
std::string ApplyMatchPatch(std::string_view old_file, std::string_view patch);

}  // namespace quillet
