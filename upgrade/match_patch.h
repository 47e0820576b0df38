#pragma once

// The match patch: the old file with a given checksum turned into the new file by
// stretches copied from anywhere in the old file (each with a bytewise additive
// difference, mostly zeros where only addresses moved) and bytes that match nothing.
// Unlike the container, whose body is aligned by position, it follows code and data that
// a new build moved. A match patch from an empty old file is the new file itself: the
// whole-file fallback.
//
// Layout, integers little-endian; a 56-byte header, then three sections back to back so
// that gzip and zstd each see one kind of data at a time:
//
//   0  4  magic "QMPF"
//   4  1  format version (1)
//   5  1  flags, zero (for later versions' options)
//   6  2  zero
//   8  8  old file's size      16  4  old file's CRC-32
//  20  4  new file's CRC-32    24  8  new file's size
//  32  8  control section's length
//  40  8  difference section's length
//  48  8  extra section's length
//
// The control section is a list of entries, each three LEB128 numbers: how many bytes to
// take from the old file at the current old position plus as many difference bytes
// (mod 256), how many extra bytes to take as they are, and then how far to move the old
// position (zigzag-encoded, signed). The old position starts at 0 and never leaves the
// old file. The sections hold exactly the bytes the entries take, so the new file's size
// is the sum of the difference and extra sections' lengths, and the patch ends with its
// last section.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

inline constexpr std::size_t kMatchPatchHeaderSize = 56;
inline constexpr std::uint8_t kMatchPatchVersion = 1;

struct MatchPatchHeader {
  std::uint64_t old_size = 0;
  std::uint32_t old_crc = 0;
  std::uint32_t new_crc = 0;
  std::uint64_t new_size = 0;
  std::uint64_t control_size = 0;
  std::uint64_t diff_size = 0;
  std::uint64_t extra_size = 0;

  bool operator==(const MatchPatchHeader&) const = default;
};

struct MatchEntry {
  std::uint64_t diff_length = 0;
  std::uint64_t extra_length = 0;
  std::int64_t seek = 0;

  bool operator==(const MatchEntry&) const = default;
};

// "C" + 8 uppercase hex digits of `old_crc` + ".qmp", beside the container of that name.
std::string MatchPatchName(std::uint32_t old_crc);

// "whole/" + `file_name` + ".qmp": the new file of that name whole, as a match patch from
// nothing, for an old file the release has no patch for. nullopt for a name of anything
// but ASCII letters, digits, '.', '_' and '-' (or starting with '.'): the name goes into
// addresses and the version page as it is.
std::optional<std::string> WholeFilePatchName(std::string_view file_name);

// The header at the start of `bytes` (at least kMatchPatchHeaderSize of them), checked
// against the whole patch's size: magic, version, zero flags, the sections filling the patch
// exactly and adding up to the new file's size. Throws QuilletError saying what is wrong.
MatchPatchHeader ParseMatchPatchHeader(std::string_view bytes, std::uint64_t patch_size);

// The 56 header bytes.
std::string MatchPatchHeaderBytes(const MatchPatchHeader& header);

// Appends one control entry to `control`.
void AppendMatchEntry(std::string& control, const MatchEntry& entry);

// Reads control entries from a section that arrives in pieces. Feed() takes the next
// piece; Next() gives the next whole entry of what was fed, false when the rest is only
// part of one (kept for the next piece). Throws QuilletError for a number longer than
// 64 bits.
class MatchEntryReader {
 public:
  void Feed(std::string_view piece);
  bool Next(MatchEntry& entry);
  // True when every byte fed belongs to an entry already given.
  bool AtEntryBoundary() const { return pending_.size() == used_; }

 private:
  std::string pending_;
  std::size_t used_ = 0;
};

}  // namespace quillet
