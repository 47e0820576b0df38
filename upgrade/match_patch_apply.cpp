/*
 * Rebuilds the new file from the old file and a match patch in two passes over the same control
 * entries. ForEachEntry decodes and bounds-checks the control section and hands each entry to a
 * visitor; the first pass visits with an empty function, the second copies. In the second, one
 * reader each for the difference and extra sections advances in step with the entries, while
 * NewFileWriter gathers the output, checksums it and passes it to the sink. The checksum is
 * compared last, after the sink has had all the bytes.
 */
#include "upgrade/match_patch_apply.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "platform/quillet_error.h"
#include "upgrade/crc32.h"
#include "upgrade/match_patch.h"

namespace quillet {
namespace {

constexpr std::size_t kPieceSize = 64 * 1024;

[[noreturn]] void Damaged(std::string_view reason) {
  throw QuilletError("The patch is damaged: " + std::string(reason));
}

// One section of the patch, read in order.
class SectionReader {
 public:
  SectionReader(RandomAccessBytes& patch, std::uint64_t begin, std::uint64_t size)
      : patch_(patch), position_(begin), left_(size) {}

  std::uint64_t left() const { return left_; }

  // The next `size` bytes (at most kPieceSize, at most left()).
  const std::uint8_t* Take(std::size_t size) {
    // The buffer is reused, so the returned pointer holds only until the next Take().
    buffer_.resize(size);
    patch_.ReadAt(position_, buffer_.data(), size);
    position_ += size;
    left_ -= size;
    return buffer_.data();
  }

 private:
  RandomAccessBytes& patch_;
  std::uint64_t position_;
  std::uint64_t left_;
  std::vector<std::uint8_t> buffer_;
};

// Walks the control entries, checking each against the old file and the sections before
// `visit` sees it with the old position it starts at. Throws for the first that does
// not fit, and when the entries leave section bytes unused.
void ForEachEntry(RandomAccessBytes& patch, const MatchPatchHeader& header,
                  const std::function<void(const MatchEntry&, std::uint64_t)>& visit) {
  SectionReader control(patch, kMatchPatchHeaderSize, header.control_size);
  MatchEntryReader entries;
  std::uint64_t old_position = 0;
  std::uint64_t diff_left = header.diff_size;
  std::uint64_t extra_left = header.extra_size;
  MatchEntry entry;
  for (;;) {
    // Next() gives false both when nothing is pending and when a piece ended inside an entry.
    // Either way more control bytes are fed, until the section has none left.
    if (!entries.Next(entry)) {
      if (control.left() == 0) break;
      const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(control.left(), kPieceSize));
      entries.Feed({reinterpret_cast<const char*>(control.Take(size)), size});
      continue;
    }
    if (entry.diff_length > diff_left || entry.extra_length > extra_left) {
      Damaged("its control takes more bytes than its sections hold");
    }
    // old_position never exceeds old_size, so this subtraction cannot wrap, while adding the
    // length to the position could.
    if (entry.diff_length > header.old_size - old_position) {
      Damaged("its control points outside the old file");
    }
    visit(entry, old_position);
    diff_left -= entry.diff_length;
    extra_left -= entry.extra_length;
    old_position += entry.diff_length;
    // Negated as unsigned, even the smallest int64 gives its right distance, which the signed type
    // could not hold.
    const std::uint64_t distance =
        entry.seek < 0 ? 0 - static_cast<std::uint64_t>(entry.seek) : static_cast<std::uint64_t>(entry.seek);
    // The move counts from the end of the bytes just taken. In an old file of 100 bytes with the
    // position at 70, a seek of 30 is allowed, since the position may rest at the very end, and 31
    // is not; -70 is the furthest back.
    if (entry.seek < 0 ? distance > old_position : distance > header.old_size - old_position) {
      Damaged("its control points outside the old file");
    }
    old_position = entry.seek < 0 ? old_position - distance : old_position + distance;
  }
  if (!entries.AtEntryBoundary()) Damaged("its control ends inside an entry");
  if (diff_left != 0 || extra_left != 0) Damaged("its control leaves section bytes unused");
}

// The new file on its way to the sink, checksummed, in large writes: a patch of many
// short entries would otherwise cost a write for each.
class NewFileWriter {
 public:
  explicit NewFileWriter(ByteSink& out) : out_(out) { buffer_.reserve(kWriteSize); }

  void Write(const std::uint8_t* data, std::size_t size) {
    // Copied, since callers reuse their own buffers for the next piece.
    buffer_.insert(buffer_.end(), data, data + size);
    if (buffer_.size() >= kWriteSize) Flush();
  }

  // Writes what is held; returns the CRC-32 of everything written.
  std::uint32_t Finish() {
    Flush();
    return crc_;
  }

 private:
  static constexpr std::size_t kWriteSize = 1024 * 1024;

  void Flush() {
    if (buffer_.empty()) return;
    // Carried from flush to flush, starting at 0, so the result covers the whole file however it
    // was cut into writes.
    crc_ = Crc32Update(crc_, buffer_.data(), buffer_.size());
    out_.Write(buffer_.data(), buffer_.size());
    buffer_.clear();
  }

  ByteSink& out_;
  std::vector<std::uint8_t> buffer_;
  std::uint32_t crc_ = 0;
};

class StringSink : public ByteSink {
 public:
  void Write(const void* data, std::size_t size) override {
    bytes_.append(static_cast<const char*>(data), size);
  }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace

void MemoryBytes::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
  // The offset is tested first, which keeps the subtraction after it from wrapping.
  if (offset > bytes_.size() || size > bytes_.size() - offset) {
    throw QuilletError("Cannot read past the end of the bytes");
  }
  std::memcpy(buffer, bytes_.data() + offset, size);
}

void ApplyMatchPatch(RandomAccessBytes& old_file, std::uint32_t old_crc,
                     RandomAccessBytes& patch, ByteSink& out) {
  // A patch shorter than a header is read as far as it goes, so that ParseMatchPatchHeader reports
  // it as damaged instead of the read failing.
  std::string header_bytes(std::min<std::uint64_t>(patch.Size(), kMatchPatchHeaderSize), '\0');
  patch.ReadAt(0, header_bytes.data(), header_bytes.size());
  const MatchPatchHeader header = ParseMatchPatchHeader(header_bytes, patch.Size());
  if (header.old_size != old_file.Size() || header.old_crc != old_crc) {
    throw QuilletError("The patch was made for another version of the file");
  }
  // Everything is checked before the first byte is written.
  ForEachEntry(patch, header, [](const MatchEntry&, std::uint64_t) {});

  // Both readers live outside the visitor: each entry goes on in its section where the one before
  // stopped.
  SectionReader diff(patch, kMatchPatchHeaderSize + header.control_size, header.diff_size);
  SectionReader extra(patch, kMatchPatchHeaderSize + header.control_size + header.diff_size,
                      header.extra_size);
  NewFileWriter writer(out);
  std::vector<std::uint8_t> old_bytes(kPieceSize);
  ForEachEntry(patch, header, [&](const MatchEntry& entry, std::uint64_t old_position) {
    for (std::uint64_t done = 0; done < entry.diff_length;) {
      // Long entries go piece by piece: 150000 bytes are taken as 65536, 65536 and 18928.
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(entry.diff_length - done, kPieceSize));
      old_file.ReadAt(old_position + done, old_bytes.data(), size);
      const std::uint8_t* delta = diff.Take(size);
      // The sum is cut to eight bits: in hex, old byte F0 with difference 20 gives 10.
      for (std::size_t i = 0; i < size; ++i) old_bytes[i] = static_cast<std::uint8_t>(old_bytes[i] + delta[i]);
      writer.Write(old_bytes.data(), size);
      done += size;
    }
    for (std::uint64_t done = 0; done < entry.extra_length;) {
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(entry.extra_length - done, kPieceSize));
      writer.Write(extra.Take(size), size);
      done += size;
    }
  });
  if (writer.Finish() != header.new_crc) {
    throw QuilletError("The patched file does not have the checksum the patch gives: the patch is damaged");
  }
}

std::string ApplyMatchPatch(std::string_view old_file, std::string_view patch) {
  MemoryBytes old_bytes(old_file);
  MemoryBytes patch_bytes(patch);
  StringSink sink;
  ApplyMatchPatch(old_bytes, Crc32Update(0, old_file.data(), old_file.size()), patch_bytes, sink);
  // bytes() returns a reference, so without the move the whole new file would be copied.
  return std::move(sink.bytes());
}

}  // namespace quillet
