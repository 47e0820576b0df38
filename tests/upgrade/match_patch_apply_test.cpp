/*
 * Checks that applying a match patch rebuilds a new file from an old one, and that a damaged patch
 * is turned down, using patches built in memory. HandPatch derives a consistent header from its
 * sections, and GoodPatch supplies a valid patch whose bytes, header or entries the failure table
 * then damages. Valid patches go through the ApplyMatchPatch call that returns the new file as a
 * string. Damaged ones go through the call that writes to a sink, so the bytes written before the
 * exception can be counted.
 */
#include "upgrade/match_patch_apply.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/quillet_error.h"
#include "upgrade/crc32.h"
#include "upgrade/match_patch.h"

namespace quillet {
namespace {

std::uint32_t Crc(std::string_view bytes) { return Crc32Update(0, bytes.data(), bytes.size()); }

// A patch laid out by hand: the header from the sections given, then any fields the case
// overrides.
struct HandPatch {
  std::string old_file = "0123456789abcdef";
  // Each entry holds a count of old bytes to combine with difference bytes, a count of extra bytes
  // to insert, and a signed move of the old position, made after the bytes taken have advanced it.
  std::vector<MatchEntry> entries;
  std::string diff;
  std::string extra;
  std::string new_file;

  // The adjustment runs once the sizes and checksums are derived but before the header is
  // serialised, so a case can make the header disagree with sections that stay intact.
  std::string Bytes(const std::function<void(MatchPatchHeader&)>& adjust = {}) const {
    std::string control;
    for (const MatchEntry& entry : entries) AppendMatchEntry(control, entry);
    MatchPatchHeader header{old_file.size(), Crc(old_file), Crc(new_file), new_file.size(),
                            control.size(), diff.size(), extra.size()};
    if (adjust) adjust(header);
    return MatchPatchHeaderBytes(header) + control + diff + extra;
  }
};

// Takes old bytes 4..9 with the second one raised by 1, adds "XY", moves back to the
// start and takes three bytes as they are: "466789XY012".
HandPatch GoodPatch() {
  HandPatch patch;
  // The first entry only moves from 0 to 4. The second takes six bytes, reaching 10, inserts two
  // extra bytes and moves back by 10 to 0. The counts total 9 difference and 2 extra bytes, the 11
  // of the new file.
  patch.entries = {{0, 0, 4}, {6, 2, -10}, {3, 0, 0}};
  // The explicit length matters: the data starts with a zero byte, which would otherwise end the
  // string at once.
  patch.diff = std::string("\0\1\0\0\0\0\0\0\0", 9);
  patch.extra = "XY";
  patch.new_file = "456789XY012";
  patch.new_file[1] = '6';
  return patch;
}

class CountingSink : public ByteSink {
 public:
  void Write(const void*, std::size_t size) override { written += size; }
  std::size_t written = 0;
};

TEST(ApplyMatchPatch, HandMadePatchMovesBackAndForth) {
  const HandPatch patch = GoodPatch();
  EXPECT_EQ(ApplyMatchPatch(patch.old_file, patch.Bytes()), patch.new_file);
}

TEST(ApplyMatchPatch, EmptyNewFileAndWholeFileFromNothing) {
  HandPatch empty;
  empty.entries = {{0, 0, 0}};
  EXPECT_EQ(ApplyMatchPatch(empty.old_file, empty.Bytes()), "");
  HandPatch whole;
  whole.old_file = "";
  // With no old bytes to combine, the difference count has to be zero and the extra section
  // supplies the whole file.
  whole.entries = {{0, 5, 0}};
  whole.extra = whole.new_file = "whole";
  EXPECT_EQ(ApplyMatchPatch("", whole.Bytes()), "whole");
}

// Every damaged patch fails with its own line before a byte is written; a damaged
// difference byte is found by the checksum once written.
TEST(ApplyMatchPatch, DamagedPatchesFailWithAClearLine) {
  constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  const HandPatch good = GoodPatch();
  const std::string good_bytes = good.Bytes();
  const std::string_view kOutside = "its control points outside the old file";
  struct Case {
    const char* name;
    std::string patch;
    std::string_view message;
    bool writes = false;
  };
  // Only the control changes; its size in the header is derived again, so the failure comes from
  // the entries themselves.
  auto with_entries = [&](std::vector<MatchEntry> entries) {
    HandPatch patch = good;
    patch.entries = std::move(entries);
    return patch.Bytes();
  };
  auto with_header = [&](const std::function<void(MatchPatchHeader&)>& adjust) { return good.Bytes(adjust); };
  std::string flipped_diff = good_bytes;
  // The last two bytes are the extra "XY", so this one belongs to old byte 1, and '1' comes out as
  // '2'. The layout stays valid, which leaves only the checksum to notice.
  flipped_diff[flipped_diff.size() - 4] ^= 1;  // a difference byte
  // For the entry cases, the old file has 16 bytes: taking six from 12 would reach 18, moving by
  // -11 from 10 gives -1, and 17 lies beyond the end. A last count of 2 instead of 3 leaves one
  // difference byte over.
  const Case cases[] = {
      {"empty", "", "is shorter than its header"},
      {"header cut", good_bytes.substr(0, kMatchPatchHeaderSize - 1), "is shorter than its header"},
      {"magic", "X" + good_bytes.substr(1), "it is not a match patch"},
      {"version", good_bytes.substr(0, 4) + "\x02" + good_bytes.substr(5), "format version 2"},
      {"flags", good_bytes.substr(0, 5) + "\x01" + good_bytes.substr(6), "unknown flags"},
      {"truncated", good_bytes.substr(0, good_bytes.size() - 1), "run past its end"},
      {"trailing", good_bytes + "!", "bytes after its last section"},
      {"section overflowing", with_header([&](MatchPatchHeader& h) { h.control_size = kHuge; }),
       "run past its end"},
      {"sections past the listed size", with_header([](MatchPatchHeader& h) { h.new_size += 1; }),
       "do not add up to the new file's size"},
      {"another old file", with_header([](MatchPatchHeader& h) { h.old_crc ^= 1; }),
       "made for another version of the file"},
      {"another old size", with_header([](MatchPatchHeader& h) { h.old_size += 1; }),
       "made for another version of the file"},
      {"diff past the old file", with_entries({{0, 0, 12}, {6, 2, -10}, {3, 0, 0}}), kOutside},
      {"seek before the start", with_entries({{0, 0, 4}, {6, 2, -11}, {3, 0, 0}}), kOutside},
      {"seek past the end", with_entries({{0, 0, 17}, {6, 2, -10}, {3, 0, 0}}), kOutside},
      {"overflowing length", with_entries({{kHuge, 0, 0}}), "takes more bytes than its sections hold"},
      {"overflowing seek", with_entries({{0, 0, std::numeric_limits<std::int64_t>::min()}}), kOutside},
      {"sections left unused", with_entries({{0, 0, 4}, {6, 2, -10}, {2, 0, 0}}),
       "leaves section bytes unused"},
      {"control ends inside an entry",
       [&] {
         std::string control;
         for (const MatchEntry& e : good.entries) AppendMatchEntry(control, e);
         // The set high bit promises another byte of the number, which never comes. The control
         // size counts this byte, so the section sizes still agree.
         control += "\x81";
         MatchPatchHeader h{good.old_file.size(), Crc(good.old_file), Crc(good.new_file), good.new_file.size(),
                            control.size(), good.diff.size(), good.extra.size()};
         return MatchPatchHeaderBytes(h) + control + good.diff + good.extra;
       }(),
       "ends inside an entry"},
      {"number beyond 64 bits",
       [&] {
         // Nine bytes of seven bits fill 63 bits, leaving the tenth room for one; a 2 there would
         // need a 65th. The two zeros complete the entry, so it is not cut short.
         const std::string control = std::string(9, '\xFF') + "\x02" + std::string(2, '\0');
         MatchPatchHeader h{good.old_file.size(), Crc(good.old_file), 0, 0, control.size(), 0, 0};
         return MatchPatchHeaderBytes(h) + control;
       }(),
       "a number in its control is too large"},
      {"wrong checksum", flipped_diff, "does not have the checksum the patch gives", true},
  };
  for (const Case& c : cases) {
    MemoryBytes old_bytes(good.old_file);
    MemoryBytes patch_bytes(c.patch);
    CountingSink sink;
    try {
      ApplyMatchPatch(old_bytes, Crc(good.old_file), patch_bytes, sink);
      // This records a failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": applied";
    } catch (const QuilletError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
    if (!c.writes) {
      EXPECT_EQ(sink.written, 0u) << c.name;
    }
  }
}

}  // namespace
}  // namespace quillet
