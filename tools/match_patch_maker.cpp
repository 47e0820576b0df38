/*
 * Builds a patch by finding stretches of the new file that occur, exactly or nearly, in the old
 * one. OldFileIndex sorts the old file's suffixes once; Matcher queries it while walking the new
 * file front to back and fills three sections: control entries, byte differences and literal
 * bytes. The header holds the sections' sizes, so it is made after them though it comes first in
 * the patch. WriteWholeFilePatch does without matching and stores the new file as literal bytes,
 * read in pieces. Both file writers go through WriteBeside, which commits the output only once it
 * is completely written.
 */
#include "tools/match_patch_maker.h"

#include <divsufsort.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/quillet_error.h"
#include "tools/output_file.h"
#include "tools/temporary_name.h"
#include "upgrade/crc32.h"
#include "upgrade/match_patch.h"

namespace quillet {
namespace {

using Bytes = const std::uint8_t*;

// A candidate whose match is this much longer than needed to be accepted moves on by
// the surplus instead of by one byte: repetitive files would otherwise cost a search per
// byte over their whole length.
constexpr std::size_t kLongMatch = 64;
constexpr std::size_t kCopyPiece = 1024 * 1024;

Bytes AsBytes(std::string_view text) { return reinterpret_cast<Bytes>(text.data()); }

// The old file's suffixes in sorted order, for the longest match of any stretch.
class OldFileIndex {
 public:
  // Keeps a pointer into `old_bytes`, not a copy, so the caller's bytes must outlive the index. An
  // empty file is not sorted, and LongestMatch answers 0 for it.
  explicit OldFileIndex(std::string_view old_bytes)
      : old_(AsBytes(old_bytes)), size_(old_bytes.size()), suffixes_(old_bytes.size()) {
    if (size_ != 0 && divsufsort(old_, suffixes_.data(), static_cast<saidx_t>(size_)) != 0) {
      throw QuilletError("Cannot sort the old file's suffixes");
    }
  }

  // The length of the longest prefix of `target` found in the old file, and where.
  std::size_t LongestMatch(Bytes target, std::size_t size, std::size_t* position) const {
    *position = 0;
    // Without this return, `size_ - 1` below would wrap around.
    if (size_ == 0) return 0;
    std::size_t low = 0;
    std::size_t high = size_ - 1;
    // Narrows the range until two neighbouring suffixes are left, with the target's place in the
    // sorted order between them. The first and last suffixes are never compared in this loop;
    // measuring both ends afterwards covers a target that sorts before or after all of them.
    while (high - low > 1) {
      const std::size_t middle = low + (high - low) / 2;
      const auto suffix = static_cast<std::size_t>(suffixes_[middle]);
      const std::size_t length = std::min(size_ - suffix, size);
      const int order = std::memcmp(old_ + suffix, target, length);
      // A suffix that ends while still equal to the target is a shorter string and sorts before
      // it, so it counts as smaller. With all `size` bytes equal, it becomes the upper end.
      if (order < 0 || (order == 0 && length < size)) {
        low = middle;
      } else {
        high = middle;
      }
    }
    // The longest common prefix is with one of the two neighbours of the target's sorted place,
    // but which one is not known, so both are measured. On a tie the lower is taken.
    const std::size_t low_length = MatchLength(static_cast<std::size_t>(suffixes_[low]), target, size);
    const std::size_t high_length = MatchLength(static_cast<std::size_t>(suffixes_[high]), target, size);
    const std::size_t best = high_length > low_length ? high : low;
    *position = static_cast<std::size_t>(suffixes_[best]);
    return std::max(low_length, high_length);
  }

 private:
  std::size_t MatchLength(std::size_t suffix, Bytes target, std::size_t size) const {
    const std::size_t limit = std::min(size_ - suffix, size);
    std::size_t length = 0;
    while (length < limit && old_[suffix + length] == target[length]) ++length;
    return length;
  }

  Bytes old_;
  std::size_t size_;
  std::vector<saidx_t> suffixes_;
};

// The matching loop over the two files, writing the three sections.
class Matcher {
 public:
  Matcher(std::string_view old_bytes, std::string_view new_bytes)
      : old_(AsBytes(old_bytes)), old_size_(old_bytes.size()), new_(AsBytes(new_bytes)),
        new_size_(new_bytes.size()), index_(old_bytes) {}

  // Each pass that reaches the end of the loop writes one entry: `forward` bytes coded as
  // differences from the old file, then literal bytes, then a move within the old file. The
  // entries cover the new file without gaps or overlaps. `last_offset_` carries over between
  // passes and is not reset here, so use a fresh Matcher for each pair of files.
  void Run(std::string& control, std::string& diff, std::string& extra) {
    // The forward stretches never overlap in the new file, so the differences cannot outgrow its
    // size.
    diff.reserve(new_size_);
    std::size_t scan = 0;
    std::size_t length = 0;
    std::size_t position = 0;
    std::size_t last_scan = 0;
    std::size_t last_position = 0;
    while (scan < new_size_) {
      // Look for a match clearly better than carrying on at the last offset.
      std::size_t old_score = 0;
      scan += length;
      std::size_t scored = scan;
      while (scan < new_size_) {
        length = index_.LongestMatch(new_ + scan, new_size_ - scan, &position);
        // `old_score` counts the bytes of the current match that would also match at the last
        // offset. `scored` only moves forward, so a byte is added once, and the loop below takes
        // off the bytes that `scan` leaves behind.
        for (; scored < scan + length; ++scored) old_score += MatchesAtLastOffset(scored);
        // Stops when the last offset does just as well, or when the new match beats it by more
        // than 8 bytes. A length of 20 against a score of 11 stops here; against 12 the scan goes
        // on.
        if ((length == old_score && length != 0) || length > old_score + 8) break;
        // A match of 100 bytes moves on by 36, leaving 64 of it ahead. The step stays below a long
        // match's length, so only bytes already counted are taken off `old_score`.
        const std::size_t step = length > kLongMatch ? length - kLongMatch : 1;
        for (std::size_t i = 0; i < step; ++i, ++scan) old_score -= MatchesAtLastOffset(scan);
      }
      // The match only continues the last offset, so no entry is needed yet; the next pass skips
      // over it. At the end of the new file the entry must still be written, or the remaining
      // bytes would be lost.
      if (length == old_score && scan != new_size_) continue;

      // Extend the last match forward and the new one backward while each matches at
      // least half its bytes, then split any overlap where it scores best.
      std::size_t forward = ExtendForward(last_scan, last_position, scan);
      // At the end of the new file there is no new match to extend, and `position` is left from an
      // earlier search.
      std::size_t backward = scan < new_size_ ? ExtendBackward(last_scan, scan, position) : 0;
      if (last_scan + forward > scan - backward) {
        const std::size_t overlap = last_scan + forward - (scan - backward);
        std::int64_t score = 0;
        std::int64_t best = 0;
        std::size_t split = 0;
        // Goes through the overlap, adding 1 where the last match fits and taking 1 off where the
        // new one does. The highest running score marks the split: bytes before it stay with the
        // last match, the rest go to the new one.
        for (std::size_t i = 0; i < overlap; ++i) {
          const std::size_t ahead = last_scan + forward - overlap + i;
          score += new_[ahead] == old_[last_position + forward - overlap + i];
          score -= new_[scan - backward + i] == old_[position - backward + i];
          if (score > best) {
            best = score;
            split = i + 1;
          }
        }
        // With an overlap of 5 and a split of 2, `forward` loses 3 and `backward` loses 2, so the
        // stretches meet exactly and no literal bytes remain. `split - overlap` may wrap, but the
        // unsigned addition brings it back.
        forward += split - overlap;
        backward -= split;
      }

      for (std::size_t i = 0; i < forward; ++i) {
        // The difference is kept modulo 256: new 3 over old 5 gives 254, and equal bytes give 0.
        diff.push_back(static_cast<char>(new_[last_scan + i] - old_[last_position + i]));
      }
      const std::size_t extra_begin = last_scan + forward;
      const std::size_t extra_end = scan - backward;
      extra.append(reinterpret_cast<const char*>(new_) + extra_begin, extra_end - extra_begin);
      // The last number is the move from the end of this entry's old stretch to the start of the
      // next one. It is signed because the next match may lie earlier: from 140 to 15 it is -125.
      AppendMatchEntry(control, {forward, extra_end - extra_begin,
                                 static_cast<std::int64_t>(position - backward) -
                                     static_cast<std::int64_t>(last_position + forward)});
      last_scan = scan - backward;
      last_position = position - backward;
      last_offset_ = static_cast<std::int64_t>(position) - static_cast<std::int64_t>(scan);
    }
  }

 private:
  // Returns 1 or 0 so that callers can add it up. The offset can point before the old file or past
  // its end, and neither counts as a match.
  std::size_t MatchesAtLastOffset(std::size_t at) const {
    const std::int64_t old_at = static_cast<std::int64_t>(at) + last_offset_;
    return old_at >= 0 && static_cast<std::size_t>(old_at) < old_size_ &&
           old_[old_at] == new_[at];
  }

  // Picks the length where twice the matches minus the length is highest, the shortest one on a
  // tie. For match, match, miss, match, match, miss, miss the values are 1, 2, 1, 2, 3, 2, 1, so
  // it returns 5: a lone miss is bridged, the tail is dropped.
  std::size_t ExtendForward(std::size_t from, std::size_t old_from, std::size_t until) const {
    std::int64_t matched = 0;
    std::int64_t best = 0;
    std::size_t length = 0;
    for (std::size_t i = 0; from + i < until && old_from + i < old_size_;) {
      matched += old_[old_from + i] == new_[from + i];
      ++i;
      if (matched * 2 - static_cast<std::int64_t>(i) > best * 2 - static_cast<std::int64_t>(length)) {
        best = matched;
        length = i;
      }
    }
    return length;
  }

  // Scores like ExtendForward, walking down from `at`. It stops at `limit`, so it never reaches
  // into bytes that earlier entries already cover, and at the start of the old file.
  std::size_t ExtendBackward(std::size_t limit, std::size_t at, std::size_t old_at) const {
    std::int64_t matched = 0;
    std::int64_t best = 0;
    std::size_t length = 0;
    for (std::size_t i = 1; at >= limit + i && old_at >= i; ++i) {
      matched += old_[old_at - i] == new_[at - i];
      if (matched * 2 - static_cast<std::int64_t>(i) > best * 2 - static_cast<std::int64_t>(length)) {
        best = matched;
        length = i;
      }
    }
    return length;
  }

  Bytes old_;
  std::size_t old_size_;
  Bytes new_;
  std::size_t new_size_;
  OldFileIndex index_;
  std::int64_t last_offset_ = 0;
};

// The whole file, refused (nullopt) above kMaxMatchedFileSize.
std::optional<std::string> ReadBoundedFile(const std::string& path) {
  File file = File::Open(path, FileMode::kRead, "Cannot open");
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (file.size() > kMaxMatchedFileSize) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(file.size()), '\0');
  if (file.Read(bytes.data(), bytes.size()) != bytes.size()) {
    throw QuilletError("Cannot read \"" + path + "\": it ended early");
  }
  return bytes;
}

// Writes `destination` through `write` under a temporary name beside it, never over an
// input.
void WriteBeside(const std::string& destination, const std::vector<std::string>& inputs,
                 const std::function<void(OutputFile&)>& write) {
  // Checked before the temporary file is opened, so a refusal writes nothing.
  for (const std::string& input : inputs) {
    if (SameFile(destination, input)) {
      throw QuilletError("Refusing to overwrite the input \"" + destination + "\"");
    }
  }
  OutputFile out(TemporaryNameFor(destination));
  write(out);
  // Reached only if `write` returned; an exception from it skips the commit.
  out.Commit(destination);
}

}  // namespace

std::string MakeMatchPatch(std::string_view old_bytes, std::string_view new_bytes) {
  MatchPatchHeader header;
  header.old_size = old_bytes.size();
  header.old_crc = Crc32Update(0, old_bytes.data(), old_bytes.size());
  header.new_size = new_bytes.size();
  header.new_crc = Crc32Update(0, new_bytes.data(), new_bytes.size());
  std::string control;
  std::string diff;
  std::string extra;
  Matcher(old_bytes, new_bytes).Run(control, diff, extra);
  header.control_size = control.size();
  header.diff_size = diff.size();
  header.extra_size = extra.size();
  return MatchPatchHeaderBytes(header) + control + diff + extra;
}

// Returns the patch's path, or nullopt when either input is too large to match; other failures
// throw. The patch is named after the old file's CRC-32, so patches from the same old file into
// one folder share a name.
std::optional<std::string> WriteMatchPatch(const std::string& old_path, const std::string& new_path,
                                           const std::string& out_folder) {
  std::optional<std::string> old_bytes = ReadBoundedFile(old_path);
  if (!old_bytes) return std::nullopt;
  std::optional<std::string> new_bytes = ReadBoundedFile(new_path);
  if (!new_bytes) return std::nullopt;
  const std::string path = WithSeparator(out_folder.empty() ? "." : out_folder) +
                           MatchPatchName(Crc32Update(0, old_bytes->data(), old_bytes->size()));
  const std::string patch = MakeMatchPatch(*old_bytes, *new_bytes);
  WriteBeside(path, {old_path, new_path}, [&](OutputFile& out) { out.Write(patch.data(), patch.size()); });
  return path;
}

// Reads the file twice because the header, written first, needs the CRC-32 of everything after it.
// The second pass writes while it checks that CRC again, and a mismatch throws inside WriteBeside,
// before the commit. Memory use stays at one piece whatever the file's size.
void WriteWholeFilePatch(const std::string& new_path, const std::string& patch_path) {
  File in = File::Open(new_path, FileMode::kRead, "Cannot open");
  std::vector<char> piece(kCopyPiece);
  // Each pass reads the file whole, handing the pieces to `take`; returns its CRC-32.
  auto read_all = [&](const std::function<void(const char*, std::size_t)>& take) {
    in.Seek(0);
    std::uint64_t read = 0;
    std::uint32_t crc = 0;
    for (std::size_t got; read < in.size() && (got = in.Read(piece.data(), piece.size())) != 0; read += got) {
      take(piece.data(), got);
      crc = Crc32Update(crc, piece.data(), got);
    }
    if (read != in.size()) throw QuilletError("Cannot read \"" + new_path + "\": it ended early");
    return crc;
  };
  MatchPatchHeader header;
  header.new_crc = read_all([](const char*, std::size_t) {});
  header.new_size = in.size();
  header.extra_size = in.size();
  std::string control;
  // A single entry with no differences, the whole file as literal bytes and no move, so nothing is
  // taken from an old file.
  AppendMatchEntry(control, {0, in.size(), 0});
  header.control_size = control.size();
  WriteBeside(patch_path, {new_path}, [&](OutputFile& out) {
    const std::string head = MatchPatchHeaderBytes(header) + control;
    out.Write(head.data(), head.size());
    // A file that changed while it was read would give a patch that fails its checksum.
    if (read_all([&](const char* data, std::size_t size) { out.Write(data, size); }) != header.new_crc) {
      throw QuilletError("Cannot read \"" + new_path + "\": it changed while it was read");
    }
  });
}

}  // namespace quillet
