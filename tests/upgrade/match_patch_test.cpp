/*
 * Checks the parts a match patch is made of, in memory: the names it is stored under, its control
 * entries and its header. Entries and header are written by the library's own functions and read
 * back, so these tests show that both directions agree, not what the bytes look like.
 */
#include "upgrade/match_patch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quillet {
namespace {

TEST(MatchPatchName, ChecksumInUppercaseHexBesideTheContainer) {
  EXPECT_EQ(MatchPatchName(0x1A2B3C), "C001A2B3C.qmp");
}

TEST(WholeFilePatchName, PlainNamesOnly) {
  EXPECT_EQ(WholeFilePatchName("quillet.exe"), "whole/quillet.exe.qmp");
  EXPECT_EQ(WholeFilePatchName("Quillet_2-x64.dll"), "whole/Quillet_2-x64.dll.qmp");
  // Refused are the empty name, a leading dot, separators, and characters such as a space, a
  // percent sign or a non-ASCII letter.
  for (const char* name : {"", ".hidden", "..", "my app.exe", "a/b.exe", "a\\b.exe", "a?b", "a%20b", "caf\xC3\xA9.exe"}) {
    EXPECT_FALSE(WholeFilePatchName(name)) << name;
  }
}

// Entries come back whole however the section is cut into pieces.
TEST(MatchEntryReader, EntriesAcrossPieceBoundaries) {
  const std::vector<MatchEntry> entries = {
      {0, 0, 0},
      {127, 128, -1},
      {std::numeric_limits<std::uint64_t>::max(), 1, std::numeric_limits<std::int64_t>::min()},
      {300, 0, std::numeric_limits<std::int64_t>::max()},
  };
  std::string control;
  for (const MatchEntry& entry : entries) AppendMatchEntry(control, entry);
  // From single bytes up to the whole section at once. Next must be drained after each Feed, since
  // one piece can complete several entries or none.
  for (std::size_t piece = 1; piece <= control.size(); ++piece) {
    MatchEntryReader reader;
    std::vector<MatchEntry> read;
    for (std::size_t at = 0; at < control.size(); at += piece) {
      reader.Feed(std::string_view(control).substr(at, piece));
      for (MatchEntry entry; reader.Next(entry);) read.push_back(entry);
    }
    EXPECT_EQ(read, entries) << piece;
    EXPECT_TRUE(reader.AtEntryBoundary()) << piece;
  }
}

TEST(ParseMatchPatchHeader, RoundTripOfEveryField) {
  const MatchPatchHeader header{1, 0xDEADBEEF, 0x01020304, 30, 4, 10, 20};
  const std::string bytes = MatchPatchHeaderBytes(header);
  ASSERT_EQ(bytes.size(), kMatchPatchHeaderSize);
  // The sizes have to agree: 4 + 10 + 20 = 34 bytes follow the header, and 10 + 20 gives the new
  // size of 30.
  EXPECT_EQ(ParseMatchPatchHeader(bytes, kMatchPatchHeaderSize + 34), header);
}

}  // namespace
}  // namespace quillet
