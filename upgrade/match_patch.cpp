/*
 * Encodes and decodes the header and control entries of a match patch, and builds the names such
 * patches go by. Writing and reading mirror each other: what MatchPatchHeaderBytes and
 * AppendMatchEntry emit, ParseMatchPatchHeader and MatchEntryReader take back, so a change of
 * field order, width or number coding has to be made on both sides. The header is judged in one
 * go, without state; entries are streamed, with MatchEntryReader keeping the undecoded tail
 * between calls of Feed().
 */
#include "upgrade/match_patch.h"

#include <optional>

#include "platform/quillet_error.h"
#include "upgrade/crc32.h"

namespace quillet {
namespace {

constexpr std::string_view kMagic = "QMPF";

// Folds in the highest byte first, so the bytes 34 12 give 0x1234. The caller makes sure that
// `offset` + `width` stays inside `bytes`. The cast to unsigned char keeps a byte of 0x80 or more
// from spilling sign bits over the higher ones.
std::uint64_t ReadLittleEndian(std::string_view bytes, std::size_t offset, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
  }
  return value;
}

void AppendLittleEndian(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

void AppendNumber(std::string& out, std::uint64_t value) {
  // Seven bits go out per byte, lowest first, the top bit set while more follow: 300 becomes AC
  // 02, and 0 still takes one byte.
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// The LEB128 number at `bytes[*offset]`, moving the offset past it; nullopt when the
// bytes end inside it.
std::optional<std::uint64_t> ReadNumber(std::string_view bytes, std::size_t* offset) {
  std::uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    // The offset may have moved by now, so a caller that wants to try again passes a copy, as
    // Next() does.
    if (*offset >= bytes.size()) return std::nullopt;
    const auto byte = static_cast<unsigned char>(bytes[(*offset)++]);
    // The tenth byte holds the 64th bit alone.
    if (shift == 63 && byte > 1) throw QuilletError("The patch is damaged: a number in its control is too large");
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

[[noreturn]] void Damaged(std::string_view reason) {
  throw QuilletError("The patch is damaged: " + std::string(reason));
}

}  // namespace

std::string MatchPatchName(std::uint32_t old_crc) { return "C" + Crc32Hex(old_crc) + ".qmp"; }

std::optional<std::string> WholeFilePatchName(std::string_view file_name) {
  if (file_name.empty() || file_name.front() == '.') return std::nullopt;
  for (char c : file_name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) return std::nullopt;
  }
  return "whole/" + std::string(file_name) + ".qmp";
}

MatchPatchHeader ParseMatchPatchHeader(std::string_view bytes, std::uint64_t patch_size) {
  if (bytes.size() < kMatchPatchHeaderSize || patch_size < kMatchPatchHeaderSize) {
    Damaged("it is shorter than its header");
  }
  if (bytes.substr(0, kMagic.size()) != kMagic) Damaged("it is not a match patch");
  // Tested before the flags: a later version may give those bytes a meaning, and its patch is then
  // reported as unknown, not as damaged.
  if (static_cast<std::uint8_t>(bytes[4]) != kMatchPatchVersion) {
    throw QuilletError("The patch has format version " +
                       std::to_string(static_cast<unsigned char>(bytes[4])) +
                       ", which this updater does not know");
  }
  MatchPatchHeader header;
  if (ReadLittleEndian(bytes, 5, 3) != 0) {
    Damaged("its header has unknown flags");
  }
  header.old_size = ReadLittleEndian(bytes, 8, 8);
  header.old_crc = static_cast<std::uint32_t>(ReadLittleEndian(bytes, 16, 4));
  header.new_crc = static_cast<std::uint32_t>(ReadLittleEndian(bytes, 20, 4));
  header.new_size = ReadLittleEndian(bytes, 24, 8);
  header.control_size = ReadLittleEndian(bytes, 32, 8);
  header.diff_size = ReadLittleEndian(bytes, 40, 8);
  header.extra_size = ReadLittleEndian(bytes, 48, 8);
  // Each section is checked against what is left, so no sum can overflow.
  std::uint64_t left = patch_size - kMatchPatchHeaderSize;
  for (std::uint64_t section : {header.control_size, header.diff_size, header.extra_size}) {
    if (section > left) Damaged("its sections run past its end");
    left -= section;
  }
  if (left != 0) Damaged("it has bytes after its last section");
  // This sum cannot wrap: the loop has shown that both sections together fit in patch_size.
  if (header.diff_size + header.extra_size != header.new_size) {
    Damaged("its sections do not add up to the new file's size");
  }
  return header;
}

std::string MatchPatchHeaderBytes(const MatchPatchHeader& header) {
  std::string out(kMagic);
  out.push_back(static_cast<char>(kMatchPatchVersion));
  AppendLittleEndian(out, 0, 3);
  AppendLittleEndian(out, header.old_size, 8);
  AppendLittleEndian(out, header.old_crc, 4);
  AppendLittleEndian(out, header.new_crc, 4);
  AppendLittleEndian(out, header.new_size, 8);
  AppendLittleEndian(out, header.control_size, 8);
  AppendLittleEndian(out, header.diff_size, 8);
  AppendLittleEndian(out, header.extra_size, 8);
  return out;
}

void AppendMatchEntry(std::string& control, const MatchEntry& entry) {
  AppendNumber(control, entry.diff_length);
  AppendNumber(control, entry.extra_length);
  // Zigzag: small moves either way stay small numbers.
  const auto seek = static_cast<std::uint64_t>(entry.seek);
  // -3 is written as 5 and 3 as 6: the xor with all ones flips the shifted bits of a negative
  // seek.
  AppendNumber(control, seek << 1 ^ (entry.seek < 0 ? ~std::uint64_t{0} : 0));
}

void MatchEntryReader::Feed(std::string_view piece) {
  // Given entries are dropped only here, so that Next() need not shift the string for each one.
  pending_.erase(0, used_);
  used_ = 0;
  pending_.append(piece);
}

bool MatchEntryReader::Next(MatchEntry& entry) {
  // Works on a copy of the position: when the bytes end inside an entry, used_ and `entry` stay as
  // they were, and the entry is read again from its first number after the next Feed().
  std::size_t offset = used_;
  const std::string_view bytes = pending_;
  const std::optional<std::uint64_t> diff = ReadNumber(bytes, &offset);
  if (!diff) return false;
  const std::optional<std::uint64_t> extra = ReadNumber(bytes, &offset);
  if (!extra) return false;
  const std::optional<std::uint64_t> seek = ReadNumber(bytes, &offset);
  if (!seek) return false;
  entry.diff_length = *diff;
  entry.extra_length = *extra;
  // Undoes the zigzag: the low bit negated is all ones or zero, so 5 gives 2 ^ ~0, which is -3.
  entry.seek = static_cast<std::int64_t>(*seek >> 1 ^ (~(*seek & 1) + 1));
  used_ = offset;
  return true;
}

}  // namespace quillet
