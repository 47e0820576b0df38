/*
 * Checks patch making by applying each patch again and comparing the result with the new bytes,
 * first in memory, then through files and last through the command-line tool. The header's extra
 * size is bounded as well, because a patch that simply carried the whole new file would pass the
 * round trip too. Inputs come from fixed seeds, so a failure repeats on the next run.
 */
#include "tools/match_patch_maker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "platform/quillet_error.h"
#include "tests/support/random_bytes.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"
#include "upgrade/crc32.h"
#include "upgrade/match_patch.h"
#include "upgrade/match_patch_apply.h"

namespace quillet {
namespace {

using testing::RandomBytes;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

MatchPatchHeader HeaderOf(const std::string& patch) { return ParseMatchPatchHeader(patch, patch.size()); }

// Text-like bytes: random words from a small vocabulary, so that the old file repeats
// itself as real files do and a matcher has wrong candidates to pass over.
std::string Words(std::size_t size, unsigned seed) {
  static const char* const kWords[] = {"call ", "ret ", "mov rax, ", "0x7f3a ", "push ", "lea ", "\n", "jmp "};
  std::mt19937 random(seed);
  std::string bytes;
  while (bytes.size() < size) bytes += kWords[random() % 8];
  // The last word may be cut. The same seed with a larger size gives the same bytes and then more,
  // which makes a shorter text a prefix of a longer one.
  bytes.resize(size);
  return bytes;
}

TEST(MakeMatchPatch, RoundTripOnATableOfPairs) {
  const std::string base = RandomBytes(64 * 1024, 7);
  const std::string block_a = base.substr(0, 20000);
  const std::string block_b = base.substr(20000, 20000);
  const std::string block_c = base.substr(40000);
  std::string big_old = Words(6 << 20, 3);
  std::string big_new = big_old.substr(3 << 20) + big_old.substr(0, 3 << 20);
  // Changes one byte in every 4099, 1535 in all. The pair allows only 64 extra bytes, so matches
  // must carry on across these changes instead of sending the differing bytes as extra.
  for (std::size_t i = 0; i < big_new.size(); i += 4099) big_new[i] ^= 0x55;
  struct Pair {
    const char* name;
    std::string old_bytes;
    std::string new_bytes;
    // Most extra bytes a matcher that follows moved bytes needs here.
    std::size_t most_extra;
  } pairs[] = {
      {"bytes inserted", base, base.substr(0, 30000) + RandomBytes(100, 8) + base.substr(30000), 100},
      {"bytes deleted", base, base.substr(0, 30000) + base.substr(30500), 0},
      {"blocks moved", base, block_c + block_a + block_b, 0},
      {"identical", base, base, 0},
      {"empty old", "", base, base.size()},
      {"empty new", base, "", 0},
      {"both empty", "", "", 0},
      {"all different", RandomBytes(5000, 1), RandomBytes(6000, 2), 6000},
      {"one byte", "a", "b", 1},
      {"long runs of one byte", std::string(1 << 20, '\0'), std::string(1 << 19, '\0') + "x" + std::string(1 << 20, '\0'),
       1},
      {"several MiB, halves swapped and bytes changed", big_old, big_new, 64},
  };
  for (const Pair& pair : pairs) {
    const std::string patch = MakeMatchPatch(pair.old_bytes, pair.new_bytes);
    EXPECT_EQ(ApplyMatchPatch(pair.old_bytes, patch), pair.new_bytes) << pair.name;
    const MatchPatchHeader header = HeaderOf(patch);
    // An upper bound, not an exact size. Inserting 100 random bytes allows 100 extra, while
    // deleted or moved blocks allow none, as all their bytes exist in the old file.
    EXPECT_LE(header.extra_size, pair.most_extra) << pair.name;
    EXPECT_EQ(header.old_crc, Crc32Update(0, pair.old_bytes.data(), pair.old_bytes.size())) << pair.name;
  }
}

TEST(WriteMatchPatch, NamedByTheOldFileAndAppliedFromDisk) {
  TempDir dir;
  const std::string old_bytes = Words(100000, 5);
  // Swaps the halves and puts 8 new bytes between them, so the patch has to copy from later in the
  // old file first.
  const std::string new_bytes = old_bytes.substr(50000) + "inserted" + old_bytes.substr(0, 50000);
  WriteFileBytes(dir.Join("old.exe"), old_bytes);
  WriteFileBytes(dir.Join("new.exe"), new_bytes);
  const std::optional<std::string> path = WriteMatchPatch(dir.Join("old.exe"), dir.Join("new.exe"), dir.path());
  ASSERT_TRUE(path.has_value());
  // The file name comes from the checksum of the old bytes, so it can be worked out from the old
  // file alone.
  EXPECT_EQ(*path, dir.Join(MatchPatchName(Crc32Update(0, old_bytes.data(), old_bytes.size()))));
  EXPECT_EQ(ApplyMatchPatch(old_bytes, ReadFileBytes(*path)), new_bytes);
}

TEST(WriteMatchPatch, FilesAboveTheLimitAreSkippedWithNothingWritten) {
  TempDir dir;
  WriteFileBytes(dir.Join("small.exe"), "small");
  // Sparse: the limit is checked before anything is read.
  WriteFileBytes(dir.Join("large.exe"), "");
  // One byte above the limit, the smallest size that must be refused.
  std::filesystem::resize_file(dir.Join("large.exe"), kMaxMatchedFileSize + 1);
  std::filesystem::create_directories(dir.Join("out"));
  // The limit holds for each side on its own: the large file is tried as the old one and then as
  // the new one.
  EXPECT_FALSE(WriteMatchPatch(dir.Join("large.exe"), dir.Join("small.exe"), dir.Join("out")));
  EXPECT_FALSE(WriteMatchPatch(dir.Join("small.exe"), dir.Join("large.exe"), dir.Join("out")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Join("out")));
}

TEST(WriteWholeFilePatch, TheNewFileFromNothing) {
  TempDir dir;
  // The empty file comes first and the 3 MiB one last; the checks after the loop rely on new.exe
  // still holding the latter.
  for (const std::string& new_bytes : {std::string(), RandomBytes(3 << 20, 9)}) {
    WriteFileBytes(dir.Join("new.exe"), new_bytes);
    WriteWholeFilePatch(dir.Join("new.exe"), dir.Join("whole.qmp"));
    const std::string patch = ReadFileBytes(dir.Join("whole.qmp"));
    EXPECT_EQ(ApplyMatchPatch("", patch), new_bytes);
    // An old size of zero marks a patch that applies to no existing bytes.
    EXPECT_EQ(HeaderOf(patch).old_size, 0u);
  }
  // Writing the patch over its own input must be refused before the file is opened for writing;
  // the size check below shows that it was not truncated.
  EXPECT_THROW(WriteWholeFilePatch(dir.Join("new.exe"), dir.Join("new.exe")), QuilletError);
  EXPECT_EQ(ReadFileBytes(dir.Join("new.exe")).size(), 3u << 20);
}

TEST(Mkpatch, MatchWritesTheMatchPatch) {
  TempDir dir;
  WriteFileBytes(dir.Join("old.exe"), Words(5000, 1));
  // Same seed as the old file, so this is the old file with 1000 bytes appended.
  WriteFileBytes(dir.Join("new.exe"), Words(6000, 1));
  std::filesystem::create_directories(dir.Join("out"));
  const testing::ToolResult run =
      testing::RunTool("quillet-mkpatch", {"--match", dir.Join("old.exe"), dir.Join("new.exe"), dir.Join("out")});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const std::string old_bytes = ReadFileBytes(dir.Join("old.exe"));
  const std::string path = dir.Join("out/" + MatchPatchName(Crc32Update(0, old_bytes.data(), old_bytes.size())));
  // The output holds stdout and stderr together, so this also shows that the tool printed nothing
  // besides the path.
  EXPECT_EQ(run.output, path + "\n");
  EXPECT_EQ(ApplyMatchPatch(old_bytes, ReadFileBytes(path)), ReadFileBytes(dir.Join("new.exe")));
}

}  // namespace
}  // namespace quillet
